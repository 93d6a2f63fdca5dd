// Records that cross the module boundary. Host records are little-endian and byte-packed: every field
// sits at the offset the host expects, with no padding, so 8-byte fields are unaligned.
#pragma once

#include <cstddef>
#include <cstdint>

// What a TypedBuffer holds. Only the values the module uses; the host defines more.
enum DataType : uint32_t {
    QAVO_DATA_UINT32 = 3,
    QAVO_DATA_UINT64 = 4,
    QAVO_DATA_BLOCK = 7,
    QAVO_DATA_STRING = 8,
    QAVO_DATA_TABLE = 32,
};

#pragma pack(push, 1)

// Every request, reply, event payload and trace line travels in one of these. Its creator owns it and
// its buffer; the other side fills Buffer and DataSize.
struct TypedBuffer {
    uint32_t Type;       // a DataType; kept as the raw host value, which may be one we do not know
    uint8_t* Buffer;     // the data bytes
    uint32_t BufferSize; // capacity of Buffer in bytes
    uint32_t DataSize;   // valid bytes; after QAVO_E_NEED_LARGER_BUFFER, the bytes the reply needs
};

#pragma pack(pop)

static_assert(sizeof(void*) == 8, "host records carry 8-byte pointers");
static_assert(offsetof(TypedBuffer, Type) == 0, "TypedBuffer.Type");
static_assert(offsetof(TypedBuffer, Buffer) == 4, "TypedBuffer.Buffer");
static_assert(offsetof(TypedBuffer, BufferSize) == 12, "TypedBuffer.BufferSize");
static_assert(offsetof(TypedBuffer, DataSize) == 16, "TypedBuffer.DataSize");
static_assert(sizeof(TypedBuffer) == 20, "TypedBuffer is 20 bytes");
