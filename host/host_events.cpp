/*
 * Calls the host's register and send functions through the pointers held in the module globals,
 * and traces each attempt. Both public send forms go through SendOrQueue, which hands the event to
 * the delivery queue or, when nothing accepts it there, straight to DeliverHostEvent. The delivery
 * thread later calls that same DeliverHostEvent, so queued and direct events both end in Send. The
 * raiseForm flag travels with the event and only picks its trace texts.
 */
#include "host/host_events.h"

#include "host/host_event_delivery.h"

#include "host/module_globals.h"
#include "host/module_identity.h"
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

// The three lines of both send forms; RaiseQavoEvent's lack the final line feed.
struct SendLines {
    // Send passes the same arguments whichever set is chosen, so both must keep the same
    // conversions: one wide string in sending, a wide string and an int32_t in exitStatus.
    const wchar_t* noSendFunction;
    const wchar_t* sending;
    const wchar_t* exitStatus;
};

constexpr SendLines kSendLines = {L"Send event pointer not available\n", L"Sending %s event to QAVO\n",
                                  L"Exit status = %s(%d)\n"};
constexpr SendLines kRaiseLines = {L"Send event pointer not available", L"Sending %s event to QAVO",
                                   L"Exit status = %s(%d)"};

StatusCode Send(const SendLines& lines, uint32_t eventType, TypedBuffer* eventData) noexcept {
    StatusCode status;
    const QavoSendEventFn sendEvent = g_HostSendEvent.load();
    if (sendEvent == nullptr) {
        TraceMessage(2, lines.noSendFunction);
        status = QAVO_E_IFACE_DISABLED;
    } else {
        TraceMessage(4, lines.sending, EventTypeNameW(eventType));
        // The context is read at delivery, so a queued event carries the handle current then, not
        // the one from when it was raised.
        status = sendEvent(g_HostContext.load(), eventType, qavo::kDomainId, eventData);
    }
    TraceMessage(4, lines.exitStatus, StatusCodeNameW(status), static_cast<int32_t>(status));
    return status;
}

// While an instance runs, the event goes to the delivery thread (host/host_event_delivery.h); without
// one, nothing can re-enter and the event is sent here, as it also is when no host function is left.
StatusCode SendOrQueue(bool raiseForm, uint32_t eventType, TypedBuffer* eventData) noexcept {
    if (g_HostSendEvent.load() != nullptr) {
        const StatusCode status = QueueHostEvent(raiseForm, eventType, eventData);
        if (status == QAVO_OK)
            return status;
        // QAVO_E_IFACE_DISABLED falls through to the direct send. Any other failure, such as
        // QAVO_E_NO_MEMORY, drops the event; Send never runs for it, so its exit line is traced
        // here.
        if (status != QAVO_E_IFACE_DISABLED) {
            const SendLines& lines = raiseForm ? kRaiseLines : kSendLines;
            TraceMessage(4, lines.exitStatus, StatusCodeNameW(status), static_cast<int32_t>(status));
            return status;
        }
    }
    return DeliverHostEvent(raiseForm, eventType, eventData);
}

} // namespace

StatusCode RegisterQavoEvent(uint32_t actionType, uint32_t eventType) noexcept {
    return CallRegister(actionType, eventType, 1);
}

StatusCode UnregisterQavoEvent(uint32_t actionType, uint32_t eventType) noexcept {
    return CallRegister(actionType, eventType, 0);
}

StatusCode DeliverHostEvent(bool raiseForm, uint32_t eventType, TypedBuffer* eventData) noexcept {
    return Send(raiseForm ? kRaiseLines : kSendLines, eventType, eventData);
}

StatusCode SendQavoEvent(uint32_t eventType, TypedBuffer* eventData) noexcept {
    return SendOrQueue(false, eventType, eventData);
}

void RaiseQavoEvent(uint32_t eventType, TypedBuffer* eventData) noexcept {
    SendOrQueue(true, eventType, eventData);
}
