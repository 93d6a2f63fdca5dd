// Little-endian stores into byte buffers: the host's reply layouts put 8-byte values at unaligned
// offsets, so they are written byte by byte rather than through a cast.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qavo {
namespace rf {

inline void StoreLe32(uint8_t* at, uint32_t value) noexcept {
    for (size_t i = 0; i < 4; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline void StoreLe64(uint8_t* at, uint64_t value) noexcept {
    for (size_t i = 0; i < 8; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

// One numeric TypedItem: the tag, then the value zero-extended to 64 bits. Returns the next position.
inline uint8_t* StoreTypedItem(uint8_t* at, uint32_t tag, uint64_t value) noexcept {
    StoreLe32(at, tag);
    StoreLe64(at + 4, value);
    return at + 12;
}

} // namespace rf
} // namespace qavo
