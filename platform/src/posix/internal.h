// Shared plumbing of the POSIX stand-in: fault points and live-resource counters.
#pragma once

#include "platform/testing.h"

#include <atomic>

namespace winplat {

enum class FaultPoint : int {
    CreateEventW,
    CreateSemaphoreW,
    CreateThread,
    DuplicateHandle,
    HeapAlloc,
    CoTaskMemAlloc,
    SafeArrayCreate,
    SafeArrayCreateVector,
    SafeArrayPutElement,
    SafeArrayGetElement,
    SafeArrayGetLBound,
    SafeArrayGetUBound,
    SafeArrayAccessData,
    CoInitializeEx,
    CoIncrementMTAUsage,
    StringFromIID,
    IIDFromString,
    SysAllocString,
    Count
};

// Counts the call and tells whether it must fail; on true, *result holds the armed result.
bool FaultHit(FaultPoint point, HRESULT* result);

// Makes the armed result of a failed fault point the calling thread's last error: a Win32 error wrapped
// by HRESULT_FROM_WIN32 is stored as its low 16 bits, any other value unchanged.
void SetLastErrorFromFault(HRESULT result);

// Resources made and freed on every call path, counted per thread: each thread adds to a cache line of
// its own (one of a few, handed out in turn), and a reader sums them, so that a thread making an array
// and another freeing one never contend for a counter.
enum class LiveCount { Handles, HeapBlocks, TaskBlocks, Bstrs, SafeArrays, HeapAllocs, TaskAllocs, Count };
void AddLive(LiveCount what, LONGLONG delta);
LONGLONG LiveTotal(LiveCount what);

// The counters that threads wait on, each on a cache line of its own.
struct Counters {
    alignas(64) std::atomic<LONG> registered_classes{0};
    alignas(64) std::atomic<LONG> mta_usage{0};
    alignas(64) std::atomic<LONG> blocked_waits{0};
    alignas(64) std::atomic<LONG> parked_srw{0};
};
Counters& GetCounters();

} // namespace winplat
