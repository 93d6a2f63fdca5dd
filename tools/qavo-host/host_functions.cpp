/*
 * Implements the functions the module calls back into, for events, trace lines and event
 * registration. They are plain C functions with no object to work on, so they find the timeline
 * and the inbox through two global pointers that have to be attached first; while either is null,
 * a call is refused with QAVO_E_IFACE_DISABLED. An accepted event or trace goes to the timeline
 * and then into the inbox, where host code waiting for it can find it.
 */
#include "tools/qavo-host/host_functions.h"

#include <atomic>
#include <cstring>

#include "host/status_codes.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/reply_decoder.h"

namespace qavo::harness {

namespace {

// Atomic because a callback may run on another thread than the one that attaches or detaches. Each
// callback loads both pointers once and works with those copies.
std::atomic<Timeline*> g_Timeline{nullptr};
std::atomic<HostInbox*> g_Inbox{nullptr};

// Never dereferenced: it only has to be recognisable when it comes back with an event.
char g_ContextTag;

// A host copies at most this much event data; the contract's events carry four bytes.
constexpr uint32_t kMaxEventData = 4096;

std::string DescribeContext(const void* context) {
    if (context == nullptr) {
        return "null";
    }
    return context == &g_ContextTag ? "host" : "unknown";
}

} // namespace

void AttachHostFunctions(Timeline* timeline, HostInbox* inbox) {
    g_Timeline.store(timeline);
    g_Inbox.store(inbox);
}

void DetachHostFunctions() {
    g_Timeline.store(nullptr);
    g_Inbox.store(nullptr);
}

void* HostContextHandle() {
    return &g_ContextTag;
}

// Strips blanks and line ends at both ends and keeps those in between; text of nothing but blanks
// gives an empty string. In "  poll\r\n" first is 2 and last is 5, so 4 characters remain.
std::string TidyTraceLine(const std::string& text) {
    const char* blanks = " \t\r\n";
    const size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) {
        return {};
    }
    const size_t last = text.find_last_not_of(blanks);
    return text.substr(first, last - first + 1);
}

extern "C" StatusCode HostSendEvent(void* context, EventType event, uint16_t domain, TypedBuffer* data) {
    Timeline* timeline = g_Timeline.load();
    HostInbox* inbox = g_Inbox.load();
    if (timeline == nullptr || inbox == nullptr) {
        return QAVO_E_IFACE_DISABLED;
    }
    ReceivedEvent received;
    // Taken once and passed on to Emit, so the inbox and the timeline show the same time for the
    // event.
    received.at = timeline->Now();
    received.type = event;
    received.domain = domain;
    received.context = context;
    std::string text = EventText(event);
    nlohmann::json fields{{"event", event},
                          {"event_name", EventTypeName(event)},
                          {"domain", domain},
                          {"context", DescribeContext(context)}};
    if (data != nullptr) {
        received.hasData = true;
        received.dataType = data->Type;
        fields["data_type"] = data->Type;
        if (data->Buffer != nullptr) {
            // Copies the smallest of the data size, the buffer's capacity and kMaxEventData: a
            // DataSize of 8 in a buffer of 4 yields 4 bytes.
            uint32_t size = data->DataSize < data->BufferSize ? data->DataSize : data->BufferSize;
            size = size < kMaxEventData ? size : kMaxEventData;
            const auto* bytes = static_cast<const uint8_t*>(data->Buffer);
            received.data.assign(bytes, bytes + size);
        }
        if (const std::optional<uint32_t> value = received.Value()) {
            text += ", data " + std::to_string(*value);
            fields["data"] = *value;
        } else {
            text += ", data of " + std::to_string(received.data.size()) + " bytes";
        }
    }
    if (domain != kDomainId) {
        text += ", domain " + std::to_string(domain) + " (expected " + std::to_string(kDomainId) + ")";
    }
    if (context != HostContextHandle()) {
        text += ", context " + DescribeContext(context);
    }
    // Emit comes first because its result is stored in the event, which is then moved into the
    // inbox and must not be used afterwards.
    received.line = timeline->Emit(received.at, "ev", "event", text, fields);
    inbox->AddEvent(std::move(received));
    return QAVO_OK;
}

extern "C" StatusCode HostWriteLog(TypedBuffer* message, uint32_t level) {
    Timeline* timeline = g_Timeline.load();
    HostInbox* inbox = g_Inbox.load();
    if (timeline == nullptr || inbox == nullptr) {
        return QAVO_E_IFACE_DISABLED;
    }
    if (message == nullptr || message->Buffer == nullptr) {
        return QAVO_E_PARAMETER_IS_NULL;
    }
    // The line is NUL-terminated inside the buffer; never read beyond its stated capacity.
    const char* buffer = static_cast<const char*>(message->Buffer);
    size_t length = 0;
    while (length < message->BufferSize && buffer[length] != '\0') {
        ++length;
    }
    ReceivedTrace trace;
    trace.at = timeline->Now();
    trace.level = level;
    trace.text.assign(buffer, length);
    nlohmann::json fields{{"level", level}, {"text", trace.text}};
    if (message->Type != kDataString) {
        fields["record_type"] = message->Type;
    }
    // Just the readable line is tidied; the JSON fields and the inbox keep the text as the module
    // wrote it.
    timeline->Emit(trace.at, "t" + std::to_string(level), "trace", TidyTraceLine(trace.text), fields);
    inbox->AddTrace(std::move(trace));
    return QAVO_OK;
}

extern "C" StatusCode HostRegisterEvent(uint32_t actionType, EventType event, uint8_t registerFlag) {
    Timeline* timeline = g_Timeline.load();
    HostInbox* inbox = g_Inbox.load();
    if (timeline == nullptr || inbox == nullptr) {
        return QAVO_E_IFACE_DISABLED;
    }
    const bool registering = registerFlag != 0;
    // Registration is recorded but does not filter: HostSendEvent accepts an event whether or not
    // the module registered for it.
    inbox->SetRegistered(event, registering);
    std::string text =
        std::string(registering ? "module registers for " : "module unregisters from ") + EventText(event);
    if (actionType != 50) {
        text += " (action type " + std::to_string(actionType) + ")";
    }
    timeline->Emit("reg", "register", text,
                   nlohmann::json{{"event", event},
                                  {"event_name", EventTypeName(event)},
                                  {"register", registering},
                                  {"action_type", actionType}});
    return QAVO_OK;
}

} // namespace qavo::harness
