// The host's request opcodes: four ASCII characters in memory order, read as one little-endian
// unsigned 32-bit value from the start of the opcode record's Buffer ("_TMP" is 0x504D545F).
#pragma once

#include <cstdint>

#include "host/le_bytes.h"

namespace qavo {

// The opcode record must hold at least this many bytes.
inline constexpr uint32_t kOpcodeBytes = 4;

constexpr uint32_t OpcodeValue(const char (&text)[5]) {
    return static_cast<uint32_t>(LoadLe(text, kOpcodeBytes));
}

} // namespace qavo

// Gets.
inline constexpr uint32_t QAVO_OPCODE_TMP = qavo::OpcodeValue("_TMP");  // modem temperature
inline constexpr uint32_t QAVO_OPCODE_PPPS = qavo::OpcodeValue("PPPS"); // current radio state
inline constexpr uint32_t QAVO_OPCODE_RFCI = qavo::OpcodeValue("RFCI"); // RF channel information
inline constexpr uint32_t QAVO_OPCODE_PPSS = qavo::OpcodeValue("PPSS"); // table of performance states
// Sets.
inline constexpr uint32_t QAVO_OPCODE_PAT0 = qavo::OpcodeValue("PAT0"); // auxiliary threshold 0
inline constexpr uint32_t QAVO_OPCODE_PAT1 = qavo::OpcodeValue("PAT1"); // auxiliary threshold 1
inline constexpr uint32_t QAVO_OPCODE_SPPC = qavo::OpcodeValue("SPPC"); // select performance state

static_assert(QAVO_OPCODE_TMP == 0x504D545F, "\"_TMP\"");
static_assert(QAVO_OPCODE_PPPS == 0x53505050, "\"PPPS\"");
static_assert(QAVO_OPCODE_RFCI == 0x49434652, "\"RFCI\"");
static_assert(QAVO_OPCODE_PPSS == 0x53535050, "\"PPSS\"");
static_assert(QAVO_OPCODE_PAT0 == 0x30544150, "\"PAT0\"");
static_assert(QAVO_OPCODE_PAT1 == 0x31544150, "\"PAT1\"");
static_assert(QAVO_OPCODE_SPPC == 0x43505053, "\"SPPC\"");

// Device actions of ExecuteMBIMCommands.
inline constexpr uint32_t QAVO_ACTION_GET = 1;
inline constexpr uint32_t QAVO_ACTION_SET = 2;
