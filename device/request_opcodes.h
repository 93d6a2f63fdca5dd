// The host opcodes and actions the device's dispatcher serves, under the dispatcher's short names; the
// values are the host's (host/opcodes.h).
#pragma once

#include <cstdint>

#include "host/opcodes.h"

inline constexpr uint32_t kOpcodeTmp = QAVO_OPCODE_TMP;
inline constexpr uint32_t kOpcodePpps = QAVO_OPCODE_PPPS;
inline constexpr uint32_t kOpcodeRfci = QAVO_OPCODE_RFCI;
inline constexpr uint32_t kOpcodePat0 = QAVO_OPCODE_PAT0;
inline constexpr uint32_t kOpcodePat1 = QAVO_OPCODE_PAT1;
inline constexpr uint32_t kOpcodeSppc = QAVO_OPCODE_SPPC;

inline constexpr uint32_t kActionGet = QAVO_ACTION_GET;
inline constexpr uint32_t kActionSet = QAVO_ACTION_SET;
