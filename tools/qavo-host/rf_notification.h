// The modem's ACT frequency info notification as the harness injects it: a 12-byte header
// (element count 1, two unused words) followed by one 24-byte record per channel.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tools/qavo-host/reply_decoder.h"

namespace qavo::harness {

inline constexpr uint32_t kActFreqInfoEventId = 0x2000010;
inline constexpr uint32_t kThermalEventId = 0x2000100;
inline constexpr size_t kActHeaderSize = 12;
inline constexpr size_t kRfChannelRecordSize = 24;

// Header plus one record per channel given (up to three make the full 84-byte payload).
std::vector<uint8_t> EncodeActFreqInfo(const std::vector<RfChannel>& channels);

// Parses "FREQ[:SPREAD[:VALUE1[:VALUE2[:STATUS]]]]", decimal or 0x-hex; missing parts are 0.
bool ParseRfChannel(const std::string& text, RfChannel& out, std::string& error);

// Parses hex bytes, with or without spaces, ':' or '-' between them ("0100AB", "01 00 ab").
bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out, std::string& error);

// Parses an unsigned or negative integer, decimal or 0x-hex, whole string.
bool ParseInteger(const std::string& text, int64_t& out);

} // namespace qavo::harness
