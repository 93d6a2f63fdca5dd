// Hand-over of a completion from a platform thread to the command that waits for it
// (device/command_completion.h).
#include <algorithm>
#include <cstddef>
#include <cstring>

#include "device/mbim_device.h"
#include "ccb/ccb_memory.h"
#include "ccb/lock_hold.h"
#include "host/request_events.h"
#include "host/trace.h"
#include "mbn/radio_value.h"

namespace {

// Setting an event wakes a thread, which costs microseconds: it happens after the completion lock is
// released, so that neither the woken command nor another platform thread runs into the held lock.
void SignalEvent(HANDLE event) {
    if (event != nullptr) {
        SetEvent(event);
    }
}

void FreeOverflow(CommandCompletion& slot) {
    EarlyCompletionNode* node = slot.Overflow;
    slot.Overflow = nullptr;
    slot.OverflowTail = nullptr;
    while (node != nullptr) {
        EarlyCompletionNode* next = node->Next;
        qavo_ccb_free(node);
        node = next;
    }
}

// Leaves Evicted alone: ClaimCompletion and EndCompletion first add it to Stale and zero it
// themselves. The caller holds m_CompletionLock, since a delivery could otherwise append to the
// list while it is freed.
void ClearEarly(CommandCompletion& slot) {
    for (EarlyCompletion& early : slot.Early) {
        early.Valid = 0;
    }
    FreeOverflow(slot);
    slot.Staged = 0;
}

// Copies one early completion into the slot's own places or, with both taken, onto the heap.
void StageEarly(CommandCompletion& slot, ULONG requestId, HRESULT status, const BYTE* data, ULONG length,
                bool hasData) {
    // Bytes past the capacity are cut off: a 5000-byte response is staged as 4096. HasData is kept
    // apart from the length, so an empty response still differs from a completion without one.
    const ULONG stored = hasData && data != nullptr ? std::min(length, kCompletionDataMax) : 0;
    for (EarlyCompletion& place : slot.Early) {
        if (place.Valid != 0) {
            continue;
        }
        place.Valid = 1;
        place.RequestId = requestId;
        place.Status = status;
        place.HasData = hasData ? 1 : 0;
        place.Length = stored;
        if (stored != 0) {
            std::memcpy(place.Data, data, stored);
        }
        ++slot.Staged;
        return;
    }
    // Eviction takes the head of the heap list, not the slot's own two places. At 1024 staged, 2
    // sit in Early and 1022 on the list; one goes, the new one is appended, and the count is 1024
    // again.
    if (slot.Staged >= kEarlyCompletionLimit && slot.Overflow != nullptr) {
        EarlyCompletionNode* oldest = slot.Overflow;
        slot.Overflow = oldest->Next;
        if (slot.Overflow == nullptr) {
            slot.OverflowTail = nullptr;
        }
        qavo_ccb_free(oldest);
        --slot.Staged;
        ++slot.Evicted;
    }
    // The node is sized to its bytes: 10 stored bytes need the offset of Data plus 10. Next is not
    // assigned below, so the end of the list depends on the memory arriving zeroed.
    auto* node = static_cast<EarlyCompletionNode*>(
        qavo_ccb_zalloc(offsetof(EarlyCompletionNode, Data) + std::max<ULONG>(stored, 1)));
    // Without memory the new completion is the one lost. It is counted in Evicted, so it still
    // shows up in Stale later.
    if (node == nullptr) {
        ++slot.Evicted;
        return;
    }
    node->RequestId = requestId;
    node->Status = status;
    node->HasData = hasData ? 1 : 0;
    node->Length = stored;
    if (stored != 0) {
        std::memcpy(node->Data, data, stored);
    }
    if (slot.OverflowTail != nullptr) {
        slot.OverflowTail->Next = node;
    } else {
        slot.Overflow = node;
    }
    slot.OverflowTail = node;
    ++slot.Staged;
}

} // namespace

HANDLE CMbimDeviceInterface::CompletionEvent(CompletionKind kind) const {
    switch (kind) {
    case CompletionKind::OpenSession:
        return m_EventOnOpenCommandSessionComplete.get();
    case CompletionKind::CloseSession:
        return m_EventOnCloseCommandSessionComplete.get();
    case CompletionKind::Query:
        return m_EventOnQueryCommandComplete.get();
    case CompletionKind::Set:
        return m_EventOnSetCommandComplete.get();
    case CompletionKind::SoftwareRadio:
        return m_EventOnSetSoftwareRadioStateComplete.get();
    }
    return nullptr;
}

void CMbimDeviceInterface::BeginCompletion(CompletionKind kind) {
    const qavo::LockHold hold(&m_CompletionLock);
    CommandCompletion& slot = Slot(kind);
    slot.InFlight = 1;
    slot.IdKnown = 0;
    slot.Accepted = 0;
    slot.RequestId = 0;
    slot.Status = S_OK;
    slot.Requester = RequestEvents::Current();
    ClearEarly(slot);
}

void CMbimDeviceInterface::ClaimCompletion(CompletionKind kind, ULONG requestId) {
    ULONG dropped = 0;
    HANDLE signal = nullptr;
    {
        const qavo::LockHold hold(&m_CompletionLock);
        CommandCompletion& slot = Slot(kind);
        if (slot.InFlight == 0) {
            return;
        }
        // The id becomes known in the same hold of the lock that empties the staged completions. A
        // delivery therefore either was staged before and is examined below, or comes after and is
        // compared with the id directly; none falls in between.
        slot.IdKnown = 1;
        slot.RequestId = requestId;
        // In arrival order: the slot's own places fill first, the heap list after them.
        for (EarlyCompletion& early : slot.Early) {
            if (early.Valid == 0) {
                continue;
            }
            // The first match wins and the rest count as dropped. With id 7, places holding 5 and
            // 7 and a list holding 7 and 9, the 7 in the second place is accepted and three are
            // dropped.
            if (early.RequestId == requestId && slot.Accepted == 0) {
                signal = AcceptCompletion(kind, early.Status, early.Data, early.Length, early.HasData != 0);
            } else {
                ++dropped;
            }
            early.Valid = 0;
        }
        for (const EarlyCompletionNode* node = slot.Overflow; node != nullptr; node = node->Next) {
            if (node->RequestId == requestId && slot.Accepted == 0) {
                signal = AcceptCompletion(kind, node->Status, node->Data, node->Length, node->HasData != 0);
            } else {
                ++dropped;
            }
        }
        dropped += slot.Evicted;
        slot.Stale += dropped;
        slot.Evicted = 0;
        ClearEarly(slot);
    }
    SignalEvent(signal);
    if (dropped != 0) {
        TraceMessage(2, L"\t Dropped %d completion(s) of an abandoned command\n", dropped);
    }
}

bool CMbimDeviceInterface::EndCompletion(CompletionKind kind, HRESULT* status) {
    const qavo::LockHold hold(&m_CompletionLock);
    CommandCompletion& slot = Slot(kind);
    const bool accepted = slot.Accepted != 0;
    if (status != nullptr) {
        *status = slot.Status;
    }
    slot.InFlight = 0;
    slot.IdKnown = 0;
    slot.Requester = nullptr;
    slot.Stale += slot.Staged + slot.Evicted;
    slot.Evicted = 0;
    ClearEarly(slot);
    if (kind == CompletionKind::Set) {
        // From here on the caller's buffer may be gone: no completion writes through it any more.
        m_ScBuffer = nullptr;
    }
    return accepted;
}

bool CMbimDeviceInterface::CompletionAccepted(CompletionKind kind) {
    const qavo::LockHold hold(&m_CompletionLock);
    return Slot(kind).Accepted != 0;
}

// True means accepted or staged, not that the command got it: ClaimCompletion may still drop a
// staged one whose id differs. A second completion with the same id is stale, because Accepted is
// already set.
bool CMbimDeviceInterface::DeliverCompletion(CompletionKind kind, ULONG requestId, HRESULT status,
                                             const BYTE* data, ULONG length, bool hasData) {
    bool taken = false;
    HANDLE signal = nullptr;
    {
        const qavo::LockHold hold(&m_CompletionLock);
        CommandCompletion& slot = Slot(kind);
        if (slot.InFlight != 0 && slot.Accepted == 0) {
            if (slot.IdKnown != 0) {
                if (requestId == slot.RequestId) {
                    signal = AcceptCompletion(kind, status, data, length, hasData);
                    taken = true;
                }
            } else {
                // The platform call has not returned its id yet: keep the completion until it has.
                StageEarly(slot, requestId, status, data, length, hasData);
                taken = true;
            }
        }
        if (!taken) {
            ++slot.Stale;
        }
    }
    SignalEvent(signal);
    if (!taken) {
        TraceMessage(2, L"\t Dropped a completion no command waits for: requestID = %d\n", requestId);
    }
    return taken;
}

// Called with m_CompletionLock held; returns the event to set once the lock is released.
HANDLE CMbimDeviceInterface::AcceptCompletion(CompletionKind kind, HRESULT status, const BYTE* data,
                                              ULONG length, bool hasData) {
    CommandCompletion& slot = Slot(kind);
    slot.Accepted = 1;
    slot.Status = status;
    m_MbnStatus = status;
    if (hasData && kind == CompletionKind::Query) {
        const ULONG stored = std::min(length, kQcBufferSize);
        if (data != nullptr && stored != 0) {
            std::memcpy(m_QcBuffer, data, stored);
        }
        m_QcLength = stored;
    } else if (hasData && kind == CompletionKind::Set && m_ScBuffer != nullptr) {
        // The smallest of the three limits applies: a 5000-byte response with m_ScMax at 512
        // stores 512 bytes. EndCompletion nulls m_ScBuffer under the same lock, so the pointer
        // tested above stays usable during the copy.
        const ULONG stored = std::min({length, m_ScMax, kCompletionDataMax});
        if (data != nullptr && stored != 0) {
            std::memcpy(m_ScBuffer, data, stored);
        }
        m_ScLength = stored;
    }
    return CompletionEvent(kind);
}

// Has no slot and no request id, so each call is taken as it comes. Without a list the previous
// commands stay in place, but the status is replaced and the event is set all the same, which lets
// a waiter wake on failure too.
void CMbimDeviceInterface::DeliverSupportedCommands(const ULONG* ids, ULONG count, bool hasList,
                                                    HRESULT status) {
    {
        const qavo::LockHold hold(&m_CompletionLock);
        if (hasList) {
            const ULONG stored = std::min(count, kMaxSupportedCommands);
            if (ids != nullptr && stored != 0) {
                std::memcpy(m_SupportedCommands, ids, stored * sizeof(ULONG));
            }
            m_NumberOfSupportedCommands = stored;
        }
        m_MbnStatus = status;
    }
    SignalEvent(m_EventOnQuerySupportedCommandsComplete.get());
}

void CMbimDeviceInterface::StoreSoftwareRadioState(ULONG state) {
    const qavo::LockHold hold(&m_CompletionLock);
    // The value and its updated flag change in one hold of the lock, so a reader that takes it
    // sees both or neither.
    SetRadioStateValue(&m_SoftwareRadioState, state);
    m_RadioStateUpdated = 1;
}

DWORD CMbimDeviceInterface::WaitForCompletion(HANDLE event, DWORD milliseconds) const {
    CompletionWaitFn wait = m_WaitForCompletion != nullptr ? m_WaitForCompletion : &WaitForSingleObject;
    return wait(event, milliseconds);
}

// Call it after BeginCompletion and ClaimCompletion; it ends the slot on each way out. True says
// that the completion arrived, not that the command succeeded: its own status, possibly a failure,
// is in *status.
bool CMbimDeviceInterface::AwaitCompletion(CompletionKind kind, HANDLE event, DWORD milliseconds,
                                           HRESULT* status) {
    const ULONGLONG start = GetTickCount64();
    DWORD limit = milliseconds;
    DWORD wait = WAIT_TIMEOUT;
    for (;;) {
        wait = WaitForCompletion(event, limit);
        if (wait != WAIT_OBJECT_0 || CompletionAccepted(kind)) {
            break;
        }
        // Woken without an accepted completion: the event was set late for an earlier command that
        // had given up. Reset it, then look again: this command's own completion is accepted before its
        // event is set, so after the reset it either shows here or sets the event anew.
        ResetEvent(event);
        if (CompletionAccepted(kind)) {
            break;
        }
        if (milliseconds != INFINITE) {
            // A stale wake-up must not restart the full time-out. With 1000 ms allowed and a
            // wake-up after 300 ms, the next wait gets 700 ms. INFINITE is left out of this, since
            // subtracting from it would make it a finite limit.
            const ULONGLONG spent = GetTickCount64() - start;
            if (spent >= milliseconds) {
                wait = WAIT_TIMEOUT;
                break;
            }
            limit = static_cast<DWORD>(milliseconds - spent);
        }
    }
    HRESULT completion = S_OK;
    const bool accepted = EndCompletion(kind, &completion);
    // A completion accepted between the time-out and EndCompletion does not undo the time-out: the
    // wait result decides first. WAIT_TIMEOUT (258) is reported as 0x80070102.
    if (wait != WAIT_OBJECT_0 || !accepted) {
        *status = HRESULT_FROM_WIN32(wait != WAIT_OBJECT_0 ? wait : WAIT_TIMEOUT);
        return false;
    }
    *status = completion;
    return true;
}

// True from BeginCompletion until EndCompletion, so also while the platform call is still running
// and after the completion was accepted but not yet collected.
bool CMbimDeviceInterface::CompletionPending(CompletionKind kind) {
    const qavo::LockHold hold(&m_CompletionLock);
    return Slot(kind).InFlight != 0;
}

void CMbimDeviceInterface::DeliverStatus(HANDLE event, bool hasStatus, HRESULT status) {
    // Without a status m_MbnStatus keeps its last value; the event is set either way.
    if (hasStatus) {
        const qavo::LockHold hold(&m_CompletionLock);
        m_MbnStatus = status;
    }
    SignalEvent(event);
}
