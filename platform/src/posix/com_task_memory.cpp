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
    winplat::AddLive(winplat::LiveCount::TaskBlocks, 1);
    winplat::AddLive(winplat::LiveCount::TaskAllocs, 1);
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
    winplat::AddLive(winplat::LiveCount::TaskBlocks, -1);
    std::free(memory);
}
}
