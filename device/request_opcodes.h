// The host opcodes the device serves: four ASCII characters in memory order, read as one
// little-endian 32-bit value ("_TMP" is 0x504D545F).
#pragma once

#include <cstdint>

inline constexpr uint32_t kOpcodeTmp = 0x504D545F;  // "_TMP"
inline constexpr uint32_t kOpcodePpps = 0x53505050; // "PPPS"
inline constexpr uint32_t kOpcodeRfci = 0x49434652; // "RFCI"
inline constexpr uint32_t kOpcodePat0 = 0x30544150; // "PAT0"
inline constexpr uint32_t kOpcodePat1 = 0x31544150; // "PAT1"
inline constexpr uint32_t kOpcodeSppc = 0x43505053; // "SPPC"

// ExecuteMBIMCommands actions.
inline constexpr uint32_t kActionGet = 1;
inline constexpr uint32_t kActionSet = 2;
