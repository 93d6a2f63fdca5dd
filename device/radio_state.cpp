// The modem's radio as two performance states: reading both radio states, switching the software one.
#include "device/mbim_device.h"
#include "host/trace.h"
#include "mbn/radio_value.h"

namespace {

const WCHAR* OnOff(const MBN_RADIO* state) {
    return RadioStateValue(state) != MBN_RADIO_OFF ? L"ON" : L"OFF";
}

} // namespace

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

bool CMbimDeviceInterface::NoteReportedRadioState(ULONG state, bool refreshCache) {
    qavo_ccb_lock_acquire(&m_CompletionLock);
    if (refreshCache) {
        SetRadioStateValue(&m_SoftwareRadioState, state);
        m_RadioStateUpdated = 1;
    }
    const bool report = m_HostRadioStateKnown == 0 || m_HostRadioState != state;
    m_HostRadioState = state;
    m_HostRadioStateKnown = 1;
    qavo_ccb_lock_release(&m_CompletionLock);
    return report;
}

BOOL CMbimDeviceInterface::GetRadioState(const WCHAR* interfaceId, MBN_RADIO* hardwareState,
                                         MBN_RADIO* softwareState) {
    HRESULT code = S_OK;
    MBN_RADIO software = MBN_RADIO_OFF;
    MBN_RADIO hardware = MBN_RADIO_OFF;
    do {
        if (!m_MbnRadio) {
            code = E_FAIL;
            break;
        }
        ComRef<IMbnRadio> radio;
        code = CurrentRadio(&radio);
        if (FAILED(code)) {
            break;
        }
        code = radio->get_SoftwareRadioState(&software);
        if (FAILED(code)) {
            break;
        }
        TraceMessage(3, L"\t SoftwareRadioState : %s\n", OnOff(&software));
        code = radio->get_HardwareRadioState(&hardware);
        if (FAILED(code)) {
            break;
        }
        TraceMessage(3, L"\t HardwareRadioState : %s\n", OnOff(&hardware));
    } while (false);
    LogCommandResult(L"GetRadioState", code);
    if (code != S_OK) {
        m_LastError = code;
        return FALSE;
    }
    SetRadioStateValue(hardwareState, RadioStateValue(&hardware));
    SetRadioStateValue(softwareState, RadioStateValue(&software));
    return TRUE;
}

BOOL CMbimDeviceInterface::SetSoftwareRadioState(const WCHAR* interfaceId, MBN_RADIO radioState) {
    HRESULT code = S_OK;
    do {
        if (!m_MbnRadio) {
            code = E_FAIL;
            break;
        }
        HANDLE event = m_EventOnSetSoftwareRadioStateComplete.get();
        BeginCompletion(CompletionKind::SoftwareRadio);
        if (event != nullptr) {
            ResetEvent(event);
        }
        ULONG requestId = 0;
        code = m_MbnRadio->SetSoftwareRadioState(radioState, &requestId);
        if (FAILED(code) && code != E_PENDING) {
            TraceMessage(1, L"\t SetSoftwareRadioState call PENDING/FAIL\n");
            break;
        }
        if (code == S_OK) {
            TraceMessage(4, L"\t SetSoftwareRadioState call successful requestID = %d\n", requestId);
        }
        ClaimCompletion(CompletionKind::SoftwareRadio, requestId);
        if (event == nullptr) {
            TraceMessage(4, L"\t m_EventOnSetSoftwareRadioStateComplete is NULL\n");
            code = HRESULT_FROM_WIN32(ERROR_INVALID_HANDLE);
            break;
        }
        if (AwaitCompletion(CompletionKind::SoftwareRadio, event, m_SessionTimeout, &code)) {
            TraceMessage(4, L"\t Wait successful for OnSetSoftwareRadioStateComplete\n");
            if (FAILED(code)) {
                TraceMessage(1, L"\t if (FAILED(0x%x))\n", code);
            }
        } else {
            TraceMessage(1, L"\t WaitForSingleObject Failed for OnSetSoftwareRadioStateComplete\n");
        }
    } while (false);
    EndCompletion(CompletionKind::SoftwareRadio, nullptr);
    LogCommandResult(L"SetSoftwareRadioState", code);
    if (code == S_OK) {
        return TRUE;
    }
    m_LastError = code;
    return FALSE;
}
