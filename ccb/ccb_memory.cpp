/*
 * Allocates zero-filled blocks from the process heap; release them only through qavo_ccb_free,
 * which returns them to that same heap.
 */
#include "ccb/ccb_memory.h"

#include <cstring>

#include "platform/win.h"

void* qavo_ccb_zalloc(size_t size) {
    void* p = HeapAlloc(GetProcessHeap(), 0, size);
    if (p != nullptr)
        qavo_ccb_memset(p, 0, size);
    return p;
}

void qavo_ccb_free(void* p) {
    if (p != nullptr)
        HeapFree(GetProcessHeap(), 0, p);
}

void qavo_ccb_memset(void* p, int value, size_t size) {
    if (p != nullptr && size != 0)
        std::memset(p, value, size);
}
