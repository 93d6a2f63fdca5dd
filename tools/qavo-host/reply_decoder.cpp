/*
 * Converts between raw little-endian reply bytes and structs. RFCI has a fixed layout, so its
 * items are found by multiplication; PPSS entries vary in length because of their name, so
 * ReadItem walks them with a running offset. Both decoders check lengths before reading and tags
 * before storing, and report the first mismatch as a DecodeResult with its position. EncodeRfci
 * writes the layout that DecodeRfci reads, so the two must change together.
 */
#include "tools/qavo-host/reply_decoder.h"

#include "tools/qavo-host/host_abi.h"

namespace qavo::harness {

// Assembling the value byte by byte makes it independent of host byte order and alignment: 34 12
// 00 00 gives 0x1234. The caller must have checked that four bytes are there.
uint32_t ReadU32LE(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

uint64_t ReadU64LE(const uint8_t* bytes) {
    return static_cast<uint64_t>(ReadU32LE(bytes)) | static_cast<uint64_t>(ReadU32LE(bytes + 4)) << 32;
}

void WriteU32LE(uint8_t* bytes, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(value >> (8 * i));
    }
}

void WriteU64LE(uint8_t* bytes, uint64_t value) {
    WriteU32LE(bytes, static_cast<uint32_t>(value));
    WriteU32LE(bytes + 4, static_cast<uint32_t>(value >> 32));
}

bool RfChannel::operator==(const RfChannel& other) const {
    return frequency == other.frequency && spread == other.spread && value1 == other.value1 &&
           value2 == other.value2 && status == other.status;
}

bool PpssField(const PerformanceState& state, const std::string& field, uint64_t& value) {
    for (size_t i = 0; i < 8; ++i) {
        // Index 6 is the name, which has no numeric value, so neither "name" nor "field7" matches.
        // The "fieldN" form counts from 1: "field8" is index 7 and reads state.field8.
        if (i == 6 || (field != kPpssFieldNames[i] && field != "field" + std::to_string(i + 1))) {
            continue;
        }
        value = i < 6 ? state.fields[i] : state.field8;
        return true;
    }
    return false;
}

namespace {

constexpr size_t kItemSize = 12;       // tag u32 + value u64
constexpr size_t kItemsPerChannel = 5; // frequency, spread, two values, status
// 12 * 5 = 60 bytes a channel, so three channels fill the 180 bytes of kRfciReplySize.
constexpr size_t kGroupSize = kItemSize * kItemsPerChannel;
constexpr size_t kTextHeaderSize = 12; // tag u32 + length u32 + 4 reserved bytes
constexpr size_t kMaxStateName = 64;

DecodeResult Fail(std::string message) {
    return DecodeResult{false, std::move(message)};
}

// The tag tells which member is valid: text for kDataString, value otherwise. ReadItem sets only
// that one, so a reused Item still holds the other from an earlier read.
struct Item {
    uint32_t tag = 0;
    uint64_t value = 0;
    std::string text;
};

// Reads one item at `offset`, advancing it; numeric items are 12 bytes, text items 12 + length.
DecodeResult ReadItem(const uint8_t* data, size_t size, size_t& offset, Item& item) {
    // The subtraction cannot wrap as long as offset never passes size, which the checks below keep
    // true whenever offset advances.
    if (size - offset < kItemSize) {
        return Fail("item at byte " + std::to_string(offset) + " is cut off");
    }
    item.tag = ReadU32LE(data + offset);
    if (item.tag != kDataString) {
        item.value = ReadU64LE(data + offset + 4);
        offset += kItemSize;
        return DecodeResult{true, {}};
    }
    const uint32_t length = ReadU32LE(data + offset + 4);
    // The length includes the NUL, so 1 is an empty name and 0 is invalid. Refusing 0 here also
    // protects the text[length - 1] access below.
    if (length == 0 || length > kMaxStateName + 1) {
        return Fail("text item at byte " + std::to_string(offset) + " has length " + std::to_string(length));
    }
    // At least 12 bytes are known to remain from the first check, so subtracting the header cannot
    // wrap.
    if (size - offset - kTextHeaderSize < length) {
        return Fail("text item at byte " + std::to_string(offset) + " runs past the reply");
    }
    const char* text = reinterpret_cast<const char*>(data + offset + kTextHeaderSize);
    if (text[length - 1] != '\0') {
        return Fail("text item at byte " + std::to_string(offset) + " is not NUL-terminated");
    }
    item.text.assign(text, length - 1);
    // Text is not padded: a two-letter name has length 3 and takes 15 bytes, and the next item
    // follows directly.
    offset += kTextHeaderSize + length;
    return DecodeResult{true, {}};
}

} // namespace

DecodeResult DecodeRfci(const uint8_t* data, size_t size, RfciReply& out) {
    // Longer replies pass, and bytes after the first 180 are not looked at.
    if (size < kRfciReplySize) {
        return Fail("RFCI reply holds " + std::to_string(size) + " bytes, expected 180");
    }
    static constexpr uint32_t kTags[kItemsPerChannel] = {kDataUInt64, kDataUInt32, kDataUInt32, kDataUInt32,
                                                         kDataUInt32};
    for (size_t group = 0; group < kRfChannelCount; ++group) {
        uint64_t values[kItemsPerChannel] = {};
        for (size_t item = 0; item < kItemsPerChannel; ++item) {
            const uint8_t* at = data + group * kGroupSize + item * kItemSize;
            const uint32_t tag = ReadU32LE(at);
            if (tag != kTags[item]) {
                return Fail("RFCI group " + std::to_string(group) + " item " + std::to_string(item + 1) +
                            " has tag " + std::to_string(tag) + ", expected " + std::to_string(kTags[item]));
            }
            values[item] = ReadU64LE(at + 4);
        }
        // Channels are stored group by group, so a failure in a later group leaves the earlier
        // ones already written to out.
        RfChannel& channel = out[group];
        channel.frequency = values[0];
        channel.spread = static_cast<uint32_t>(values[1]);
        channel.value1 = static_cast<uint32_t>(values[2]);
        channel.value2 = static_cast<uint32_t>(values[3]);
        channel.status = static_cast<uint32_t>(values[4]);
    }
    return DecodeResult{true, {}};
}

DecodeResult DecodePpss(const uint8_t* data, size_t size, std::vector<PerformanceState>& out) {
    out.clear();
    size_t offset = 0;
    while (offset < size) {
        PerformanceState state;
        Item item;
        for (size_t field = 0; field < 8; ++field) {
            // Kept because ReadItem advances offset, while the message below must name where the
            // item began.
            const size_t at = offset;
            DecodeResult read = ReadItem(data, size, offset, item);
            if (!read.ok) {
                return Fail("PPSS entry " + std::to_string(out.size()) + ": " + read.error);
            }
            const bool wantText = field == 6;
            // Text is required in field 7 and refused in the others, so a missing or extra item is
            // reported instead of shifting values into the wrong columns.
            if ((item.tag == kDataString) != wantText) {
                return Fail("PPSS entry " + std::to_string(out.size()) + " field " +
                            std::to_string(field + 1) + " at byte " + std::to_string(at) + " has tag " +
                            std::to_string(item.tag));
            }
            if (field < 6) {
                state.fields[field] = item.value;
            } else if (wantText) {
                state.name = item.text;
            } else {
                state.field8 = item.value;
            }
        }
        // An entry is added only once its eight fields are read, so out.size() in the messages
        // above is the zero-based index of the entry being decoded. Complete entries stay in out
        // when a later one fails.
        out.push_back(std::move(state));
    }
    if (out.empty()) {
        return Fail("PPSS reply is empty");
    }
    return DecodeResult{true, {}};
}

std::vector<uint8_t> EncodeRfci(const RfciReply& channels) {
    std::vector<uint8_t> bytes(kRfciReplySize);
    for (size_t group = 0; group < kRfChannelCount; ++group) {
        const RfChannel& c = channels[group];
        const uint64_t values[kItemsPerChannel] = {c.frequency, c.spread, c.value1, c.value2, c.status};
        for (size_t item = 0; item < kItemsPerChannel; ++item) {
            uint8_t* at = bytes.data() + group * kGroupSize + item * kItemSize;
            // Only the tag differs between the items: 32-bit values are also written as eight
            // bytes, with the upper four zero.
            WriteU32LE(at, item == 0 ? kDataUInt64 : kDataUInt32);
            WriteU64LE(at + 4, values[item]);
        }
    }
    return bytes;
}

} // namespace qavo::harness
