// The process heap: GetProcessHeap, HeapAlloc, HeapFree, on the C run-time heap.
#include "internal.h"

#include <cstdlib>

namespace {

// Its address is the process heap's handle.
char g_processHeap;

HANDLE ProcessHeap() {
    return &g_processHeap;
}

} // namespace

extern "C" {

HANDLE WINAPI GetProcessHeap(void) {
    return ProcessHeap();
}

LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    HRESULT fault = S_OK;
    if (winplat::FaultHit(winplat::FaultPoint::HeapAlloc, &fault)) {
        winplat::SetLastErrorFromFault(fault);
        return nullptr;
    }
    if (heap != ProcessHeap()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    // A zero-byte block is still a distinct block, as on Windows.
    const SIZE_T size = bytes == 0 ? 1 : bytes;
    void* block = (flags & HEAP_ZERO_MEMORY) != 0 ? std::calloc(1, size) : std::malloc(size);
    if (block == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    winplat::AddLive(winplat::LiveCount::HeapBlocks, 1);
    winplat::AddLive(winplat::LiveCount::HeapAllocs, 1);
    return block;
}

BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory) {
    if (memory == nullptr)
        return TRUE;
    if (heap != ProcessHeap()) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::free(memory);
    winplat::AddLive(winplat::LiveCount::HeapBlocks, -1);
    return TRUE;
}
}
