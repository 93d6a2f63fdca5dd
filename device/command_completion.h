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

class RequestEvents;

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

// One more early completion, beyond the places of the slot itself; sized to its own bytes.
struct EarlyCompletionNode {
    EarlyCompletionNode* Next;
    ULONG RequestId;
    HRESULT Status;
    ULONG Length;
    ULONG HasData;
    BYTE Data[1]; // Length bytes
};

// Places in the slot itself: the waiting command's own early completion and one stale one need no
// allocation. Completions of other clients' requests reach the sink as well, so any number of them may
// arrive before the id is known, and none of them can be told from the command's own: the rest is kept
// on the heap until the id is known.
inline constexpr size_t kEarlyCompletions = 2;
// The bound on what one platform call may leave staged (with full-size responses about 4 MiB). Reaching
// it takes a flood of foreign completions within a single platform call; only then does the oldest go.
inline constexpr ULONG kEarlyCompletionLimit = 1024;

struct CommandCompletion {
    ULONG InFlight;  // a command of this kind was issued and its wait has not ended
    ULONG IdKnown;   // RequestId holds the id the platform returned for it
    ULONG Accepted;  // its completion arrived; Status holds the completion's status
    ULONG RequestId; // the id the waiting command's completion must carry
    HRESULT Status;  // the accepted completion's status
    ULONG Stale;     // completions dropped because no command of this kind waited for them
    ULONG Staged;    // early completions held (in Early and on the overflow list)
    ULONG Evicted;   // early completions dropped at kEarlyCompletionLimit
    EarlyCompletion Early[kEarlyCompletions];
    EarlyCompletionNode* Overflow; // in arrival order, after both places of Early
    EarlyCompletionNode* OverflowTail;
    // The host request that issued the command (null: none, or one made from inside the host's
    // SendEvent); it lives at least until the slot ends.
    RequestEvents* Requester;
};
