#include "host/action_interface.h"

#include <cstddef>

#include "ccb/ccb_string.h"
#include "ccb/lock_hold.h"
#include "mbn/callback_gate.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "device/vendor_service.h"
#include "host/host_event_delivery.h"
#include "host/host_events.h"
#include "host/le_bytes.h"
#include "host/module_globals.h"
#include "host/module_identity.h"
#include "host/opcodes.h"
#include "host/request_events.h"
#include "host/trace.h"
#include "module/detection_timer.h"
#include "module/module_startup.h"
#include "rf/ppss_reply.h"

namespace {

// Twice a command's completion limit: time for a host to answer the last events with requests.
constexpr uint32_t kDestroyFlushMilliseconds = 10000;

bool HasBuffer(const TypedBuffer* record) noexcept {
    return record != nullptr && record->Buffer != nullptr;
}

// The opcode of a get or set: the first four bytes of the opcode record, once both records are there
// (a missing one is traced at `missingLevel`). An opcode record too short to hold an opcode is
// refused, never read past.
StatusCode ReadOpcode(const TypedBuffer* opcodeRecord, const TypedBuffer* data, int32_t missingLevel,
                      uint32_t* opcode) noexcept {
    if (!HasBuffer(data) || !HasBuffer(opcodeRecord)) {
        TraceMessage(missingLevel, L"Input Parameter is NULL\n");
        return QAVO_E_PARAMETER_IS_NULL;
    }
    if (opcodeRecord->BufferSize < qavo::kOpcodeBytes) {
        TraceMessage(1, L"Input parameter size mismatch\n");
        return QAVO_E_REQ_SIZE_TYPE_MISTMATCH;
    }
    *opcode = qavo::LoadLe32(opcodeRecord->Buffer);
    return QAVO_OK;
}

// A device request that failed does not fail the host's request while the modem may still appear:
// the detection timer takes over, and its start status is the answer.
StatusCode FallBackToDetection() noexcept {
    TraceMessage(3, L"ExecuteMBIMCommands failed\n");
    const StatusCode status = CreateDetectionTimer();
    if (status != QAVO_OK) {
        TraceMessage(1, L"CreateDetectionTimer failed with status %s (%d)\n", StatusCodeNameW(status),
                     static_cast<int32_t>(status));
    }
    return status;
}

// A refusal of the host's own records (a reply buffer too small, a value too short) is the host's to
// see: answering it with the timer's QAVO_OK would report a failure as success, lose the size the host
// must retry with, and start a detection cycle for a modem that is there.
bool IsHostRecordRefusal(StatusCode status) noexcept {
    return status == QAVO_E_NEED_LARGER_BUFFER || status == QAVO_E_REQ_SIZE_TYPE_MISTMATCH;
}

StatusCode DeviceRequestOrDetection(uint32_t action, uint32_t opcode, TypedBuffer* request,
                                    TypedBuffer* response) noexcept {
    const StatusCode status = ExecuteDeviceRequest(action, opcode, ThermalCommandId, request, response);
    if (status == QAVO_OK || IsHostRecordRefusal(status))
        return status;
    return FallBackToDetection();
}

// The handle a refused second ActionCreate hands out: ActionDestroy with it leaves the running
// instance alone. The running instance's own handle is null, as the host has always received it.
char s_RefusedInstance = 0;

StatusCode Create(ActionInterfaceRecord* record, void** handleSlot) {
    if (record == nullptr || handleSlot == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;

    const uint32_t type = record->InterfaceType;
    const uint16_t size = record->InterfaceSize;
    const uint16_t version = record->InterfaceVersion;
    if (type != qavo::kInterfaceType || size < qavo::kInterfaceSize || version != qavo::kInterfaceVersion) {
        TraceMessage(1, L"Interface not supported: Type = %d, size = %d, ver = %d; Req %d:%d:%d", type, size,
                     version, qavo::kInterfaceType, qavo::kInterfaceSize, qavo::kInterfaceVersion);
        return QAVO_E_NOT_SUPPORTED;
    }
    // One instance per loaded module: a second create, before the first is destroyed, must not take
    // over the running instance's host functions and verbosity, so it is refused before anything of
    // its record is taken. Its caller still reads why in its own log.
    if (ModuleIsStarted()) {
        *handleSlot = &s_RefusedInstance;
        TraceMessageTo(record->WriteLog, static_cast<int32_t>(record->TraceLevel), 1,
                       L"\nInitialization failed.\n");
        return QAVO_E_UNSPECIFIED;
    }

    g_TraceVerbosity = static_cast<int32_t>(record->TraceLevel);
    g_HostWriteLog = record->WriteLog;
    g_HostSendEvent = record->SendEvent;
    g_HostRegisterEvent = record->RegisterEvent;
    *handleSlot = nullptr;
    TraceMessage(3, L"%S v2IfacePtr [0%p]\n", "ActionCreate", static_cast<const void*>(record));

    try {
        StartHostEventDelivery();
        if (!ModuleStartup()) {
            // Nothing of the failed instance runs on: its requests find no device and raise nothing.
            StopHostEventDelivery();
            TraceMessage(1, L"\nInitialization failed.\n");
            return QAVO_E_UNSPECIFIED;
        }
        RegisterQavoEvent(qavo::kActionType, QAVO_EVENT_LOG_VERBOSITY_CHANGED);
    } catch (...) {
        StopHostEventDelivery();
        return QAVO_E_UNSPECIFIED;
    }
    return QAVO_OK;
}

StatusCode Get(void* hostContext, TypedBuffer* opcodeRecord, TypedBuffer* request, TypedBuffer* response) {
    g_HostContext = hostContext;
    uint32_t opcode = 0;
    const StatusCode read = ReadOpcode(opcodeRecord, response, 4, &opcode);
    if (read != QAVO_OK)
        return read;
    TraceMessage(3, L"%S opcode:%d\n", "ActionExecuteGet", opcode);
    TraceMessage(3, L"Opcode : %d\n", opcode);

    switch (opcode) {
    case QAVO_OPCODE_RFCI:
        // The stored channels need no modem: a failure here is the reply's, not a missing modem's.
        return ExecuteDeviceRequest(QAVO_ACTION_GET, opcode, ActFreqInfoCommandId, request, response);
    case QAVO_OPCODE_TMP:
    case QAVO_OPCODE_PPPS:
        return DeviceRequestOrDetection(QAVO_ACTION_GET, opcode, request, response);
    case QAVO_OPCODE_PPSS: {
        const StatusCode status = ActionGetPpss(response);
        if (status != QAVO_OK) {
            TraceMessage(1, L"ActionGetPpss failed with status %s (%d)\n", StatusCodeNameW(status),
                         static_cast<int32_t>(status));
        }
        return status;
    }
    default:
        TraceMessage(2, L"Invalid Opcode returning 0\n");
        if (response->BufferSize >= sizeof(uint32_t)) {
            for (size_t i = 0; i < sizeof(uint32_t); ++i)
                response->Buffer[i] = 0;
        }
        return QAVO_E_NOT_IMPLEMENTED;
    }
}

StatusCode Set(void* hostContext, TypedBuffer* opcodeRecord, TypedBuffer* request) {
    g_HostContext = hostContext;
    uint32_t opcode = 0;
    const StatusCode read = ReadOpcode(opcodeRecord, request, 1, &opcode);
    if (read != QAVO_OK)
        return read;
    TraceMessage(3, L"Opcode : %d Param : %d\n", opcode, 0);
    TraceMessage(3, L"%S opcode:%d Param : %d\n", "ActionExecuteSet", opcode, 0);

    switch (opcode) {
    case QAVO_OPCODE_PAT0:
    case QAVO_OPCODE_PAT1:
    case QAVO_OPCODE_SPPC:
        return DeviceRequestOrDetection(QAVO_ACTION_SET, opcode, request, nullptr);
    default:
        TraceMessage(2, L"Invalid Opcode returning 0\n");
        return QAVO_E_NOT_IMPLEMENTED;
    }
}

} // namespace

extern "C" {

StatusCode GetActionInterface(ActionInterfaceRecord* record) {
    if (record == nullptr) {
        TraceMessage(1, L"v2IfacePtr is NULL\n");
        return QAVO_E_PARAMETER_IS_NULL;
    }
    if (record->InterfaceType != qavo::kInterfaceType || record->InterfaceSize < qavo::kInterfaceSize) {
        TraceMessage(1, L"Unsupported interface specified\n");
        return QAVO_E_NOT_SUPPORTED;
    }
    TraceMessage(3, L"%s %S[%S]\n", L"qavo_uf_action_iface -->", qavo::kModuleName, "GetActionInterface");
    TraceMessage(4, L"%S actInterface [0x%p]\n", "GetActionInterface", static_cast<const void*>(record));

    record->InterfaceSize = qavo::kInterfaceSize;
    record->InterfaceVersion = qavo::kInterfaceVersion;
    record->ActionType = qavo::kActionType;
    record->ActionAttribute = qavo::kActionAttribute;
    qavo_ccb_strcpy(record->Name, qavo::kModuleName, sizeof record->Name);
    qavo_ccb_strcpy(record->Description, qavo::kModuleDescription, sizeof record->Description);
    record->Create = &ActionCreate;
    record->Destroy = &ActionDestroy;
    record->ExecuteGet = &ActionExecuteGet;
    record->ExecuteSet = &ActionExecuteSet;
    record->ReceiveEvent = &ActionReceiveEvent;
    return QAVO_OK;
}

StatusCode ActionCreate(ActionInterfaceRecord* record, void** handleSlot) {
    try {
        return Create(record, handleSlot);
    } catch (...) {
        return QAVO_E_UNSPECIFIED;
    }
}

StatusCode ActionDestroy(void* handle) {
    if (handle == &s_RefusedInstance)
        return QAVO_E_INVALID_HANDLE;
    UnregisterQavoEvent(qavo::kActionType, QAVO_EVENT_LOG_VERBOSITY_CHANGED);
    // Events raised before the host let the action go still reach it: a request's event is delivered
    // just after the request returns, and a host may destroy the action right then. Within a limit: a
    // host that has let thousands pile up, answering some with requests, would otherwise wait for all
    // of them; what the limit leaves is dropped as undeliverable.
    (void)FlushHostEvents(kDestroyFlushMilliseconds);
    g_HostWriteLog = nullptr;
    g_HostSendEvent = nullptr;
    g_HostRegisterEvent = nullptr;
    try {
        // First the host's own calls in progress (they may make requests), then what may still raise
        // events; those find no host any more.
        StopHostEventDelivery();
        StopDetectionTimer();
        ModuleShutdown();
        // The platform may still be inside a sink method, or call one late: none reaches the host
        // once this returns.
        DrainModuleCallbacks();
    } catch (...) {
        // Nothing can be reported any more, and the host must not see an exception.
    }
    return QAVO_OK;
}

StatusCode ActionExecuteGet(void* unused1, void* hostContext, void* unused3, TypedBuffer* opcode, void* host5,
                            void* host6, void* host7, void* host8, TypedBuffer* request,
                            TypedBuffer* response) {
    (void)unused1, (void)unused3, (void)host5, (void)host6, (void)host7, (void)host8;
    try {
        return Get(hostContext, opcode, request, response);
    } catch (...) {
        return QAVO_E_UNSPECIFIED;
    }
}

StatusCode ActionExecuteSet(void* unused1, void* hostContext, void* unused3, TypedBuffer* opcode, void* host5,
                            void* host6, void* host7, void* host8, TypedBuffer* request) {
    (void)unused1, (void)unused3, (void)host5, (void)host6, (void)host7, (void)host8;
    try {
        return Set(hostContext, opcode, request);
    } catch (...) {
        return QAVO_E_UNSPECIFIED;
    }
}

StatusCode ActionReceiveEvent(void* unused1, void* unused2, uint32_t eventType, uint16_t domainId,
                              TypedBuffer* eventData) {
    (void)unused1, (void)unused2, (void)domainId;
    if (eventType != QAVO_EVENT_LOG_VERBOSITY_CHANGED)
        return QAVO_OK;
    if (!HasBuffer(eventData))
        return QAVO_E_PARAMETER_IS_NULL;
    if (eventData->BufferSize < sizeof(uint32_t))
        return QAVO_E_PARAMETER_IS_OUT_OF_BOUNDS;
    const uint32_t verbosity = qavo::LoadLe32(eventData->Buffer);
    g_TraceVerbosity = static_cast<int32_t>(verbosity);
    TraceMessage(3, L"Trace verbosity changed to %d\n", verbosity);
    return QAVO_OK;
}

} // extern "C"

StatusCode ExecuteDeviceRequest(uint32_t action, uint32_t opcode, uint32_t commandId, TypedBuffer* request,
                                TypedBuffer* response) noexcept {
    // What the request raises while it holds the lock reaches the host after it is released, before
    // the request returns.
    RequestEvents events;
    StatusCode status = QAVO_E_UNSPECIFIED;
    try {
        const qavo::LockHold hold(&g_WwanDeviceLock);
        // Start-up and shutdown never run beside a request, so under the lock the device stays put.
        CMbimDeviceInterface* const device = g_WwanDevice;
        if (device == nullptr) {
            TraceMessage(1, L"\n g_WwanDevice is NULL.\n");
            return QAVO_E_UNSPECIFIED;
        }
        status = device->ExecuteMBIMCommands(action, opcode, commandId, request, response);
    } catch (...) {
        status = QAVO_E_UNSPECIFIED;
    }
    events.AwaitDelivery();
    return status;
}
