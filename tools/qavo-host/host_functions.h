// The three functions the host hands the module in the interface record: SendEvent, WriteLog and
// RegisterEvent. They only record and print; they never call back into the module, because the
// module may send an event while it holds its device lock.
#pragma once

#include "tools/qavo-host/host_abi.h"
#include "tools/qavo-host/host_inbox.h"
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

// Where the host functions deliver. The module has one instance per process, so one target suffices.
// Attach before ActionCreate; detach only after ActionDestroy and after the module is unloaded.
void AttachHostFunctions(Timeline* timeline, HostInbox* inbox);
void DetachHostFunctions();

// The context handle the host passes with every get and set; events must carry it back.
void* HostContextHandle();

extern "C" {
StatusCode HostSendEvent(void* context, EventType event, uint16_t domain, TypedBuffer* data);
StatusCode HostWriteLog(TypedBuffer* message, uint32_t level);
StatusCode HostRegisterEvent(uint32_t actionType, EventType event, uint8_t registerFlag);
}

// A trace line as the timeline shows it: line ends and surrounding blanks removed.
std::string TidyTraceLine(const std::string& text);

} // namespace qavo::harness
