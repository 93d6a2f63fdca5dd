// The runtime's heap: zero-filled blocks from the process heap, and typed records built in them.
#pragma once

#include <cstddef>
#include <new>

#include "host/unique_any.h"

// `size` zero bytes from the process heap, or null when the heap is exhausted.
void* qavo_ccb_zalloc(size_t size);
// Returns a block of qavo_ccb_zalloc; null is ignored.
void qavo_ccb_free(void* p);
// Fills `size` bytes at `p` with `value`.
void qavo_ccb_memset(void* p, int value, size_t size);

// A runtime record in a zero-filled block: its members start at zero unless they say otherwise (RAII
// members such as qavo::UniqueHandle start empty). Null when the heap is exhausted.
template <typename T> T* qavo_ccb_new() {
    void* block = qavo_ccb_zalloc(sizeof(T));
    return block == nullptr ? nullptr : new (block) T;
}

// Ends a record of qavo_ccb_new (closing whatever it owns), frees it and nulls the pointer.
template <typename T> void qavo_ccb_delete(T*& record) {
    T* doomed = record;
    record = nullptr;
    if (doomed == nullptr)
        return;
    doomed->~T();
    qavo_ccb_free(doomed);
}

namespace qavo {

struct CcbFreeDeleter {
    void operator()(void* block) const noexcept { qavo_ccb_free(block); }
};
struct CcbDeleteDeleter {
    template <typename T> void operator()(T* record) const noexcept { qavo_ccb_delete(record); }
};

// A block of qavo_ccb_zalloc, and a record of qavo_ccb_new.
template <typename T> using UniqueCcbBlock = UniqueAny<T*, CcbFreeDeleter>;
template <typename T> using UniqueCcbRecord = UniqueAny<T*, CcbDeleteDeleter>;

} // namespace qavo
