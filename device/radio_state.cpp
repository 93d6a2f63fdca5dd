// The modem's radio as two performance states: reading both radio states, switching the software one.
#include "device/mbim_device.h"
#include "ccb/lock_hold.h"
#include "host/host_events.h"
#include "host/trace.h"
#include "mbn/radio_value.h"

namespace {

// Any value other than MBN_RADIO_OFF reads as ON, so an unexpected state shows in the trace as ON.
const WCHAR* OnOff(const MBN_RADIO* state) {
    return RadioStateValue(state) != MBN_RADIO_OFF ? L"ON" : L"OFF";
}

} // namespace

// Asks the manager for the interface by its stored id on each call instead of reusing m_MbnRadio.
// The output is cleared first, so an early failure leaves the caller with an empty reference and
// not a previous radio.
HRESULT CMbimDeviceInterface::CurrentRadio(ComRef<IMbnRadio>* radio) {
    radio->reset();
    if (!m_InterfaceMgr || m_InterfaceId[0] == 0) {
        return E_FAIL;
    }
    ComRef<IMbnInterface> fresh;
    const HRESULT hr = m_InterfaceMgr->GetInterface(m_InterfaceId, fresh.put());
    if (FAILED(hr)) {
        return hr;
    }
    return fresh->QueryInterface(IID_IMbnRadio, radio->put_void());
}

// Stores the state for SelectPerformanceState's cache whether or not somebody is waiting. Returns
// true only when the event went to the requester of the switch in flight. A null requestId skips
// the id comparison.
bool CMbimDeviceInterface::ReportRadioState(ULONG state, uint32_t eventType, const ULONG* requestId) {
    const qavo::LockHold hold(&m_CompletionLock);
    SetRadioStateValue(&m_SoftwareRadioState, state);
    m_RadioStateUpdated = 1;
    if (state != MBN_RADIO_OFF && state != MBN_RADIO_ON) {
        return false;
    }
    // Until its completion is accepted, the switch's reports are its own; a completion that carries
    // another request id is not (an earlier switch answered late).
    const CommandCompletion& slot = Slot(CompletionKind::SoftwareRadio);
    if (slot.InFlight == 0 || slot.Accepted != 0 || slot.Requester == nullptr) {
        return false;
    }
    // With 7 recorded in the slot, a completion for 6 is turned away here. While IdKnown is still
    // 0 there is nothing to compare, so any id passes.
    if (requestId != nullptr && slot.IdKnown != 0 && *requestId != slot.RequestId) {
        return false;
    }
    // The request stays alive while its slot is in flight: it ends the slot under this lock.
    SendQavoEventFor(slot.Requester, eventType, nullptr);
    return true;
}

BOOL CMbimDeviceInterface::GetRadioState(const WCHAR* interfaceId, MBN_RADIO* hardwareState,
                                         MBN_RADIO* softwareState) {
    (void)interfaceId;
    // Both states are read into locals, so the caller's outputs stay untouched unless both reads
    // succeed. ReadRadioStates takes software first, this method hardware first, and the compiler
    // can't catch a swap.
    MBN_RADIO software = MBN_RADIO_OFF;
    MBN_RADIO hardware = MBN_RADIO_OFF;
    const HRESULT code = ReadRadioStates(&software, &hardware);
    LogCommandResult(L"GetRadioState", code);
    if (!Conclude(code)) {
        return FALSE;
    }
    SetRadioStateValue(hardwareState, RadioStateValue(&hardware));
    SetRadioStateValue(softwareState, RadioStateValue(&software));
    return TRUE;
}

// m_MbnRadio serves only as a test that a radio control exists; the values come from the interface
// CurrentRadio fetches. If the hardware read fails, *software has already been written.
HRESULT CMbimDeviceInterface::ReadRadioStates(MBN_RADIO* software, MBN_RADIO* hardware) {
    if (!m_MbnRadio) {
        return E_FAIL;
    }
    ComRef<IMbnRadio> radio;
    HRESULT code = CurrentRadio(&radio);
    if (FAILED(code)) {
        return code;
    }
    code = radio->get_SoftwareRadioState(software);
    if (FAILED(code)) {
        return code;
    }
    TraceMessage(3, L"\t SoftwareRadioState : %s\n", OnOff(software));
    code = radio->get_HardwareRadioState(hardware);
    if (FAILED(code)) {
        return code;
    }
    TraceMessage(3, L"\t HardwareRadioState : %s\n", OnOff(hardware));
    return code;
}

BOOL CMbimDeviceInterface::SetSoftwareRadioState(const WCHAR* interfaceId, MBN_RADIO radioState) {
    (void)interfaceId;
    const HRESULT code = SwitchSoftwareRadio(radioState);
    // Ends the slot whichever way the switch went, so ReportRadioState stops sending events to
    // this requester.
    EndCompletion(CompletionKind::SoftwareRadio, nullptr);
    LogCommandResult(L"SetSoftwareRadioState", code);
    return Conclude(code);
}

HRESULT CMbimDeviceInterface::SwitchSoftwareRadio(MBN_RADIO radioState) {
    if (!m_MbnRadio) {
        return E_FAIL;
    }
    HANDLE event = m_EventOnSetSoftwareRadioStateComplete.get();
    // The slot is opened and the event reset before the call, because the completion can arrive on
    // another thread before SetSoftwareRadioState returns. Resetting later could erase that
    // signal; not resetting could let an old one end the wait.
    BeginCompletion(CompletionKind::SoftwareRadio);
    if (event != nullptr) {
        ResetEvent(event);
    }
    ULONG requestId = 0;
    HRESULT code = m_MbnRadio->SetSoftwareRadioState(radioState, &requestId);
    // E_PENDING is itself a failure HRESULT, so it is exempted by name and goes on to the wait.
    if (FAILED(code) && code != E_PENDING) {
        TraceMessage(1, L"\t SetSoftwareRadioState call PENDING/FAIL\n");
        return code;
    }
    if (code == S_OK) {
        TraceMessage(4, L"\t SetSoftwareRadioState call successful requestID = %d\n", requestId);
    }
    // The id is known only once the call has returned, so the slot stays open to any id until
    // here.
    ClaimCompletion(CompletionKind::SoftwareRadio, requestId);
    if (event == nullptr) {
        TraceMessage(4, L"\t m_EventOnSetSoftwareRadioStateComplete is NULL\n");
        return HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
    }
    // A true result means only that the completion arrived; code then holds its outcome, which can
    // still be a failure.
    if (!AwaitCompletion(CompletionKind::SoftwareRadio, event, m_SessionTimeout, &code)) {
        TraceMessage(1, L"\t WaitForSingleObject Failed for OnSetSoftwareRadioStateComplete\n");
        return code;
    }
    TraceMessage(4, L"\t Wait successful for OnSetSoftwareRadioStateComplete\n");
    if (FAILED(code)) {
        TraceMessage(1, L"\t if (FAILED(0x%x))\n", code);
    }
    return code;
}
