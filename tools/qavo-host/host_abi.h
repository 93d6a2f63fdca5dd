// The binary contract between the framework and an action module, as the host sees it: the byte-packed
// records, the entry points' and host functions' signatures, the opcodes and data types.
// Written from the host's side on purpose: the harness must not share the module's own declarations,
// or a layout fault in one would be hidden by the same fault in the other.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qavo::harness {

// The records below contain raw pointers, so their offsets hold only where a pointer takes 8
// bytes.
static_assert(sizeof(void*) == 8, "the action interface is defined for 64-bit hosts");

using StatusCode = int32_t;
using EventType = uint32_t;

inline constexpr StatusCode kQavoOk = 0;
inline constexpr StatusCode kQavoNotImplemented = 1000;
inline constexpr StatusCode kQavoNeedLargerBuffer = 1300;

inline constexpr uint32_t kInterfaceType = 2;
inline constexpr uint16_t kInterfaceVersion = 2;
// Must equal the packed size of ActionInterfaceRecord, which an assertion below enforces.
inline constexpr uint16_t kInterfaceRecordSize = 222;
// The low byte comes first in memory: 12356 is 0x3044, stored as 0x44 'D' and then 0x30 '0'.
inline constexpr uint16_t kDomainId = 12356; // "D0" in memory order
inline constexpr EventType kEventLogVerbosityChanged = 34;

// DataType values the contract uses.
inline constexpr uint32_t kDataUInt32 = 3;
inline constexpr uint32_t kDataUInt64 = 4;
inline constexpr uint32_t kDataBlock = 7;
inline constexpr uint32_t kDataString = 8;
inline constexpr uint32_t kDataTable = 32;

#pragma pack(push, 1)

// Packing puts Buffer at offset 4 and makes the record 20 bytes long; with natural alignment it
// would start at 8 and the record would grow to 24. BufferSize is the capacity and DataSize the
// part in use, and a reader must stay within the capacity whatever DataSize says.
struct TypedBuffer {
    uint32_t Type;
    void* Buffer;
    uint32_t BufferSize;
    uint32_t DataSize;
};

// Declared ahead because the function types take a pointer to the record, while the record in turn
// holds pointers of those types.
struct ActionInterfaceRecord;

extern "C" {
using GetActionInterfaceFn = StatusCode (*)(ActionInterfaceRecord* record);
using ActionCreateFn = StatusCode (*)(ActionInterfaceRecord* record, void** handleSlot);
using ActionDestroyFn = StatusCode (*)(void* handle);
using ActionExecuteGetFn = StatusCode (*)(void* handle, void* context, void* reserved3, TypedBuffer* opcode,
                                          void* reserved5, void* reserved6, void* reserved7, void* reserved8,
                                          TypedBuffer* request, TypedBuffer* response);
using ActionExecuteSetFn = StatusCode (*)(void* handle, void* context, void* reserved3, TypedBuffer* opcode,
                                          void* reserved5, void* reserved6, void* reserved7, void* reserved8,
                                          TypedBuffer* request);
using ActionReceiveEventFn = StatusCode (*)(void* handle, void* reserved2, EventType event, uint16_t domain,
                                            TypedBuffer* data);
using HostSendEventFn = StatusCode (*)(void* context, EventType event, uint16_t domain, TypedBuffer* data);
using HostWriteLogFn = StatusCode (*)(TypedBuffer* message, uint32_t level);
using HostRegisterEventFn = StatusCode (*)(uint32_t actionType, EventType event, uint8_t registerFlag);
}

// One record carries both directions of the contract: the module's entry points and the functions
// the host offers to it. Field order and widths are the binary layout itself, so a field cannot be
// moved, widened or inserted without breaking modules built against it.
struct ActionInterfaceRecord {
    uint32_t InterfaceType;
    uint16_t InterfaceVersion;
    uint16_t InterfaceSize;
    uint32_t ActionType;
    // The number in the name is the byte offset of the field, here 12; HostReserved214 follows the
    // same pattern.
    uint8_t HostReserved12[4];
    char Name[64];
    char Description[64];
    // These two bytes at offset 144 put Create at 146, so the pointers that follow are not on
    // 8-byte boundaries. Only the packing makes the declared layout match.
    uint16_t ActionAttribute;
    // Five module entry points in a row, 8 bytes each, filling offsets 146 to 185.
    ActionCreateFn Create;
    ActionDestroyFn Destroy;
    ActionExecuteGetFn ExecuteGet;
    ActionExecuteSetFn ExecuteSet;
    ActionReceiveEventFn ReceiveEvent;
    // The functions the module calls back into the host. TraceLevel sits among them and takes only
    // 4 bytes, which is why WriteLog starts at 198 and not at 202.
    HostSendEventFn SendEvent;
    uint32_t TraceLevel;
    HostWriteLogFn WriteLog;
    HostRegisterEventFn RegisterEvent;
    // Brings the record to its full length: 214 + 8 = 222.
    uint8_t HostReserved214[8];
};

#pragma pack(pop)

// Size and offsets are both pinned, because swapping two fields of equal width would leave the
// size unchanged.
static_assert(sizeof(TypedBuffer) == 20, "TypedBuffer is 20 bytes");
static_assert(offsetof(TypedBuffer, Type) == 0 && offsetof(TypedBuffer, Buffer) == 4 &&
                  offsetof(TypedBuffer, BufferSize) == 12 && offsetof(TypedBuffer, DataSize) == 16,
              "TypedBuffer field offsets");

// Every field is checked on its own, so a layout mistake stops the build and names the first field
// that moved.
static_assert(sizeof(ActionInterfaceRecord) == kInterfaceRecordSize, "ActionInterfaceRecord is 222 bytes");
static_assert(offsetof(ActionInterfaceRecord, InterfaceType) == 0, "InterfaceType");
static_assert(offsetof(ActionInterfaceRecord, InterfaceVersion) == 4, "InterfaceVersion");
static_assert(offsetof(ActionInterfaceRecord, InterfaceSize) == 6, "InterfaceSize");
static_assert(offsetof(ActionInterfaceRecord, ActionType) == 8, "ActionType");
static_assert(offsetof(ActionInterfaceRecord, HostReserved12) == 12, "host bytes 12-15");
static_assert(offsetof(ActionInterfaceRecord, Name) == 16, "Name");
static_assert(offsetof(ActionInterfaceRecord, Description) == 80, "Description");
static_assert(offsetof(ActionInterfaceRecord, ActionAttribute) == 144, "ActionAttribute");
static_assert(offsetof(ActionInterfaceRecord, Create) == 146, "Create");
static_assert(offsetof(ActionInterfaceRecord, Destroy) == 154, "Destroy");
static_assert(offsetof(ActionInterfaceRecord, ExecuteGet) == 162, "ExecuteGet");
static_assert(offsetof(ActionInterfaceRecord, ExecuteSet) == 170, "ExecuteSet");
static_assert(offsetof(ActionInterfaceRecord, ReceiveEvent) == 178, "ReceiveEvent");
static_assert(offsetof(ActionInterfaceRecord, SendEvent) == 186, "SendEvent");
static_assert(offsetof(ActionInterfaceRecord, TraceLevel) == 194, "TraceLevel");
static_assert(offsetof(ActionInterfaceRecord, WriteLog) == 198, "WriteLog");
static_assert(offsetof(ActionInterfaceRecord, RegisterEvent) == 206, "RegisterEvent");
static_assert(offsetof(ActionInterfaceRecord, HostReserved214) == 214, "host bytes 214-221");

// An opcode is four ASCII characters in memory order, read as one little-endian 32-bit value.
constexpr uint32_t OpcodeValue(const char (&text)[5]) {
    // The parameter type admits only four characters and the terminating NUL. Each character
    // passes through uint8_t first, since a negative char would otherwise spread its sign over the
    // higher bytes. For "SPPC", 'S' (0x53) lands in the lowest byte and 'C' (0x43) in the highest,
    // giving 0x43505053.
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

static_assert(OpcodeValue("_TMP") == 0x504D545F, "opcode byte order");
static_assert(OpcodeValue("SPPC") == 0x43505053, "opcode byte order");

} // namespace qavo::harness
