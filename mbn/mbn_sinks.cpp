// The sink's COM plumbing and its completion callbacks. OnEventNotification lives in rf/.
#include "mbn/mbn_sinks.h"

#include <cstdint>

#include "ccb/ccb_memory.h"
#include "mbn/callback_gate.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "host/host_events.h"
#include "host/trace.h"
#include "mbn/guid_equal.h"
#include "mbn/radio_value.h"
#include "mbn/sink_array_copy.h"

namespace {

// The platform's pointers print as the low 32 bits with "%x", as the platform's own printf shows them.
ULONG PointerBits(const void* p) {
    return static_cast<ULONG>(reinterpret_cast<uintptr_t>(p));
}

// The one place a radio state becomes a host event. The platform may report one change twice (the
// completion of our switch and a change notification, in either order): the device lets through only
// a state other than the one last reported. Either report also refreshes the device's radio cache.
void ReportRadioState(const CurrentDevice& device, ULONG state) {
    if (state != MBN_RADIO_OFF && state != MBN_RADIO_ON) {
        if (device) {
            device->StoreSoftwareRadioState(state);
        }
        return;
    }
    if (device && !device->NoteReportedRadioState(state, true)) {
        return;
    }
    SendQavoEvent(state == MBN_RADIO_OFF ? QAVO_EVENT_PARTICIPANT_SUSPEND : QAVO_EVENT_PARTICIPANT_RESUME,
                  nullptr);
}

// Status and event of a callback no command waits for.
void SignalUnsolicited(const CurrentDevice& device, const qavo::UniqueHandle& event, bool hasStatus,
                       HRESULT status) {
    if (!device) {
        return;
    }
    device->DeliverStatus(event.get(), hasStatus, status);
}

} // namespace

void* CMbnSinks::operator new(size_t size) noexcept {
    return qavo_ccb_zalloc(size);
}
void CMbnSinks::operator delete(void* block) noexcept {
    qavo_ccb_free(block);
}

CMbnSinks::CMbnSinks() : m_NotificationLength(0) {}

HRESULT STDMETHODCALLTYPE CMbnSinks::QueryInterface(REFIID riid, void** ppv) {
    const qavo::CallbackGate gate;
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    IUnknown* found = nullptr;
    if (GuidIsEqual(riid, IID_IUnknown)) {
        found = static_cast<CUnknown*>(this);
    } else if (GuidIsEqual(riid, IID_IMbnRadioEvents)) {
        found = static_cast<IMbnRadioEvents*>(this);
    } else if (GuidIsEqual(riid, IID_IMbnDeviceServicesEvents)) {
        found = static_cast<IMbnDeviceServicesEvents*>(this);
    } else {
        return E_NOINTERFACE;
    }
    *ppv = found;
    found->AddRef();
    return S_OK;
}

ULONG STDMETHODCALLTYPE CMbnSinks::AddRef() {
    const qavo::CallbackGate gate;
    return CUnknown::AddRef();
}

ULONG STDMETHODCALLTYPE CMbnSinks::Release() {
    const qavo::CallbackGate gate;
    return CUnknown::Release();
}

// ---- IMbnRadioEvents ----

HRESULT STDMETHODCALLTYPE CMbnSinks::OnRadioStateChange(IMbnRadio* radio) {
    const qavo::CallbackGate gate;
    CurrentDevice device;
    MBN_RADIO reported = MBN_RADIO_OFF;
    const HRESULT hr = radio != nullptr ? radio->get_SoftwareRadioState(&reported) : E_POINTER;
    const ULONG state = RadioStateValue(&reported);
    if (FAILED(hr)) {
        TraceMessage(1, L"\t Failed getting SoftwareRadioState\n");
    } else {
        TraceMessage(3, L"\t *****Received OnRadioStateChange(%d) Event\n", state);
        if (state != MBN_RADIO_OFF && state != MBN_RADIO_ON) {
            TraceMessage(1, L"\t Unknown SoftwareRadioState\n");
        }
        // A change made outside the module too: the cache must not keep the state before it.
        ReportRadioState(device, state);
    }
    if (device) {
        SignalUnsolicited(device, device->m_EventOnRadioStateChange, false, S_OK);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnSetSoftwareRadioStateComplete(IMbnRadio* radio, ULONG requestID,
                                                                     HRESULT status) {
    const qavo::CallbackGate gate;
    CurrentDevice device;
    MBN_RADIO reported = MBN_RADIO_OFF;
    const HRESULT hr = radio != nullptr ? radio->get_SoftwareRadioState(&reported) : E_POINTER;
    const ULONG state = RadioStateValue(&reported);
    if (FAILED(hr)) {
        TraceMessage(1, L"OnSetSoftwareRadioStateComplete: get_SoftwareRadioState failed\n");
    } else {
        if (state == MBN_RADIO_OFF) {
            TraceMessage(4, L"\t OnSetSoftwareRadioStateComplete: New SoftwareRadioState \tOff\n");
        } else if (state == MBN_RADIO_ON) {
            TraceMessage(4, L"\t OnSetSoftwareRadioStateComplete: New SoftwareRadioState \tOn\n");
        }
        // A fresh read of the platform's state: true whichever switch it completes.
        ReportRadioState(device, state);
    }
    if (device) {
        device->DeliverCompletion(CompletionKind::SoftwareRadio, requestID, status, nullptr, 0, false);
    }
    return S_OK;
}

// ---- IMbnDeviceServicesEvents ----

HRESULT STDMETHODCALLTYPE CMbnSinks::OnQuerySupportedCommandsComplete(IMbnDeviceService* deviceService,
                                                                      SAFEARRAY* commandIDList,
                                                                      HRESULT status, ULONG requestID) {
    const qavo::CallbackGate gate;
    TraceMessage(4, L"\t *****Received OnQuerySupportedCommandsComplete Event\n");
    CurrentDevice device;
    ULONG ids[kMaxSupportedCommands] = {};
    ULONG count = 0;
    const bool hasList = commandIDList != nullptr;
    // The list stays the platform's, which frees it once this call has returned: copy, never destroy.
    if (hasList) {
        if (FAILED(SinkCopyCommandIds(commandIDList, ids, kMaxSupportedCommands, &count))) {
            return S_OK;
        }
        TraceMessage(4, L"\t m_NumberOfSupportedCommands = %d\n", count);
    }
    if (device) {
        device->DeliverSupportedCommands(ids, count, hasList, status);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnOpenCommandSessionComplete(IMbnDeviceService* deviceService,
                                                                  HRESULT status, ULONG requestID) {
    const qavo::CallbackGate gate;
    TraceMessage(4, L"\t *****Received OnOpenCommandSessionComplete Event\n");
    TraceMessage(4, L"\t *****deviceService = %x\n", PointerBits(deviceService));
    TraceMessage(4, L"\t *****status = %x\n", status);
    CurrentDevice device;
    if (device) {
        device->DeliverCompletion(CompletionKind::OpenSession, requestID, status, nullptr, 0, false);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnCloseCommandSessionComplete(IMbnDeviceService* deviceService,
                                                                   HRESULT status, ULONG requestID) {
    const qavo::CallbackGate gate;
    TraceMessage(4, L"\t *****Received OnCloseCommandSessionComplete Event\n");
    TraceMessage(4, L"\t *****status = %x\n", status);
    TraceMessage(4, L"\t *****requestID = %x\n", requestID);
    CurrentDevice device;
    if (device) {
        device->DeliverCompletion(CompletionKind::CloseSession, requestID, status, nullptr, 0, false);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnSetCommandComplete(IMbnDeviceService* deviceService, ULONG responseID,
                                                          SAFEARRAY* deviceServiceData, HRESULT status,
                                                          ULONG requestID) {
    const qavo::CallbackGate gate;
    TraceMessage(4, L"\t *****Received OnSetCommandComplete Event\n");
    TraceMessage(4, L"\t *****requestID = %d\n", requestID);
    TraceMessage(4, L"\t *****responseID = %d\n", responseID);
    TraceMessage(4, L"\t *****status = %x\n", status);
    CurrentDevice device;
    if (!device) {
        return S_OK;
    }
    // The bytes go to a local first; they reach the caller's buffer only through the hand-over, and
    // only while its set still waits. Only the bytes the copy stored are handed over, so the local
    // needs no zero fill.
    BYTE data[kCompletionDataMax];
    ULONG count = 0;
    bool hasData = false;
    if (status == S_OK && deviceServiceData != nullptr && device->CompletionPending(CompletionKind::Set)) {
        // An unreadable array is no answer; the platform is told S_OK all the same, as it requires.
        if (FAILED(SinkCopyBytes(deviceServiceData, data, kCompletionDataMax, &count))) {
            return S_OK;
        }
        hasData = true;
    }
    device->DeliverCompletion(CompletionKind::Set, requestID, status, data, count, hasData);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnQueryCommandComplete(IMbnDeviceService* deviceService,
                                                            ULONG responseID, SAFEARRAY* deviceServiceData,
                                                            HRESULT status, ULONG requestID) {
    const qavo::CallbackGate gate;
    TraceMessage(4, L"\t *****Received OnQueryCommandComplete Event\n");
    TraceMessage(4, L"\t *****deviceService = %x\n", PointerBits(deviceService));
    TraceMessage(4, L"\t *****requestID = %d\n", requestID);
    TraceMessage(3, L"\t *****responseID = %d\n", responseID);
    TraceMessage(3, L"\t *****status = %x\n", status);
    CurrentDevice device;
    if (!device) {
        return S_OK;
    }
    BYTE data[kCompletionDataMax]; // only the `count` bytes stored are handed over
    ULONG count = 0;
    bool hasData = false;
    if (status == S_OK && deviceServiceData != nullptr) {
        if (FAILED(SinkCopyBytes(deviceServiceData, data, kCompletionDataMax, &count))) {
            return S_OK;
        }
        hasData = true;
    }
    device->DeliverCompletion(CompletionKind::Query, requestID, status, data, count, hasData);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnOpenDataSessionComplete(IMbnDeviceService* deviceService,
                                                               HRESULT status, ULONG requestID) {
    const qavo::CallbackGate gate;
    TraceMessage(3, L"\t *****Received OnOpenDataSessionComplete Event\n");
    CurrentDevice device;
    if (device) {
        SignalUnsolicited(device, device->m_EventOnOpenDataSessionComplete, true, status);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnCloseDataSessionComplete(IMbnDeviceService* deviceService,
                                                                HRESULT status, ULONG requestID) {
    const qavo::CallbackGate gate;
    TraceMessage(4, L"\t *****Received OnCloseDataSessionComplete Event\n");
    TraceMessage(4, L"\t *****status = %x\n", status);
    TraceMessage(4, L"\t *****requestID = %x\n", requestID);
    CurrentDevice device;
    if (device) {
        SignalUnsolicited(device, device->m_EventOnCloseDataSessionComplete, true, status);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnWriteDataComplete(IMbnDeviceService* deviceService, HRESULT status,
                                                         ULONG requestID) {
    const qavo::CallbackGate gate;
    TraceMessage(4, L"\t *****Received OnWriteDataComplete Event\n");
    CurrentDevice device;
    if (device) {
        SignalUnsolicited(device, device->m_EventOnWriteDataComplete, true, status);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnReadData(IMbnDeviceService* deviceService,
                                                SAFEARRAY* deviceServiceData) {
    const qavo::CallbackGate gate;
    TraceMessage(4, L"\t *****Received OnReadData Event\n");
    CurrentDevice device;
    if (device) {
        SignalUnsolicited(device, device->m_EventOnReadData, false, S_OK);
    }
    return S_OK;
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnInterfaceStateChange(BSTR interfaceID,
                                                            MBN_DEVICE_SERVICES_INTERFACE_STATE stateChange) {
    const qavo::CallbackGate gate;
    TraceMessage(4, L"\t *****Received OnInterfaceStateChange Event\n");
    CurrentDevice device;
    if (device) {
        SignalUnsolicited(device, device->m_EventOnInterfaceStateChange, false, S_OK);
    }
    return S_OK;
}
