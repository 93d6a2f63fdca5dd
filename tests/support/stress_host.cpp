/*
 * Checks and counts each call the module makes into the host, and drives the module's entry points
 * from the other side. The host functions are static and reach their state through the StressHost
 * singleton; a broken expectation goes to the process-wide Violations list, not back to the module
 * as an error status. StressAction reads the entry points out of the interface record and calls
 * them with opcode records. The two halves meet in Answer, where an event being delivered leads to
 * a get on the same thread. Create must get past GetActionInterface before the other StressAction
 * calls, since the function pointers are null until then.
 */
#include "tests/support/stress_host.h"

#include <cstring>

namespace stress {

Violations& Violations::Get() {
    static Violations violations;
    return violations;
}

// The count and the kept texts part ways at kKept: with 40 texts stored, the 41st violation still
// raises the count but its text is dropped, which bounds the memory of a long run.
void Violations::Add(const std::string& what) {
    m_Count.fetch_add(1);
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_First.size() < kKept)
        m_First.push_back(what);
}

std::vector<std::string> Violations::First() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_First;
}

StressHost& StressHost::Get() {
    static StressHost host;
    return host;
}

// Naming the function type in each Put makes a host function with a different signature fail to
// compile, instead of being called through the wrong type later.
void StressHost::PutHostFunctions(ith::InterfaceRecord& record, uint32_t traceLevel) {
    record.Put<ith::SendEventFn>(ith::at::SendEvent, &StressHost::SendEvent);
    record.Put<uint32_t>(ith::at::TraceLevel, traceLevel);
    record.Put<ith::WriteLogFn>(ith::at::WriteLog, &StressHost::WriteLog);
    record.Put<ith::RegisterEventFn>(ith::at::RegisterEvent, &StressHost::RegisterEvent);
}

// Only records the violation; the caller carries on, so a late call is still counted and has its
// contents checked too.
void StressHost::CheckOpen(const char* what, uint32_t value) {
    if (!m_Open.load())
        Violations::Get().Add(std::string(what) + " " + std::to_string(value) + " reached a closed host");
}

ith::Status StressHost::WriteLog(ith::HostBuffer* message, uint32_t level) {
    StressHost& host = Get();
    host.CheckOpen("trace line of level", level);
    host.m_Tally.lines.fetch_add(1, std::memory_order_relaxed);
    if (level < 1 || level > 4)
        Violations::Get().Add("trace line of level " + std::to_string(level));
    if (message == nullptr || message->Buffer == nullptr || message->Type != ith::kDataString ||
        message->BufferSize != 1024 || message->DataSize != 1024) {
        // Leaves before the text is read, because the buffer may be null or shorter than the 1024
        // bytes scanned below.
        Violations::Get().Add("a trace record that is not a 1024-byte string");
        return ith::kOk;
    }
    const char* text = reinterpret_cast<const char*>(message->Buffer);
    // The scan stops at 1024, so a missing terminator shows as a length of exactly 1024 instead of
    // a read past the record; the longest accepted line has 1023 characters.
    const size_t length = strnlen(text, 1024);
    if (length == 1024)
        Violations::Get().Add("a trace line without its terminator");
    static const char kPollEnd[] = "DeviceDetectionPollingThread exit status";
    // Compares the first 40 characters only, leaving out the literal's own terminator, so the line
    // counts whatever follows the word "status".
    if (length >= sizeof kPollEnd - 1 && std::memcmp(text, kPollEnd, sizeof kPollEnd - 1) == 0)
        host.m_Tally.pollEnds.fetch_add(1, std::memory_order_relaxed);
    return ith::kOk;
}

ith::Status StressHost::SendEvent(void* context, uint32_t eventType, uint16_t domainId,
                                  ith::HostBuffer* data) {
    StressHost& host = Get();
    host.CheckOpen("event", eventType);
    if (domainId != ith::kDomainId)
        Violations::Get().Add("event " + std::to_string(eventType) + " for domain " +
                              std::to_string(domainId));
    // Besides checking the data, the switch guards the tally: only the five types listed get past
    // it, the highest being 33, so the index into the 64 event counters stays in range.
    switch (eventType) {
    case ith::kEventSuspend:
    case ith::kEventResume:
    case ith::kEventTempThresholdCrossed:
    case ith::kEventRfProfileChanged:
        if (data != nullptr)
            Violations::Get().Add("event " + std::to_string(eventType) + " came with data");
        break;
    case ith::kEventRfConnectionStatusChanged:
        if (data == nullptr || data->Buffer == nullptr || data->Type != ith::kDataUInt32 ||
            data->BufferSize != 4 || data->DataSize != 4)
            Violations::Get().Add("connection status event without its UINT32 record");
        break;
    default:
        Violations::Get().Add("unexpected event " + std::to_string(eventType));
        return ith::kOk;
    }
    // The event is counted before Answer runs, because Answer reads this counter to decide whether
    // it is this event's turn.
    host.m_Tally.events[eventType].fetch_add(1, std::memory_order_relaxed);
    host.Answer(eventType);
    return ith::kOk;
}

void StressHost::Answer(uint32_t eventType) {
    // Read once into a local, so an AnswerWith(nullptr) on another thread cannot make the pointer
    // null between the test and the call below.
    StressAction* const action = m_Answering.load();
    if (action == nullptr || !m_Open.load())
        return;
    // The modem world raises hundreds of notifications a second, far more than a modem would; a host
    // answering each would keep the device lock from the sixteen request threads. Every eighth of each
    // kind is answered, which keeps re-entrant requests in every phase.
    if (m_Tally.events[eventType].load(std::memory_order_relaxed) % kAnswerEvery != 1)
        return;
    // SendEvent lets only five types through, so whatever is neither the threshold nor suspend or
    // resume is one of the two RF events.
    const char* opcode = eventType == ith::kEventTempThresholdCrossed                        ? "_TMP"
                         : eventType == ith::kEventSuspend || eventType == ith::kEventResume ? "PPPS"
                                                                                             : "RFCI";
    uint32_t code = 0;
    // Copies the four characters in memory order; Get copies them back out the same way, so the
    // module receives "_TMP" as those bytes on any byte order.
    std::memcpy(&code, opcode, sizeof code);
    // Sized for the larger reply, the 180-byte block of "RFCI"; the other two opcodes announce
    // only the first 4 bytes through BufferSize.
    uint8_t bytes[180] = {};
    const bool channels = std::strcmp(opcode, "RFCI") == 0;
    ith::HostBuffer reply{channels ? ith::kDataBlock : ith::kDataUInt32, bytes,
                          static_cast<uint32_t>(channels ? sizeof bytes : 4), 0};
    const ith::Status status = action->Get(code, &reply, nullptr);
    // Success, or an error code; never an informational status or garbage.
    if (status != ith::kOk && (status < 1000 || status > 9999))
        Violations::Get().Add(std::string("a request made inside SendEvent answered ") +
                              std::to_string(status));
    m_Tally.answers.fetch_add(1, std::memory_order_relaxed);
}

ith::Status StressHost::RegisterEvent(uint32_t actionType, uint32_t eventType, uint8_t flag) {
    StressHost& host = Get();
    host.CheckOpen("registration for event", eventType);
    host.m_Tally.registrations.fetch_add(1, std::memory_order_relaxed);
    if (actionType != ith::kActionType || eventType != ith::kEventLogVerbosityChanged || flag > 1)
        Violations::Get().Add("unexpected registration for event " + std::to_string(eventType));
    return ith::kOk;
}

// A failure of GetActionInterface returns before any pointer is read, and Destroy must not be
// called then. After that point the pointers are set even if ActionCreate fails.
ith::Status StressAction::Create(uint32_t traceLevel) {
    m_Record = ith::InterfaceRecord();
    m_Record.PrepareHeader(ith::at::End);
    const ith::Status status = ith::LoadedModule::Get().GetActionInterface()(m_Record.data());
    if (status != ith::kOk)
        return status;
    StressHost::PutHostFunctions(m_Record, traceLevel);
    m_Get = ith::FieldFunction<ith::ExecuteGetFn>(m_Record, ith::at::ExecuteGet);
    m_Set = ith::FieldFunction<ith::ExecuteSetFn>(m_Record, ith::at::ExecuteSet);
    m_Receive = ith::FieldFunction<ith::ReceiveEventFn>(m_Record, ith::at::ReceiveEvent);
    m_Destroy = ith::FieldFunction<ith::DestroyFn>(m_Record, ith::at::Destroy);
    // The slot goes in non-null, and what ActionCreate leaves there is dropped, since Destroy
    // passes a null handle.
    void* handle = &m_Record;
    // Set before ActionCreate is called, so that an event raised during creation can already be
    // answered; m_Get was filled above for that reason.
    StressHost::Get().AnswerWith(this);
    return ith::FieldFunction<ith::CreateFn>(m_Record, ith::at::Create)(m_Record.data(), &handle);
}

ith::Status StressAction::Destroy() {
    // Until ActionDestroy has returned an event may still be delivered, and answered.
    const ith::Status status = m_Destroy(nullptr);
    StressHost::Get().AnswerWith(nullptr);
    return status;
}

ith::Status StressAction::Get(uint32_t opcode, ith::HostBuffer* response, void* context) {
    uint8_t text[4];
    std::memcpy(text, &opcode, sizeof text);
    ith::HostBuffer op{ith::kDataUInt32, text, sizeof text, sizeof text};
    return m_Get(nullptr, context, nullptr, &op, nullptr, nullptr, nullptr, nullptr, nullptr, response);
}

ith::Status StressAction::Set(uint32_t opcode, ith::HostBuffer* request, void* context) {
    uint8_t text[4];
    std::memcpy(text, &opcode, sizeof text);
    ith::HostBuffer op{ith::kDataUInt32, text, sizeof text, sizeof text};
    return m_Set(nullptr, context, nullptr, &op, nullptr, nullptr, nullptr, nullptr, request);
}

// Passes the caller's opcode pointer on untouched, null included, and sends a null context.
ith::Status StressAction::GetRaw(ith::HostBuffer* opcode, ith::HostBuffer* response) {
    return m_Get(nullptr, nullptr, nullptr, opcode, nullptr, nullptr, nullptr, nullptr, nullptr, response);
}

ith::Status StressAction::SetRaw(ith::HostBuffer* opcode, ith::HostBuffer* request) {
    return m_Set(nullptr, nullptr, nullptr, opcode, nullptr, nullptr, nullptr, nullptr, request);
}

ith::Status StressAction::ReceiveEvent(uint32_t eventType, ith::HostBuffer* data) {
    return m_Receive(nullptr, nullptr, eventType, ith::kDomainId, data);
}

} // namespace stress
