// Matching a platform completion to the command that is waiting for it.
//
// The platform answers every accepted command once, on its own thread, with the request id the call
// returned. A command abandoned after its wait timed out may still be answered later, while a newer
// command of the same kind waits: taking that answer would report stale data (an old temperature) as
// current. So each kind of command has one slot that knows the request id it waits for, and only a
// completion carrying that id is accepted. The completion may even arrive before the platform call has
// returned the id to the waiting thread; such an early completion is staged in the slot and claimed
// as soon as the id is known.
//
// Everything here is guarded by the device's m_CompletionLock. The response bytes reach the waiting
// command only under that lock and only while it still waits, so a completion that comes too late
// never writes into a buffer whose owner has returned.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"

enum class CompletionKind : uint32_t {
    OpenSession = 0,
    CloseSession,
    Query,
    Set,
    SoftwareRadio,
};
inline constexpr size_t kCompletionKinds = 5;

// Response bytes a completion can carry: the capacity of m_QcBuffer.
inline constexpr ULONG kCompletionDataMax = 4096;

// A completion that arrived while its command's request id was not yet known.
struct EarlyCompletion {
    ULONG Valid;
    ULONG RequestId;
    HRESULT Status;
    ULONG Length;
    ULONG HasData; // the completion brought response bytes (a successful query or set)
    BYTE Data[kCompletionDataMax];
};

// Two staging places: at most one early completion is the waiting command's own; a second one lets a
// stale completion arrive in the same window without pushing it out.
inline constexpr size_t kEarlyCompletions = 2;

struct CommandCompletion {
    ULONG InFlight;  // a command of this kind was issued and its wait has not ended
    ULONG IdKnown;   // RequestId holds the id the platform returned for it
    ULONG Accepted;  // its completion arrived; Status holds the completion's status
    ULONG RequestId; // the id the waiting command's completion must carry
    HRESULT Status;  // the accepted completion's status
    ULONG Stale;     // completions dropped because no command of this kind waited for them
    EarlyCompletion Early[kEarlyCompletions];
};
