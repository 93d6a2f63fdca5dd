// Counts every heap allocation of the process at the C allocator, which everything ends in: malloc,
// calloc, realloc and the aligned forms, so operator new, HeapAlloc, CoTaskMemAlloc, SysAllocString
// and the safe-array calls of the platform stand-in are each counted once, where they reach the heap.
//
// While attribution is on, each allocation is also charged to the code that asked for it: the
// innermost frame of its call stack that lies in the module, the simulator or the host program. Frames
// of the platform stand-in and of the C and C++ run-times are passed over, so a SafeArrayCreate the
// module calls counts for the module, and a std::function the simulator builds counts for the
// simulator, on whichever thread it happens.
#pragma once

#include <cstdint>

namespace bench {

enum class AllocOwner { Module = 0, Simulator, Host, Other, Count };

struct AllocCounts {
    uint64_t calls = 0; // allocations, every owner
    uint64_t frees = 0; // free calls with a block
    uint64_t owner[static_cast<int>(AllocOwner::Count)] = {};
};

AllocCounts Allocations();
// Windows: counts from here on the allocations of the modules loaded since the program started (the
// module under test and what it pulls in); nothing to do on POSIX, where the C allocator is replaced.
void WatchLoadedModules();
// Maps the loaded objects (call once the module is loaded) and starts charging allocations to owners;
// the walk of the stack is slow, so only the allocation benchmarks turn it on.
void StartAttribution();
void StopAttribution();

} // namespace bench
