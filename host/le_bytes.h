// Little-endian values in byte buffers, the one way the module reads and writes them. The host's
// records and the modem's payloads are byte-packed and little-endian: a value may sit at any offset, so
// it is taken byte by byte, never through a cast, and means the same on every target.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qavo {

// The `width` bytes at `at` (at most 8), lowest first, as one unsigned value.
template <typename Byte> constexpr uint64_t LoadLe(const Byte* at, size_t width) noexcept {
    uint64_t value = 0;
    for (size_t i = 0; i < width; ++i)
        value |= static_cast<uint64_t>(static_cast<uint8_t>(at[i])) << (8 * i);
    return value;
}

// The low `width` bytes of `value` (at most 8) into `at`, lowest first.
inline void StoreLe(uint8_t* at, uint64_t value, size_t width) noexcept {
    for (size_t i = 0; i < width; ++i)
        at[i] = static_cast<uint8_t>(value >> (8 * i));
}

inline uint32_t LoadLe32(const uint8_t* at) noexcept {
    return static_cast<uint32_t>(LoadLe(at, 4));
}

inline void StoreLe32(uint8_t* at, uint32_t value) noexcept {
    StoreLe(at, value, 4);
}

inline void StoreLe64(uint8_t* at, uint64_t value) noexcept {
    StoreLe(at, value, 8);
}

} // namespace qavo
