// Task memory: the allocator through which COM hands memory from callee to caller.
#include "internal.h"

#include <cstdlib>

extern "C" {

LPVOID WINAPI CoTaskMemAlloc(SIZE_T bytes) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::CoTaskMemAlloc, &injected)) {
        winplat::SetLastErrorFromFault(injected);
        return nullptr;
    }
    // A zero-byte request still yields a distinct block, as on Windows.
    void* memory = std::malloc(bytes != 0 ? bytes : 1);
    if (memory == nullptr)
        return nullptr;
    winplat::GetCounters().live_task_blocks.fetch_add(1);
    winplat::GetCounters().task_allocs.fetch_add(1);
    return memory;
}

LPVOID WINAPI CoTaskMemRealloc(LPVOID memory, SIZE_T bytes) {
    if (memory == nullptr)
        return CoTaskMemAlloc(bytes);
    if (bytes == 0) {
        CoTaskMemFree(memory);
        return nullptr;
    }
    // On failure the old block stays valid and owned by the caller.
    return std::realloc(memory, bytes);
}

void WINAPI CoTaskMemFree(LPVOID memory) {
    if (memory == nullptr)
        return;
    winplat::GetCounters().live_task_blocks.fetch_sub(1);
    std::free(memory);
}
}
