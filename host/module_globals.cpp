/*
 * Defines the host state, constant-initialized so that even early static constructors read valid
 * values.
 */
#include "host/module_globals.h"

std::atomic<int32_t> g_TraceVerbosity{1};
std::atomic<void*> g_HostContext{nullptr};
std::atomic<QavoWriteLogFn> g_HostWriteLog{nullptr};
std::atomic<QavoSendEventFn> g_HostSendEvent{nullptr};
std::atomic<QavoRegisterEventFn> g_HostRegisterEvent{nullptr};
