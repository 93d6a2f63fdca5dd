#include "host/host_event.h"

#include <cstring>

#include "host/module_globals.h"
#include "host/module_identity.h"
#include "host/trace.h"

namespace {

// The three lines of both send forms; RaiseQavoEvent's lack the final line feed.
struct SendLines {
    const wchar_t* noSendFunction;
    const wchar_t* sending;
    const wchar_t* exitStatus;
};

constexpr SendLines kSendLines = {L"Send event pointer not available\n", L"Sending %s event to QAVO\n",
                                  L"Exit status = %s(%d)\n"};
constexpr SendLines kRaiseLines = {L"Send event pointer not available", L"Sending %s event to QAVO",
                                   L"Exit status = %s(%d)"};

const SendLines& LinesOf(const HostEvent& event) noexcept {
    return event.raiseForm ? kRaiseLines : kSendLines;
}

StatusCode Conclude(const HostEvent& event, StatusCode status) noexcept {
    TraceMessage(4, LinesOf(event).exitStatus, StatusCodeNameW(status), static_cast<int32_t>(status));
    if (status != QAVO_OK && event.refusedLine != nullptr)
        TraceMessage(1, event.refusedLine);
    return status;
}

} // namespace

bool CaptureHostEvent(HostEvent* event, bool raiseForm, uint32_t eventType, const TypedBuffer* eventData,
                      const wchar_t* refusedLine) noexcept {
    *event = HostEvent{};
    event->eventType = eventType;
    event->raiseForm = raiseForm;
    event->context = g_HostContext.load();
    event->refusedLine = refusedLine;
    event->hasData = eventData != nullptr;
    if (eventData == nullptr)
        return true;
    event->header = *eventData;
    event->header.Buffer = nullptr;
    if (eventData->Buffer == nullptr)
        return true;
    if (eventData->BufferSize > kHostEventDataMax)
        return false;
    std::memcpy(event->bytes, eventData->Buffer, eventData->BufferSize);
    event->header.Buffer = event->bytes;
    return true;
}

StatusCode DeliverHostEvent(const HostEvent& event) noexcept {
    const QavoSendEventFn sendEvent = g_HostSendEvent.load();
    if (sendEvent == nullptr)
        return DropHostEvent(event);
    TraceMessage(4, LinesOf(event).sending, EventTypeNameW(event.eventType));
    // The host reads its own copy of the record; the bytes stay the event's.
    TypedBuffer data = event.header;
    if (data.Buffer != nullptr)
        data.Buffer = const_cast<uint8_t*>(event.bytes);
    const StatusCode status =
        sendEvent(event.context, event.eventType, qavo::kDomainId, event.hasData ? &data : nullptr);
    return Conclude(event, status);
}

StatusCode DropHostEvent(const HostEvent& event) noexcept {
    TraceMessage(2, LinesOf(event).noSendFunction);
    return Conclude(event, QAVO_E_IFACE_DISABLED);
}
