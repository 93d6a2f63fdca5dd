// The interface record through which the host and the module introduce themselves: the host passes it
// to GetActionInterface, which fills in who the module is and its five entry points, and then to
// ActionCreate, which takes over the host's verbosity and functions. Byte-packed, little-endian, 222
// bytes; the host owns it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/module_globals.h"
#include "host/records.h"
#include "host/status_codes.h"

// The entry points as the host calls them. Arguments the module does not use are pointer-sized
// host values; only their positions matter.
typedef StatusCode (*QavoActionCreateFn)(struct ActionInterfaceRecord* record, void** handleSlot);
typedef StatusCode (*QavoActionDestroyFn)(void* handle);
typedef StatusCode (*QavoActionExecuteGetFn)(void* unused1, void* hostContext, void* unused3,
                                             TypedBuffer* opcode, void* host5, void* host6, void* host7,
                                             void* host8, TypedBuffer* request, TypedBuffer* response);
typedef StatusCode (*QavoActionExecuteSetFn)(void* unused1, void* hostContext, void* unused3,
                                             TypedBuffer* opcode, void* host5, void* host6, void* host7,
                                             void* host8, TypedBuffer* request);
typedef StatusCode (*QavoActionReceiveEventFn)(void* unused1, void* unused2, uint32_t eventType,
                                               uint16_t domainId, TypedBuffer* eventData);

namespace qavo {

inline constexpr uint32_t kInterfaceType = 2;
inline constexpr uint16_t kInterfaceVersion = 2;
inline constexpr uint16_t kInterfaceSize = 222;
inline constexpr uint16_t kActionAttribute = 2;
inline constexpr size_t kRecordTextChars = 64;

} // namespace qavo

#pragma pack(push, 1)

struct ActionInterfaceRecord {
    uint32_t InterfaceType;    // host: must be 2
    uint16_t InterfaceVersion; // module writes 2; ActionCreate requires 2
    uint16_t InterfaceSize;    // host: at least 222; module writes 222
    uint32_t ActionType;       // module: 50
    uint8_t HostReserved12[4]; // the host's; never read or written here
    char Name[qavo::kRecordTextChars];
    char Description[qavo::kRecordTextChars];
    uint16_t ActionAttribute; // module: 2
    QavoActionCreateFn Create;
    QavoActionDestroyFn Destroy;
    QavoActionExecuteGetFn ExecuteGet;
    QavoActionExecuteSetFn ExecuteSet;
    QavoActionReceiveEventFn ReceiveEvent;
    QavoSendEventFn SendEvent;         // host; may be null
    uint32_t TraceLevel;               // host's verbosity
    QavoWriteLogFn WriteLog;           // host; may be null
    QavoRegisterEventFn RegisterEvent; // host; may be null
    uint8_t HostReserved214[8];        // the host's; never read or written here
};

#pragma pack(pop)

static_assert(offsetof(ActionInterfaceRecord, InterfaceType) == 0, "ActionInterfaceRecord.InterfaceType");
static_assert(offsetof(ActionInterfaceRecord, InterfaceVersion) == 4,
              "ActionInterfaceRecord.InterfaceVersion");
static_assert(offsetof(ActionInterfaceRecord, InterfaceSize) == 6, "ActionInterfaceRecord.InterfaceSize");
static_assert(offsetof(ActionInterfaceRecord, ActionType) == 8, "ActionInterfaceRecord.ActionType");
static_assert(offsetof(ActionInterfaceRecord, HostReserved12) == 12, "ActionInterfaceRecord bytes 12-15");
static_assert(offsetof(ActionInterfaceRecord, Name) == 16, "ActionInterfaceRecord.Name");
static_assert(offsetof(ActionInterfaceRecord, Description) == 80, "ActionInterfaceRecord.Description");
static_assert(offsetof(ActionInterfaceRecord, ActionAttribute) == 144,
              "ActionInterfaceRecord.ActionAttribute");
static_assert(offsetof(ActionInterfaceRecord, Create) == 146, "ActionInterfaceRecord.Create");
static_assert(offsetof(ActionInterfaceRecord, Destroy) == 154, "ActionInterfaceRecord.Destroy");
static_assert(offsetof(ActionInterfaceRecord, ExecuteGet) == 162, "ActionInterfaceRecord.ExecuteGet");
static_assert(offsetof(ActionInterfaceRecord, ExecuteSet) == 170, "ActionInterfaceRecord.ExecuteSet");
static_assert(offsetof(ActionInterfaceRecord, ReceiveEvent) == 178, "ActionInterfaceRecord.ReceiveEvent");
static_assert(offsetof(ActionInterfaceRecord, SendEvent) == 186, "ActionInterfaceRecord.SendEvent");
static_assert(offsetof(ActionInterfaceRecord, TraceLevel) == 194, "ActionInterfaceRecord.TraceLevel");
static_assert(offsetof(ActionInterfaceRecord, WriteLog) == 198, "ActionInterfaceRecord.WriteLog");
static_assert(offsetof(ActionInterfaceRecord, RegisterEvent) == 206, "ActionInterfaceRecord.RegisterEvent");
static_assert(offsetof(ActionInterfaceRecord, HostReserved214) == 214, "ActionInterfaceRecord bytes 214-221");
static_assert(sizeof(ActionInterfaceRecord) == qavo::kInterfaceSize, "ActionInterfaceRecord is 222 bytes");
