// The module's face to the host: the one exported function and the five entry points it hands out.
//
// GetActionInterface is the only symbol the library exports (C linkage, by name). The others reach
// the host only through the ActionInterfaceRecord, and ExecuteDeviceRequest is internal. Nothing
// throws out of any of them; every one answers with a StatusCode.
#pragma once

#include <cstdint>

#include "host/action_interface_record.h"
#include "host/records.h"
#include "host/status_codes.h"

#if defined(_WIN32)
// Exported through the module's .def file; nothing to mark here.
#define QAVO_ACTION_EXPORT
#else
#define QAVO_ACTION_EXPORT __attribute__((visibility("default")))
#endif

extern "C" {

// Checks the record's type and size, then fills in the module's identity and entry points. Starts
// nothing and leaves the host's fields alone.
QAVO_ACTION_EXPORT StatusCode GetActionInterface(ActionInterfaceRecord* record);

// Takes over the host's verbosity and functions, starts the module and registers for verbosity
// changes. The handle slot receives null: the module has one global instance.
StatusCode ActionCreate(ActionInterfaceRecord* record, void** handleSlot);

// Unregisters, forgets the host's functions (nothing reaches the host afterwards), stops the detection
// timer, waiting for a running poll, and shuts the module down. Always QAVO_OK.
StatusCode ActionDestroy(void* handle);

// A get of "_TMP", "PPPS", "RFCI" or "PPSS". Argument 2 is the host's context handle, 4 the opcode
// record, 9 the request data (may be null), 10 the response.
StatusCode ActionExecuteGet(void* unused1, void* hostContext, void* unused3, TypedBuffer* opcode, void* host5,
                            void* host6, void* host7, void* host8, TypedBuffer* request,
                            TypedBuffer* response);

// A set of "PAT0", "PAT1" or "SPPC"; argument 9 holds the value to set.
StatusCode ActionExecuteSet(void* unused1, void* hostContext, void* unused3, TypedBuffer* opcode, void* host5,
                            void* host6, void* host7, void* host8, TypedBuffer* request);

// Takes QAVO_EVENT_LOG_VERBOSITY_CHANGED; every other event is accepted and ignored.
StatusCode ActionReceiveEvent(void* unused1, void* unused2, uint32_t eventType, uint16_t domainId,
                              TypedBuffer* eventData);

} // extern "C"

// One device request under g_WwanDeviceLock: action 1 get, 2 set; commandId is the probe used when
// the device is not configured. QAVO_E_UNSPECIFIED when no device object exists, otherwise the status
// of ExecuteMBIMCommands.
StatusCode ExecuteDeviceRequest(uint32_t action, uint32_t opcode, uint32_t commandId, TypedBuffer* request,
                                TypedBuffer* response) noexcept;
