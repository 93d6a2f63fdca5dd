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

// The one place a radio report becomes a host event: one event for every report of a state that is
// off or on, as the platform sends it. Every report, whichever switch or outside change it tells of,
// also refreshes the device's radio cache. The report of a switch a host request waits for counts as
// that request's event, which reaches the host before the request returns. `requestId`: the
// completion's; null for a change notification.
void ReportRadioState(const CurrentDevice& device, ULONG state, const ULONG* requestId) {
    const uint32_t eventType =
        state == MBN_RADIO_OFF ? QAVO_EVENT_PARTICIPANT_SUSPEND : QAVO_EVENT_PARTICIPANT_RESUME;
    if (device && device->ReportRadioState(state, eventType, requestId)) {
        return;
    }
    if (state == MBN_RADIO_OFF || state == MBN_RADIO_ON) {
        SendQavoEvent(eventType, nullptr);
    }
}

// What a callback that carries no data traces after its arrival line, at level 4.
enum class Traced { Nothing, ServiceAndStatus, StatusAndRequest };

// Where such a callback's status goes, once a device is found.
using HandOver = void (*)(CMbimDeviceInterface& device, HRESULT status, ULONG requestID);

// To the command of `Kind` that waits for the request id.
template <CompletionKind Kind> void Complete(CMbimDeviceInterface& device, HRESULT status, ULONG requestID) {
    device.DeliverCompletion(Kind, requestID, status, nullptr, 0, false);
}

// No command waits for the callback: it sets its event, and stores its status when `HasStatus`.
template <qavo::UniqueHandle CMbimDeviceInterface::*Event, bool HasStatus>
void Signal(CMbimDeviceInterface& device, HRESULT status, ULONG requestID) {
    (void)requestID;
    device.DeliverStatus((device.*Event).get(), HasStatus, status);
}

// The callbacks that carry no data differ only in what they trace and where their status goes.
struct PlainCallback {
    const WCHAR* arrival; // traced first, at `level`
    int32_t level;
    Traced traced;
    HandOver handOver;
};

using Device = CMbimDeviceInterface;
constexpr PlainCallback kOpenCommandSession = {L"\t *****Received OnOpenCommandSessionComplete Event\n", 4,
                                               Traced::ServiceAndStatus,
                                               &Complete<CompletionKind::OpenSession>};
constexpr PlainCallback kCloseCommandSession = {L"\t *****Received OnCloseCommandSessionComplete Event\n", 4,
                                                Traced::StatusAndRequest,
                                                &Complete<CompletionKind::CloseSession>};
constexpr PlainCallback kOpenDataSession = {L"\t *****Received OnOpenDataSessionComplete Event\n", 3,
                                            Traced::Nothing,
                                            &Signal<&Device::m_EventOnOpenDataSessionComplete, true>};
constexpr PlainCallback kCloseDataSession = {L"\t *****Received OnCloseDataSessionComplete Event\n", 4,
                                             Traced::StatusAndRequest,
                                             &Signal<&Device::m_EventOnCloseDataSessionComplete, true>};
constexpr PlainCallback kWriteData = {L"\t *****Received OnWriteDataComplete Event\n", 4, Traced::Nothing,
                                      &Signal<&Device::m_EventOnWriteDataComplete, true>};
constexpr PlainCallback kReadData = {L"\t *****Received OnReadData Event\n", 4, Traced::Nothing,
                                     &Signal<&Device::m_EventOnReadData, false>};
constexpr PlainCallback kInterfaceStateChange = {L"\t *****Received OnInterfaceStateChange Event\n", 4,
                                                 Traced::Nothing,
                                                 &Signal<&Device::m_EventOnInterfaceStateChange, false>};

// The work of a callback that carries no data, inside its gate.
HRESULT OnPlainCallback(const PlainCallback& callback, IMbnDeviceService* deviceService, HRESULT status,
                        ULONG requestID) {
    TraceMessage(callback.level, callback.arrival);
    if (callback.traced == Traced::ServiceAndStatus) {
        TraceMessage(4, L"\t *****deviceService = %x\n", PointerBits(deviceService));
        TraceMessage(4, L"\t *****status = %x\n", status);
    } else if (callback.traced == Traced::StatusAndRequest) {
        TraceMessage(4, L"\t *****status = %x\n", status);
        TraceMessage(4, L"\t *****requestID = %x\n", requestID);
    }
    CurrentDevice device;
    if (device) {
        callback.handOver(*device.get(), status, requestID);
    }
    return S_OK;
}

// The rest of a command completion that may carry response bytes: the bytes are copied to a local
// first and reach the command only through the hand-over, while it still waits. Only the bytes the
// copy stored are handed over, so the local needs no zero fill. `onlyWhileAwaited`: the bytes are not
// even read when no command of the kind waits. An unreadable array is no answer; the platform is told
// S_OK all the same, as it requires.
HRESULT DeliverWithData(CompletionKind kind, SAFEARRAY* deviceServiceData, HRESULT status, ULONG requestID,
                        bool onlyWhileAwaited) {
    CurrentDevice device;
    if (!device) {
        return S_OK;
    }
    BYTE data[kCompletionDataMax];
    ULONG count = 0;
    bool hasData = false;
    if (status == S_OK && deviceServiceData != nullptr &&
        (!onlyWhileAwaited || device->CompletionPending(kind))) {
        if (FAILED(SinkCopyBytes(deviceServiceData, data, kCompletionDataMax, &count))) {
            return S_OK;
        }
        hasData = true;
    }
    device->DeliverCompletion(kind, requestID, status, data, count, hasData);
    return S_OK;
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
        ReportRadioState(device, state, nullptr);
    }
    if (device) {
        device->DeliverStatus(device->m_EventOnRadioStateChange.get(), false, S_OK);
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
        ReportRadioState(device, state, &requestID);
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
    (void)deviceService, (void)requestID;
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
    return OnPlainCallback(kOpenCommandSession, deviceService, status, requestID);
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnCloseCommandSessionComplete(IMbnDeviceService* deviceService,
                                                                   HRESULT status, ULONG requestID) {
    const qavo::CallbackGate gate;
    return OnPlainCallback(kCloseCommandSession, deviceService, status, requestID);
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnSetCommandComplete(IMbnDeviceService* deviceService, ULONG responseID,
                                                          SAFEARRAY* deviceServiceData, HRESULT status,
                                                          ULONG requestID) {
    const qavo::CallbackGate gate;
    (void)deviceService;
    TraceMessage(4, L"\t *****Received OnSetCommandComplete Event\n");
    TraceMessage(4, L"\t *****requestID = %d\n", requestID);
    TraceMessage(4, L"\t *****responseID = %d\n", responseID);
    TraceMessage(4, L"\t *****status = %x\n", status);
    // The caller's buffer is written only while its set waits: no copy for a set nobody awaits.
    return DeliverWithData(CompletionKind::Set, deviceServiceData, status, requestID, true);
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
    return DeliverWithData(CompletionKind::Query, deviceServiceData, status, requestID, false);
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnOpenDataSessionComplete(IMbnDeviceService* deviceService,
                                                               HRESULT status, ULONG requestID) {
    const qavo::CallbackGate gate;
    return OnPlainCallback(kOpenDataSession, deviceService, status, requestID);
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnCloseDataSessionComplete(IMbnDeviceService* deviceService,
                                                                HRESULT status, ULONG requestID) {
    const qavo::CallbackGate gate;
    return OnPlainCallback(kCloseDataSession, deviceService, status, requestID);
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnWriteDataComplete(IMbnDeviceService* deviceService, HRESULT status,
                                                         ULONG requestID) {
    const qavo::CallbackGate gate;
    return OnPlainCallback(kWriteData, deviceService, status, requestID);
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnReadData(IMbnDeviceService* deviceService,
                                                SAFEARRAY* deviceServiceData) {
    const qavo::CallbackGate gate;
    (void)deviceServiceData;
    return OnPlainCallback(kReadData, deviceService, S_OK, 0);
}

HRESULT STDMETHODCALLTYPE CMbnSinks::OnInterfaceStateChange(BSTR interfaceID,
                                                            MBN_DEVICE_SERVICES_INTERFACE_STATE stateChange) {
    const qavo::CallbackGate gate;
    (void)interfaceID, (void)stateChange;
    return OnPlainCallback(kInterfaceStateChange, nullptr, S_OK, 0);
}
