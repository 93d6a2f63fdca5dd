// Hand-over of a completion from a platform thread to the command that waits for it
// (device/command_completion.h).
#include <algorithm>
#include <cstring>

#include "device/mbim_device.h"
#include "device/radio_value.h"
#include "host/trace.h"

namespace {

// Holds the completion lock for one scope.
class CompletionLockHold {
  public:
    explicit CompletionLockHold(qavo_ccb_lock* lock) : m_Lock(lock) { qavo_ccb_lock_acquire(m_Lock); }
    ~CompletionLockHold() { qavo_ccb_lock_release(m_Lock); }
    CompletionLockHold(const CompletionLockHold&) = delete;
    CompletionLockHold& operator=(const CompletionLockHold&) = delete;

  private:
    qavo_ccb_lock* m_Lock;
};

void ClearEarly(CommandCompletion& slot) {
    for (EarlyCompletion& early : slot.Early) {
        early.Valid = 0;
    }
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
    CompletionLockHold hold(&m_CompletionLock);
    CommandCompletion& slot = Slot(kind);
    slot.InFlight = 1;
    slot.IdKnown = 0;
    slot.Accepted = 0;
    slot.RequestId = 0;
    slot.Status = S_OK;
    ClearEarly(slot);
}

void CMbimDeviceInterface::ClaimCompletion(CompletionKind kind, ULONG requestId) {
    ULONG dropped = 0;
    {
        CompletionLockHold hold(&m_CompletionLock);
        CommandCompletion& slot = Slot(kind);
        if (slot.InFlight == 0) {
            return;
        }
        slot.IdKnown = 1;
        slot.RequestId = requestId;
        for (EarlyCompletion& early : slot.Early) {
            if (early.Valid == 0) {
                continue;
            }
            if (early.RequestId == requestId && slot.Accepted == 0) {
                AcceptCompletion(kind, early.Status, early.Data, early.Length, early.HasData != 0);
            } else {
                ++slot.Stale;
                ++dropped;
            }
            early.Valid = 0;
        }
    }
    if (dropped != 0) {
        TraceMessage(2, L"\t Dropped %d completion(s) of an abandoned command\n", dropped);
    }
}

bool CMbimDeviceInterface::EndCompletion(CompletionKind kind, HRESULT* status) {
    CompletionLockHold hold(&m_CompletionLock);
    CommandCompletion& slot = Slot(kind);
    const bool accepted = slot.Accepted != 0;
    if (status != nullptr) {
        *status = slot.Status;
    }
    slot.InFlight = 0;
    slot.IdKnown = 0;
    ClearEarly(slot);
    if (kind == CompletionKind::Set) {
        // From here on the caller's buffer may be gone: no completion writes through it any more.
        m_ScBuffer = nullptr;
    }
    return accepted;
}

bool CMbimDeviceInterface::DeliverCompletion(CompletionKind kind, ULONG requestId, HRESULT status,
                                             const BYTE* data, ULONG length, bool hasData) {
    bool taken = false;
    {
        CompletionLockHold hold(&m_CompletionLock);
        CommandCompletion& slot = Slot(kind);
        if (slot.InFlight != 0 && slot.Accepted == 0) {
            if (slot.IdKnown != 0) {
                if (requestId == slot.RequestId) {
                    AcceptCompletion(kind, status, data, length, hasData);
                    taken = true;
                }
            } else {
                // The platform call has not returned its id yet: keep the completion until it has.
                // With both places taken the older one goes; it cannot be the only candidate left.
                EarlyCompletion* place = &slot.Early[0];
                if (slot.Early[0].Valid != 0) {
                    place = &slot.Early[1];
                    if (slot.Early[1].Valid != 0) {
                        slot.Early[0] = slot.Early[1];
                        ++slot.Stale;
                    }
                }
                const ULONG stored = std::min(length, kCompletionDataMax);
                place->Valid = 1;
                place->RequestId = requestId;
                place->Status = status;
                place->HasData = hasData ? 1 : 0;
                place->Length = stored;
                if (hasData && data != nullptr && stored != 0) {
                    std::memcpy(place->Data, data, stored);
                }
                taken = true;
            }
        }
        if (!taken) {
            ++slot.Stale;
        }
    }
    if (!taken) {
        TraceMessage(2, L"\t Dropped a completion no command waits for: requestID = %d\n", requestId);
    }
    return taken;
}

// Called with m_CompletionLock held.
void CMbimDeviceInterface::AcceptCompletion(CompletionKind kind, HRESULT status, const BYTE* data,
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
        const ULONG stored = std::min({length, m_ScMax, kCompletionDataMax});
        if (data != nullptr && stored != 0) {
            std::memcpy(m_ScBuffer, data, stored);
        }
        m_ScLength = stored;
    }
    HANDLE event = CompletionEvent(kind);
    if (event != nullptr) {
        SetEvent(event);
    }
}

void CMbimDeviceInterface::DeliverSupportedCommands(const ULONG* ids, ULONG count, bool hasList,
                                                    HRESULT status) {
    CompletionLockHold hold(&m_CompletionLock);
    if (hasList) {
        const ULONG stored = std::min(count, kMaxSupportedCommands);
        if (ids != nullptr && stored != 0) {
            std::memcpy(m_SupportedCommands, ids, stored * sizeof(ULONG));
        }
        m_NumberOfSupportedCommands = stored;
    }
    m_MbnStatus = status;
    if (m_EventOnQuerySupportedCommandsComplete.get() != nullptr) {
        SetEvent(m_EventOnQuerySupportedCommandsComplete.get());
    }
}

void CMbimDeviceInterface::StoreSoftwareRadioState(ULONG state) {
    CompletionLockHold hold(&m_CompletionLock);
    SetRadioStateValue(&m_SoftwareRadioState, state);
    m_RadioStateUpdated = 1;
}

DWORD CMbimDeviceInterface::WaitForCompletion(HANDLE event, DWORD milliseconds) const {
    CompletionWaitFn wait = m_WaitForCompletion != nullptr ? m_WaitForCompletion : &WaitForSingleObject;
    return wait(event, milliseconds);
}

bool CMbimDeviceInterface::AwaitCompletion(CompletionKind kind, HANDLE event, DWORD milliseconds,
                                           HRESULT* status) {
    const DWORD wait = WaitForCompletion(event, milliseconds);
    HRESULT completion = S_OK;
    const bool accepted = EndCompletion(kind, &completion);
    if (wait != WAIT_OBJECT_0 || !accepted) {
        *status = HRESULT_FROM_WIN32(wait != WAIT_OBJECT_0 ? wait : WAIT_TIMEOUT);
        return false;
    }
    *status = completion;
    return true;
}

bool CMbimDeviceInterface::CompletionPending(CompletionKind kind) {
    CompletionLockHold hold(&m_CompletionLock);
    return Slot(kind).InFlight != 0;
}

void CMbimDeviceInterface::DeliverStatus(HANDLE event, bool hasStatus, HRESULT status) {
    CompletionLockHold hold(&m_CompletionLock);
    if (hasStatus) {
        m_MbnStatus = status;
    }
    if (event != nullptr) {
        SetEvent(event);
    }
}
