// Module-wide state taken from the host: its trace verbosity, its three functions and the latest
// context handle. All are zero or null at load except g_TraceVerbosity (1).
//
// They are read on any thread (trace calls, event sends from platform and timer threads) while host
// threads change them, so each is an atomic: every access is one load or one store, and relaxed order
// is enough because none of them publishes other data. Plain `=` and implicit reads work too.
#pragma once

#include <atomic>
#include <cstdint>

#include "host/records.h"
#include "host/status_codes.h"

// The host's functions, C linkage, each returning a 32-bit StatusCode.
// SendEvent (context handle, event type, domain identifier, event data or null).
typedef StatusCode (*QavoSendEventFn)(void* context, uint32_t eventType, uint16_t domainId,
                                      TypedBuffer* eventData);
// WriteLog (message record, level 1 to 4). The module ignores the result.
typedef StatusCode (*QavoWriteLogFn)(TypedBuffer* message, uint32_t level);
// RegisterEvent (action type, event type, flag: 1 register, 0 unregister).
typedef StatusCode (*QavoRegisterEventFn)(uint32_t actionType, uint32_t eventType, uint8_t registerFlag);

// Trace lines at or below this level reach the host; compared as signed, so a negative value
// suppresses every line. 1 at load; set by ActionCreate and by QAVO_EVENT_LOG_VERBOSITY_CHANGED.
extern std::atomic<int32_t> g_TraceVerbosity;
// The host's context handle from the most recent get or set call; null until the first.
extern std::atomic<void*> g_HostContext;
// Recorded by ActionCreate, cleared by ActionDestroy; null means "not available".
extern std::atomic<QavoWriteLogFn> g_HostWriteLog;
extern std::atomic<QavoSendEventFn> g_HostSendEvent;
extern std::atomic<QavoRegisterEventFn> g_HostRegisterEvent;

static_assert(std::atomic<int32_t>::is_always_lock_free && std::atomic<void*>::is_always_lock_free,
              "module-wide variables are single lock-free words");
