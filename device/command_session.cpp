// Command sessions of the vendor device service, and the outcome trace shared by device operations.
#include <cwchar>

#include "ccb/ccb_string.h"
#include "device/mbim_device.h"
#include "host/trace.h"

void CMbimDeviceInterface::LogCommandResult(const WCHAR* name, HRESULT code) {
    if (name == nullptr) {
        return;
    }
    // Only S_OK counts as success here. Other success codes are traced as errors too: S_FALSE
    // appears as 0x1.
    if (code == S_OK) {
        TraceMessage(3, L"Command \"%s\" completed successfully.\n", name);
    } else {
        TraceMessage(3, L"Got error 0x%x  for command \"%s\"\n", code, name);
    }
}

BOOL CMbimDeviceInterface::FindCommandSession(const WCHAR* deviceServiceId, CommandSessionEntry** entry) {
    *entry = nullptr;
    if (deviceServiceId == nullptr) {
        return FALSE;
    }
    for (CommandSessionEntry& candidate : m_CommandSessions) {
        if (candidate.InUse != 0 && std::wcscmp(candidate.DeviceServiceId, deviceServiceId) == 0) {
            *entry = &candidate;
            return TRUE;
        }
    }
    return FALSE;
}

// The service object's session flag may be a snapshot taken before this object opened its session:
// a session opened and recorded here counts as open until it is closed here. One closed by somebody
// else shows as a refused command, whose failure disconnects and so forgets the record.
bool CMbimDeviceInterface::SessionRecordedOpen(const WCHAR* deviceServiceId) {
    CommandSessionEntry* entry = nullptr;
    return FindCommandSession(deviceServiceId, &entry) && entry->SessionOpen != 0;
}

// Finding an entry does not reserve it. It stays free until the caller sets InUse, so two searches
// in a row return the same entry.
BOOL CMbimDeviceInterface::FindFreeCommandSession(CommandSessionEntry** entry) {
    *entry = nullptr;
    for (CommandSessionEntry& candidate : m_CommandSessions) {
        if (candidate.InUse == 0) {
            *entry = &candidate;
            return TRUE;
        }
    }
    return FALSE;
}

// Stricter than SUCCEEDED: positive codes and E_PENDING also give FALSE and land in m_LastError.
// Success leaves m_LastError as it was, so it is meaningful only after a FALSE.
BOOL CMbimDeviceInterface::Conclude(HRESULT code) {
    if (code == S_OK) {
        return TRUE;
    }
    m_LastError = code;
    return FALSE;
}

BOOL CMbimDeviceInterface::OpenCommandSession(const WCHAR* interfaceId, const WCHAR* deviceServiceId) {
    (void)interfaceId;
    return Conclude(OpenCommandSessionSteps(deviceServiceId));
}

// The caller chooses what an undecided state counts as. Opening passes FALSE and so goes on to
// open; closing passes TRUE and so goes on to close. E_PENDING is a failure code but is let
// through as undecided.
HRESULT CMbimDeviceInterface::ReadCommandSessionOpen(BOOL unknown, BOOL* open) {
    if (!m_MbnDeviceService) {
        return E_FAIL;
    }
    TraceMessage(4, L"\t Check for CommandSession\n");
    *open = unknown;
    const HRESULT hr = m_MbnDeviceService->get_IsCommandSessionOpen(open);
    if (FAILED(hr) && hr != E_PENDING) {
        TraceMessage(1, L"\t get_IsCommandSessionOpen Failed\n");
        return hr;
    }
    if (hr == S_OK) {
        TraceMessage(4, L"\t bCommandSessionOpen = %d\n", *open);
    } else {
        *open = unknown;
    }
    return hr;
}

HRESULT CMbimDeviceInterface::OpenCommandSessionSteps(const WCHAR* deviceServiceId) {
    BOOL open = FALSE;
    const HRESULT hr = ReadCommandSessionOpen(FALSE, &open);
    if (FAILED(hr) && hr != E_PENDING) {
        return hr;
    }
    // Either source is enough to skip the platform call. After E_PENDING the read counts as not
    // open, and the local record alone can prevent a second open.
    if (open != FALSE || SessionRecordedOpen(deviceServiceId)) {
        return S_OK;
    }
    const HRESULT code = AwaitSessionOpen();
    if (FAILED(code)) {
        return code;
    }
    CommandSessionEntry* entry = nullptr;
    // With every entry taken the session stays open, unrecorded.
    if (!FindFreeCommandSession(&entry)) {
        return code;
    }
    if (qavo_ccb_wcscpy64(entry->DeviceServiceId, deviceServiceId) != QAVO_OK) {
        return kIdStringTooLong;
    }
    // Set after the id was copied, so an entry whose copy failed is not found as in use.
    entry->InUse = 1;
    entry->SessionOpen = 1;
    return code;
}

// The order matters. The slot is begun first so that an early completion is staged, and the event
// is reset before the call, because a reset after it could erase this command's own signal. The
// service pointer is used unchecked: ReadCommandSessionOpen has already refused a null one.
HRESULT CMbimDeviceInterface::AwaitSessionOpen() {
    BeginCompletion(CompletionKind::OpenSession);
    ResetEvent(m_EventOnOpenCommandSessionComplete.get());
    TraceMessage(4, L"\t OpenCommandSession\n");
    ULONG requestId = 0;
    const HRESULT hr = m_MbnDeviceService->OpenCommandSession(&requestId);
    if (FAILED(hr) && hr != E_PENDING) {
        TraceMessage(1, L"\t OpenCommandSession failed\n");
    }
    // S_OK and E_PENDING both mean that a completion will follow. With other codes nothing is
    // waited for, and the slot has to be ended here or CompletionPending would go on reporting a
    // command in flight.
    if (hr != S_OK && hr != E_PENDING) {
        EndCompletion(CompletionKind::OpenSession, nullptr);
        return hr;
    }
    ClaimCompletion(CompletionKind::OpenSession, requestId);
    TraceMessage(4, L"\t OpenCommandSession call successful... waiting for callback\n");
    HRESULT code = S_OK;
    // AwaitCompletion has ended the slot by the time it returns, so neither path below calls
    // EndCompletion.
    if (!AwaitCompletion(CompletionKind::OpenSession, m_EventOnOpenCommandSessionComplete.get(),
                         m_SessionTimeout, &code)) {
        return code;
    }
    TraceMessage(4, L"\t hr = 0x%x\n", code);
    if (FAILED(code)) {
        TraceMessage(1, L"\t if (FAILED(0x%x))\n", code);
    }
    return code;
}

BOOL CMbimDeviceInterface::CloseCommandSession(const WCHAR* interfaceId, const WCHAR* deviceServiceId) {
    (void)interfaceId;
    return Conclude(CloseCommandSessionSteps(deviceServiceId));
}

HRESULT CMbimDeviceInterface::CloseCommandSessionSteps(const WCHAR* deviceServiceId) {
    BOOL open = TRUE;
    const HRESULT code = ReadCommandSessionOpen(TRUE, &open);
    if (FAILED(code) && code != E_PENDING) {
        return code;
    }
    // A local record outweighs the read. If the service object says not open but the entry has
    // SessionOpen at 1, the session is still closed through the platform.
    if (SessionRecordedOpen(deviceServiceId)) {
        open = TRUE;
    }
    // Nothing to close is not an error in itself: a read of S_OK with FALSE returns S_OK, which
    // Conclude turns into TRUE.
    if (open != TRUE) {
        return code;
    }
    return AwaitSessionClose(deviceServiceId, code);
}

// The outcome is that of the session-state read (`readCode`) unless the wait or the close failed.
HRESULT CMbimDeviceInterface::AwaitSessionClose(const WCHAR* deviceServiceId, HRESULT readCode) {
    TraceMessage(4, L"\t calling CloseCommandSession\n");
    BeginCompletion(CompletionKind::CloseSession);
    ResetEvent(m_EventOnCloseCommandSessionComplete.get());
    ULONG requestId = 0;
    const HRESULT hr = m_MbnDeviceService->CloseCommandSession(&requestId);
    if (hr != S_OK && hr != E_PENDING) {
        // A refused close is only traced; the code stays that of the session-state read.
        if (FAILED(hr)) {
            TraceMessage(2, L"\t CloseCommandSession call Failed\n");
        }
        EndCompletion(CompletionKind::CloseSession, nullptr);
        return readCode;
    }
    ClaimCompletion(CompletionKind::CloseSession, requestId);
    TraceMessage(4, L"\t CloseCommandSession call successful... waiting for callback\n");
    TraceMessage(4, L"\t waitObject = WaitForSingleObject...\n");
    HRESULT status = S_OK;
    const bool completed = AwaitCompletion(
        CompletionKind::CloseSession, m_EventOnCloseCommandSessionComplete.get(), m_SessionTimeout, &status);
    TraceMessage(4, L"\t waitObject = WaitForSingleObject...\n");
    if (!completed) {
        TraceMessage(1, L"\t wait failed\n");
        return status;
    }
    TraceMessage(4, L"\t if (WAIT_OBJECT_0 == waitObject)\n");
    // A failed completion is reduced to 1. That is not a FAILED code, but it differs from S_OK, so
    // Conclude still returns FALSE and stores it. The record keeps SessionOpen at 1.
    if (FAILED(status)) {
        return 1;
    }
    CommandSessionEntry* entry = nullptr;
    // No entry is found when the session was not recorded here, for example because the table was
    // full when it opened.
    if (FindCommandSession(deviceServiceId, &entry)) {
        entry->SessionOpen = 0;
    }
    return readCode;
}

// Closes one session after another, each waiting up to m_SessionTimeout, so three unanswered
// closes can take three time-outs. Results are not checked: the records are forgotten even if a
// close failed, and m_LastError may hold such a failure afterwards.
void CMbimDeviceInterface::CloseOpenSessions() {
    TraceMessage(3, L"Closing Open Sessions\n");
    for (CommandSessionEntry& entry : m_CommandSessions) {
        if (entry.InUse == 1 && entry.SessionOpen == 1) {
            CloseCommandSession(m_InterfaceId, entry.DeviceServiceId);
        }
    }
    ForgetCommandSessions();
}

// Makes no platform call, so closing has to come first. The id text stays in the entry but is
// ignored, since FindCommandSession skips entries whose InUse is 0.
void CMbimDeviceInterface::ForgetCommandSessions() {
    for (CommandSessionEntry& entry : m_CommandSessions) {
        entry.InUse = 0;
        entry.SessionOpen = 0;
    }
}
