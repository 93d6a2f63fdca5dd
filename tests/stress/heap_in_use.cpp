#include "tests/stress/heap_in_use.h"

#include <cstddef>
#include <cstdio>
#include <cstring>
#include <vector>

#if defined(_WIN32)
#include <windows.h>
#else
#include <malloc.h>
#endif

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define QAVO_STRESS_SANITIZER_HEAP 1
// The sanitizers' runtimes replace the allocator and count what they hand out.
extern "C" size_t __sanitizer_get_current_allocated_bytes(void);
#endif

namespace stress {

uint64_t HeapBytesInUse() {
#if defined(QAVO_STRESS_SANITIZER_HEAP)
    return __sanitizer_get_current_allocated_bytes();
#elif defined(_WIN32)
    std::vector<HANDLE> heaps(GetProcessHeaps(0, nullptr) + 16);
    heaps.resize(GetProcessHeaps(static_cast<DWORD>(heaps.size()), heaps.data()));
    uint64_t busy = 0;
    for (HANDLE heap : heaps) {
        if (!HeapLock(heap))
            continue;
        PROCESS_HEAP_ENTRY entry{};
        while (HeapWalk(heap, &entry)) {
            if ((entry.wFlags & PROCESS_HEAP_ENTRY_BUSY) != 0)
                busy += entry.cbData;
        }
        HeapUnlock(heap);
    }
    return busy;
#else
    const struct mallinfo2 info = mallinfo2();
    return info.uordblks + info.hblkhd;
#endif
}

uint64_t ResidentBytes() {
#if defined(__linux__)
    FILE* status = std::fopen("/proc/self/status", "r");
    if (status == nullptr)
        return 0;
    char line[256];
    unsigned long long kib = 0;
    while (std::fgets(line, sizeof line, status) != nullptr) {
        if (std::strncmp(line, "VmRSS:", 6) == 0) {
            std::sscanf(line + 6, "%llu", &kib);
            break;
        }
    }
    std::fclose(status);
    return kib * 1024;
#else
    return 0;
#endif
}

} // namespace stress
