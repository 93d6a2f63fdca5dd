#include "host/host_events.h"

#include "host/host_event.h"
#include "host/host_event_delivery.h"
#include "host/module_globals.h"
#include "host/module_identity.h"
#include "host/request_events.h"
#include "host/trace.h"

namespace {

StatusCode CallRegister(uint32_t actionType, uint32_t eventType, uint8_t flag) noexcept {
    // Loaded once into a local, so the pointer tested is the pointer called even if another thread
    // clears the global in between.
    const QavoRegisterEventFn registerEvent = g_HostRegisterEvent.load();
    if (registerEvent == nullptr) {
        TraceMessage(1,
                     flag ? L"Event registration function pointer not initialized"
                          : L"Trying to unregister but event registration function pointer not initialized");
        return QAVO_E_UNSPECIFIED;
    }
    TraceMessage(
        4, flag ? L"WWAN DOV is registering for event: %s \n" : L"WWAN DOV is unregistering for event: %s \n",
        EventTypeNameW(eventType));
    return registerEvent(actionType, eventType, flag);
}

// To the delivery thread, noted for the request that raised it; dropped, with the lines of a send
// without a send function, when no instance takes events.
StatusCode Route(RequestEvents* request, bool raiseForm, uint32_t eventType, const TypedBuffer* eventData,
                 const wchar_t* refusedLine) noexcept {
    HostEvent event{};
    if (!CaptureHostEvent(&event, raiseForm, eventType, eventData, refusedLine))
        return QAVO_E_NO_MEMORY;
    if (g_HostSendEvent.load() == nullptr)
        return DropHostEvent(event);
    // A request's event waits, in its place, until the request has let go of the module's locks.
    event.holder = request;
    uint64_t sequence = 0;
    if (QueueHostEvent(event, &sequence) != QAVO_OK)
        return DropHostEvent(event);
    if (request != nullptr)
        request->Note(sequence);
    return QAVO_OK;
}

} // namespace

StatusCode RegisterQavoEvent(uint32_t actionType, uint32_t eventType) noexcept {
    return CallRegister(actionType, eventType, 1);
}

StatusCode UnregisterQavoEvent(uint32_t actionType, uint32_t eventType) noexcept {
    return CallRegister(actionType, eventType, 0);
}

StatusCode SendQavoEvent(uint32_t eventType, TypedBuffer* eventData) noexcept {
    return Route(RequestEvents::Current(), false, eventType, eventData, nullptr);
}

StatusCode SendQavoEventTracingRefusal(uint32_t eventType, TypedBuffer* eventData,
                                       const wchar_t* refusedLine) noexcept {
    return Route(RequestEvents::Current(), false, eventType, eventData, refusedLine);
}

StatusCode SendQavoEventFor(RequestEvents* request, uint32_t eventType, TypedBuffer* eventData) noexcept {
    return Route(request != nullptr ? request : RequestEvents::Current(), false, eventType, eventData,
                 nullptr);
}

void RaiseQavoEvent(uint32_t eventType, TypedBuffer* eventData) noexcept {
    Route(RequestEvents::Current(), true, eventType, eventData, nullptr);
}
