// The RF channel record the modem reports in its ACT frequency info, and the typed item in which the
// "RFCI" and "PPSS" replies carry values to the host. Both are byte-packed and little-endian.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/le_bytes.h"

#pragma pack(push, 1)

// One RF channel, byte for byte as it arrives in the ACT frequency info payload. The module converts
// none of the values; the two unnamed words are passed on to the host unchanged.
struct RfChannelRecord {
    uint64_t CenterFrequency;
    uint32_t FrequencySpread;
    uint32_t Value12; // meaning belongs to the modem and the host
    uint32_t Value16; // meaning belongs to the modem and the host
    uint32_t ConnectionStatus;
};

// The modem reports, and the device keeps, three channels at a time.
inline constexpr size_t kRfChannelCount = 3;

// One numeric element of a reply: the DataType of the value, then the value zero-extended to 64 bits.
// (A text item shares the tag position but has a different body; see the "PPSS" reply.)
struct TypedItem {
    uint32_t Tag;
    uint64_t Value;
};

#pragma pack(pop)

static_assert(offsetof(RfChannelRecord, CenterFrequency) == 0, "RfChannelRecord.CenterFrequency");
static_assert(offsetof(RfChannelRecord, FrequencySpread) == 8, "RfChannelRecord.FrequencySpread");
static_assert(offsetof(RfChannelRecord, Value12) == 12, "RfChannelRecord value at 12");
static_assert(offsetof(RfChannelRecord, Value16) == 16, "RfChannelRecord value at 16");
static_assert(offsetof(RfChannelRecord, ConnectionStatus) == 20, "RfChannelRecord.ConnectionStatus");
static_assert(sizeof(RfChannelRecord) == 24, "RfChannelRecord is 24 bytes");

static_assert(offsetof(TypedItem, Tag) == 0, "TypedItem.Tag");
static_assert(offsetof(TypedItem, Value) == 4, "TypedItem.Value");
static_assert(sizeof(TypedItem) == 12, "TypedItem is 12 bytes");

namespace qavo {
namespace rf {

// One numeric TypedItem into a reply: the tag, then the value zero-extended to 64 bits. Returns the
// next position.
inline uint8_t* StoreTypedItem(uint8_t* at, uint32_t tag, uint64_t value) noexcept {
    StoreLe32(at + offsetof(TypedItem, Tag), tag);
    StoreLe64(at + offsetof(TypedItem, Value), value);
    return at + sizeof(TypedItem);
}

} // namespace rf
} // namespace qavo
