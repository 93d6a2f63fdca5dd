// Turns the module's reply bytes into values a person can read: the scalar replies, the three RF
// channel groups of "RFCI" and the performance-state entries of "PPSS". Every read is bounds-checked:
// a malformed reply is reported, never read past.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qavo::harness {

uint32_t ReadU32LE(const uint8_t* bytes);
uint64_t ReadU64LE(const uint8_t* bytes);
void WriteU32LE(uint8_t* bytes, uint32_t value);
void WriteU64LE(uint8_t* bytes, uint64_t value);

// One RF channel as the module reports it: five items, tagged 4, 3, 3, 3, 3.
struct RfChannel {
    uint64_t frequency = 0;
    uint32_t spread = 0;
    uint32_t value1 = 0;
    uint32_t value2 = 0;
    uint32_t status = 0;
    bool operator==(const RfChannel& other) const;
};

inline constexpr size_t kRfciReplySize = 180;
inline constexpr size_t kRfChannelCount = 3;

using RfciReply = std::array<RfChannel, kRfChannelCount>;

// One performance state: fields 1 to 6 and 8 numeric, field 7 its name.
struct PerformanceState {
    std::array<uint64_t, 6> fields{};
    std::string name;
    uint64_t field8 = 0;
};

// The eight columns of a performance state by name, in reply order; "name" (field 7) is the text.
inline constexpr const char* kPpssFieldNames[8] = {"performance", "power",           "latency", "linear",
                                                   "control",     "raw_performance", "name",    "reserved"};

// A numeric column by its name or as "field1" to "field8" (not 7); false for anything else.
bool PpssField(const PerformanceState& state, const std::string& field, uint64_t& value);

struct DecodeResult {
    bool ok = false;
    std::string error; // set when !ok
};

DecodeResult DecodeRfci(const uint8_t* data, size_t size, RfciReply& out);
DecodeResult DecodePpss(const uint8_t* data, size_t size, std::vector<PerformanceState>& out);

// The reply the module should give for these channels; lets tests and `expect` compare whole replies.
std::vector<uint8_t> EncodeRfci(const RfciReply& channels);

} // namespace qavo::harness
