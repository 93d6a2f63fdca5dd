/*
 * Plays the host for the integration tests: it loads the module, drives action instances through
 * the interface record and keeps what the module calls back with. Control goes from Action::Create
 * through the loaded entry point to the function pointers in the record, and returns through the
 * three static callbacks, which append to the one Recorder. Tests wait on that list through a
 * single mutex and condition variable. The callbacks can also block, send a request or destroy the
 * action on the delivering thread, and these hooks drop the mutex before calling the module,
 * because the module may log and so take it again.
 */
#include "tests/support/test_host.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ith {

// ---- InterfaceRecord ----

std::string InterfaceRecord::Text(size_t offset, size_t capacity) const {
    // Stops at the first zero byte; a field without one yields all `capacity` bytes. The range
    // `offset` to `offset + capacity` must lie within the record.
    const auto begin = m_Bytes.begin() + static_cast<std::ptrdiff_t>(offset);
    const auto end = std::find(begin, begin + static_cast<std::ptrdiff_t>(capacity), 0);
    return std::string(begin, end);
}

void InterfaceRecord::PrepareHeader(uint16_t sizeField, uint16_t version) {
    Put<uint32_t>(at::InterfaceType, 2);
    Put<uint16_t>(at::InterfaceVersion, version);
    Put<uint16_t>(at::InterfaceSize, sizeField);
}

// Plain function pointers carry no object, so the callbacks are static and find their state
// through Recorder::Get.
void InterfaceRecord::PutHostFunctions(uint32_t traceLevel) {
    Put<SendEventFn>(at::SendEvent, &Recorder::SendEvent);
    Put<uint32_t>(at::TraceLevel, traceLevel);
    Put<WriteLogFn>(at::WriteLog, &Recorder::WriteLog);
    Put<RegisterEventFn>(at::RegisterEvent, &Recorder::RegisterEvent);
}

// ---- Recorder ----

Recorder& Recorder::Get() {
    static Recorder recorder;
    return recorder;
}

Status Recorder::WriteLog(HostBuffer* message, uint32_t level) {
    HostCall call{};
    call.kind = HostCall::Kind::Log;
    call.level = level;
    // A null message or buffer is still recorded as a log call, with empty text, so it counts in
    // LateCalls.
    if (message != nullptr && message->Buffer != nullptr) {
        const char* text = reinterpret_cast<const char*>(message->Buffer);
        // The length is bounded by BufferSize, so text that lacks a terminator is not read past
        // its buffer.
        call.text.assign(text, strnlen(text, message->BufferSize));
        call.dataType = message->Type;
        call.dataBufferSize = message->BufferSize;
        call.dataSize = message->DataSize;
    }
    Get().Add(std::move(call));
    return kOk;
}

Status Recorder::SendEvent(void* context, uint32_t eventType, uint16_t domainId, HostBuffer* data) {
    Recorder& self = Get();
    // fetch_add returns the number of calls already inside. The first caller sees 0; one that
    // enters before it has left sees 1 and is counted as overlapping, also when it is a nested
    // call on the same thread.
    if (self.m_SendsInside.fetch_add(1) != 0)
        ++self.m_OverlappingSends;
    HostCall call{};
    call.kind = HostCall::Kind::Event;
    call.event = eventType;
    call.domain = domainId;
    call.context = context;
    call.hasData = data != nullptr;
    if (data != nullptr) {
        call.dataType = data->Type;
        call.dataBufferSize = data->BufferSize;
        call.dataSize = data->DataSize;
        // The whole buffer is copied, not just DataSize bytes, so tests can look at what lies
        // behind the data and need not care how long the module keeps it.
        if (data->Buffer != nullptr)
            call.data.assign(data->Buffer, data->Buffer + data->BufferSize);
    }
    // The event is recorded before the hooks run, so a test can see it while it is still held.
    // Destruction comes last because the answer before it may need the same action.
    self.Add(std::move(call));
    self.HoldIfAsked(eventType);
    self.AnswerIfAsked(eventType);
    self.DestroyIfAsked(eventType);
    Status status = kOk;
    {
        // Read after the hooks, so a status set while the event is held is the one this call
        // returns.
        std::lock_guard<std::mutex> hold(self.m_Lock);
        status = self.m_SendStatus;
    }
    // Leaves the count only now, so time spent holding, answering or destroying is part of the
    // overlap window.
    self.m_SendsInside.fetch_sub(1);
    return status;
}

Status Recorder::RegisterEvent(uint32_t actionType, uint32_t eventType, uint8_t flag) {
    HostCall call{};
    call.kind = HostCall::Kind::Register;
    call.actionType = actionType;
    call.event = eventType;
    call.flag = flag;
    Get().Add(std::move(call));
    return kOk;
}

// Thread and tick are taken before the lock, so with concurrent callers the ticks in the list need
// not be in order. The closed flag is read under the lock, which puts each call clearly before or
// after MarkClosed.
void Recorder::Add(HostCall call) {
    call.thread = std::this_thread::get_id();
    call.tick = Tick();
    std::lock_guard<std::mutex> hold(m_Lock);
    call.afterClose = m_Closed;
    m_Calls.push_back(std::move(call));
    m_Changed.notify_all();
}

// m_SendsInside is left alone, since it tracks calls in progress and resetting it would unbalance
// their decrement. The stored event types and trace level may also stay, as they are used only
// while the flag or pointer cleared here is set.
void Recorder::Clear() {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Calls.clear();
    m_Closed = false;
    m_Holding = false;
    m_HeldEventReturnedAt = 0;
    m_Answering = nullptr;
    m_Answers.clear();
    m_Destroying = nullptr;
    m_Recreating = nullptr;
    m_DestroyedOnEvent = false;
    m_SendStatus = kOk;
    m_OverlappingSends = 0;
}

// Has an effect only together with DestroyOnEvent: `next` is created right after that destruction,
// on the same thread. The pointer is borrowed and must stay valid until then.
void Recorder::RecreateOnEvent(Action* next, uint32_t traceLevel) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Recreating = next;
    m_RecreateLevel = traceLevel;
}

void Recorder::AnswerEventsWithStatus(Status status) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_SendStatus = status;
}

void Recorder::AnswerEventsWith(Action* action) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Answering = action;
}

std::vector<Answer> Recorder::Answers() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Answers;
}

// Counts all answers since Clear, including those that came before this call, so to await one
// more, pass the current number plus one.
bool Recorder::WaitForAnswers(size_t count, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(m_Lock);
    return m_Changed.wait_for(hold, timeout, [&] { return m_Answers.size() >= count; });
}

void Recorder::DestroyOnEvent(Action* action, uint32_t eventType) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Destroying = action;
    m_DestroyEvent = eventType;
    m_DestroyedOnEvent = false;
}

bool Recorder::WaitForDestroyOnEvent(Status* status, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(m_Lock);
    if (!m_Changed.wait_for(hold, timeout, [&] { return m_DestroyedOnEvent; }))
        return false;
    *status = m_DestroyOnEventStatus;
    return true;
}

void Recorder::DestroyIfAsked(uint32_t eventType) {
    Action* action = nullptr;
    Action* next = nullptr;
    uint32_t level = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (m_Destroying == nullptr || eventType != m_DestroyEvent)
            return;
        action = m_Destroying;
        // The request is claimed under the lock, so a second matching event, even on another
        // thread, finds nothing to do. The lock must be gone before Destroy, which takes it again
        // in MarkClosed.
        m_Destroying = nullptr; // once
        next = m_Recreating;
        m_Recreating = nullptr;
        level = m_RecreateLevel;
    }
    const Status status = action->Destroy();
    Status recreated = kOk;
    if (next != nullptr) {
        // Destroy has just marked the recorder closed; without reopening it, the calls of the new
        // instance would count as late.
        MarkOpen();
        recreated = next->Create(level);
    }
    // Both statuses are stored before the flag and under one lock, so whoever wakes in
    // WaitForDestroyOnEvent reads the finished result.
    std::lock_guard<std::mutex> hold(m_Lock);
    m_RecreateStatus = recreated;
    m_DestroyOnEventStatus = status;
    m_DestroyedOnEvent = true;
    m_Changed.notify_all();
}

void Recorder::AnswerIfAsked(uint32_t eventType) {
    Action* action = nullptr;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        action = m_Answering;
    }
    const char* opcode = nullptr;
    if (eventType == kEventTempThresholdCrossed)
        opcode = "_TMP";
    else if (eventType == kEventSuspend || eventType == kEventResume)
        opcode = "PPPS";
    else if (eventType == kEventRfProfileChanged || eventType == kEventRfConnectionStatusChanged)
        opcode = "RFCI";
    if (action == nullptr || opcode == nullptr)
        return;
    // "RFCI" gets a 180-byte block, the other opcodes a 4-byte integer. U32 below reads the first
    // four bytes in either case, so for "RFCI" the recorded value is just the start of the block.
    HostData reply(std::strcmp(opcode, "RFCI") == 0 ? kDataBlock : kDataUInt32,
                   std::strcmp(opcode, "RFCI") == 0 ? 180 : 4);
    Answer answer;
    answer.event = eventType;
    answer.opcode = opcode;
    answer.status = action->Get(opcode, reply);
    answer.value = reply.U32();
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Answers.push_back(std::move(answer));
    m_Changed.notify_all();
}

// Runs `work` on a second thread and ends the whole process if it takes too long, since a stuck
// thread can be neither cancelled nor joined. An exception that leaves `work` ends the process
// too, through std::terminate.
void FinishesWithin(const std::function<void()>& work, std::chrono::milliseconds timeout, const char* what) {
    struct Shared {
        std::mutex lock;
        std::condition_variable done;
        bool finished = false;
    };
    auto shared = std::make_shared<Shared>();
    std::thread worker([work, shared] {
        work();
        std::lock_guard<std::mutex> hold(shared->lock);
        shared->finished = true;
        shared->done.notify_all();
    });
    std::unique_lock<std::mutex> hold(shared->lock);
    if (!shared->done.wait_for(hold, timeout, [&] { return shared->finished; })) {
        std::fprintf(stderr, "DEADLOCK: %s did not finish within %lld ms\n", what,
                     static_cast<long long>(timeout.count()));
        // _Exit runs no static destructors or exit handlers, which might block on the same
        // deadlock, and need not flush streams, hence the explicit flush.
        std::fflush(stderr);
        std::_Exit(1);
    }
    hold.unlock();
    worker.join();
}

// One event type is held at a time; a second call replaces the first.
void Recorder::HoldEvent(uint32_t eventType) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Holding = true;
    m_HeldEvent = eventType;
}

void Recorder::ReleaseEvent() {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Holding = false;
    m_Changed.notify_all();
}

void Recorder::HoldIfAsked(uint32_t eventType) {
    std::unique_lock<std::mutex> hold(m_Lock);
    if (!m_Holding || eventType != m_HeldEvent)
        return;
    // Waits without a time limit until ReleaseEvent or another change clears the flag. The wait
    // gives up the mutex, so other threads can still record calls meanwhile.
    m_Changed.wait(hold, [&] { return !m_Holding; });
    // Uses the same clock as HostCall::tick, so a test can order the release against recorded
    // calls. Zero means no held event has returned since Clear.
    m_HeldEventReturnedAt = Tick();
}

uint64_t Recorder::HeldEventReturnedAt() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_HeldEventReturnedAt;
}

void Recorder::MarkClosed() {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Closed = true;
}

void Recorder::MarkOpen() {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Closed = false;
}

std::vector<HostCall> Recorder::Calls() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Calls;
}

// Filters a copy taken by Calls, so the lock is held just for the copying and the order of arrival
// is kept.
std::vector<HostCall> Recorder::Events() const {
    std::vector<HostCall> events;
    for (const HostCall& call : Calls()) {
        if (call.kind == HostCall::Kind::Event)
            events.push_back(call);
    }
    return events;
}

std::vector<HostCall> Recorder::EventsOf(uint32_t eventType) const {
    std::vector<HostCall> events;
    for (const HostCall& call : Events()) {
        if (call.event == eventType)
            events.push_back(call);
    }
    return events;
}

std::vector<std::string> Recorder::Lines() const {
    std::vector<std::string> lines;
    for (const HostCall& call : Calls()) {
        if (call.kind == HostCall::Kind::Log)
            lines.push_back(call.text);
    }
    return lines;
}

size_t Recorder::CountLine(const std::string& line) const {
    const std::vector<std::string> lines = Lines();
    return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
}

// Covers log lines and registrations as well as events.
size_t Recorder::LateCalls() const {
    const std::vector<HostCall> calls = Calls();
    return static_cast<size_t>(
        std::count_if(calls.begin(), calls.end(), [](const HostCall& call) { return call.afterClose; }));
}

// The predicate runs with m_Lock held, on the live list. It must use its argument and not call
// Calls, CountLine or other locking methods, which would deadlock on the non-recursive mutex.
bool Recorder::WaitFor(const std::function<bool(const std::vector<HostCall>&)>& predicate,
                       std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> hold(m_Lock);
    return m_Changed.wait_for(hold, timeout, [&] { return predicate(m_Calls); });
}

bool Recorder::WaitForLine(const std::string& line, std::chrono::milliseconds timeout) {
    return WaitFor(
        [&](const std::vector<HostCall>& calls) {
            return std::any_of(calls.begin(), calls.end(), [&](const HostCall& call) {
                return call.kind == HostCall::Kind::Log && call.text == line;
            });
        },
        timeout);
}

// An event recorded earlier satisfies this at once. To wait for a new one, use WaitForEvents with
// a higher count: with 2 already recorded, pass 3.
bool Recorder::WaitForEvent(uint32_t eventType, std::chrono::milliseconds timeout) {
    return WaitFor(
        [&](const std::vector<HostCall>& calls) {
            return std::any_of(calls.begin(), calls.end(), [&](const HostCall& call) {
                return call.kind == HostCall::Kind::Event && call.event == eventType;
            });
        },
        timeout);
}

bool Recorder::WaitForEvents(uint32_t eventType, size_t count, std::chrono::milliseconds timeout) {
    return WaitFor(
        [&](const std::vector<HostCall>& calls) {
            return static_cast<size_t>(std::count_if(calls.begin(), calls.end(), [&](const HostCall& call) {
                       return call.kind == HostCall::Kind::Event && call.event == eventType;
                   })) >= count;
        },
        timeout);
}

// ---- LoadedModule ----

LoadedModule& LoadedModule::Get() {
    static LoadedModule module;
    return module;
}

LoadedModule::LoadedModule() {
    // Loaded for good: the module's timer and the platform's threads may run its code until the
    // process ends, as they would in the framework.
#if defined(_WIN32)
    HMODULE library = LoadLibraryW(QAVO_MODULE_PATH);
    if (library == nullptr) {
        std::fprintf(stderr, "LoadLibraryW(dov_wwan.dll) failed: %lu\n", GetLastError());
        std::abort();
    }
    FARPROC entry = GetProcAddress(library, "GetActionInterface");
#else
    // RTLD_NOW resolves the module's undefined functions here, so a missing one fails with a
    // message and not in the middle of a test.
    void* library = dlopen(QAVO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        std::fprintf(stderr, "dlopen(%s) failed: %s\n", QAVO_MODULE_PATH, dlerror());
        std::abort();
    }
    void* entry = dlsym(library, "GetActionInterface");
#endif
    static_assert(sizeof entry == sizeof m_GetActionInterface, "function pointer widths");
    // The bytes are copied because a cast from an object pointer to a function pointer is not
    // portable C++; the assertion above ensures that the widths match.
    std::memcpy(&m_GetActionInterface, &entry, sizeof entry);
    if (m_GetActionInterface == nullptr) {
        std::fprintf(stderr, "the module does not export GetActionInterface\n");
        std::abort();
    }
}

// ---- HostData, OpcodeRecord ----

HostData::HostData(uint32_t type, size_t capacity, uint8_t fill) : bytes(capacity, fill) {
    record.Type = type;
    // The record borrows the storage of `bytes`, so resizing the vector would leave it dangling. A
    // capacity of 0 gives a null buffer, which data() on an empty vector does not guarantee.
    record.Buffer = bytes.empty() ? nullptr : bytes.data();
    record.BufferSize = static_cast<uint32_t>(capacity);
    record.DataSize = 0;
}

uint32_t HostData::U32(size_t offset) const {
    uint32_t value;
    // Copying avoids any alignment demand on `offset`; the four bytes from there on must lie
    // within `bytes`.
    std::memcpy(&value, &bytes[offset], sizeof value);
    return value;
}

OpcodeRecord::OpcodeRecord(const char* opcode) {
    // Copies a fixed number of bytes whatever the length of the string, so `opcode` must be at
    // least as long as `text`. The terminator is not needed, as the record carries the size.
    std::memcpy(text, opcode, sizeof text);
    record.Type = kDataUInt32;
    record.Buffer = text;
    record.BufferSize = sizeof text;
    record.DataSize = sizeof text;
}

// ---- Action ----

Action::~Action() {
    // Skipped if the test has already called Destroy, which clears the flag; the status is lost
    // here.
    if (m_Created)
        Destroy();
}

Status Action::Create(uint32_t traceLevel) {
    m_Record = InterfaceRecord();
    m_Record.PrepareHeader(at::End);
    // The module puts its function pointers into the record during this call, so create() can be
    // read only afterwards. On failure the method returns before m_Created is set, and a fresh
    // action is then not destroyed.
    const Status status = LoadedModule::Get().GetActionInterface()(m_Record.data());
    if (status != kOk)
        return status;
    m_Record.PutHostFunctions(traceLevel);
    m_Handle = &m_Record; // the module must overwrite it
    const Status created = create()(m_Record.data(), &m_Handle);
    m_Created = true; // ActionDestroy follows also a failed ActionCreate, as a host would
    return created;
}

Status Action::Destroy() {
    const Status status = FieldFunction<DestroyFn>(m_Record, at::Destroy)(nullptr);
    m_Created = false;
    // Closed only once ActionDestroy has returned, so what the module logs during its own shutdown
    // is not late.
    Recorder::Get().MarkClosed();
    return status;
}

ExecuteGetFn Action::get() const {
    return FieldFunction<ExecuteGetFn>(m_Record, at::ExecuteGet);
}
ExecuteSetFn Action::set() const {
    return FieldFunction<ExecuteSetFn>(m_Record, at::ExecuteSet);
}
CreateFn Action::create() const {
    return FieldFunction<CreateFn>(m_Record, at::Create);
}
ReceiveEventFn Action::receive() const {
    return FieldFunction<ReceiveEventFn>(m_Record, at::ReceiveEvent);
}

Status Action::Get(const char* opcode, HostData& response, void* context) {
    OpcodeRecord op(opcode);
    return get()(nullptr, context, nullptr, &op.record, nullptr, nullptr, nullptr, nullptr, nullptr,
                 &response.record);
}

Status Action::Set(const char* opcode, uint32_t value, void* context) {
    OpcodeRecord op(opcode);
    HostData request(kDataUInt32, sizeof value);
    std::memcpy(request.bytes.data(), &value, sizeof value);
    // HostData starts with a DataSize of 0, so a request must state its 4 bytes; a response in Get
    // leaves that field to the module.
    request.record.DataSize = sizeof value;
    return set()(nullptr, context, nullptr, &op.record, nullptr, nullptr, nullptr, nullptr, &request.record);
}

Status Action::ReceiveEvent(uint32_t eventType, HostBuffer* data) {
    return receive()(nullptr, nullptr, eventType, kDomainId, data);
}

} // namespace ith
