// A small QAVO host for the integration tests. It loads the built module by path (dlopen /
// LoadLibraryW), resolves GetActionInterface by name, lays out the interface record byte by byte with
// its own offsets, supplies SendEvent, WriteLog and RegisterEvent, and talks to the module only through
// the record, as the framework does. Nothing of the module's own headers is used here, so a layout
// fault in the module shows up as a test failure instead of being shared by both sides.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace ith {

using Status = int32_t;

// Status and event values the tests look at, as the host knows them.
enum : Status {
    kOk = 0,
    kNotImplemented = 1000,
    kNotSupported = 1002,
    kUnspecified = 1003,
    kUnsupportedRequestDataType = 1203,
    kUnsupportedResultDataType = 1204,
    kNeedLargerBuffer = 1300,
    kReqSizeTypeMismatch = 1302,
    kParameterIsNull = 2300,
    kParameterIsOutOfBounds = 2301,
    kPrimitiveActionFailure = 2402,
};

enum : uint32_t {
    kEventSuspend = 5,
    kEventResume = 6,
    kEventTempThresholdCrossed = 16,
    kEventRfProfileChanged = 32,
    kEventRfConnectionStatusChanged = 33,
    kEventLogVerbosityChanged = 34,
};

enum : uint32_t { kDataUInt32 = 3, kDataUInt64 = 4, kDataBlock = 7, kDataString = 8, kDataTable = 32 };

inline constexpr uint16_t kDomainId = 12356;
inline constexpr uint32_t kActionType = 50;

#pragma pack(push, 1)
// The host's request/reply record: Type at 0, Buffer at 4, BufferSize at 12, DataSize at 16.
struct HostBuffer {
    uint32_t Type;
    uint8_t* Buffer;
    uint32_t BufferSize;
    uint32_t DataSize;
};
#pragma pack(pop)
static_assert(sizeof(HostBuffer) == 20 && offsetof(HostBuffer, Buffer) == 4 &&
                  offsetof(HostBuffer, DataSize) == 16,
              "the host's TypedBuffer");

using SendEventFn = Status (*)(void* context, uint32_t eventType, uint16_t domainId, HostBuffer* data);
using WriteLogFn = Status (*)(HostBuffer* message, uint32_t level);
using RegisterEventFn = Status (*)(uint32_t actionType, uint32_t eventType, uint8_t flag);
using GetActionInterfaceFn = Status (*)(uint8_t* record);
using CreateFn = Status (*)(uint8_t* record, void** handleSlot);
using DestroyFn = Status (*)(void* handle);
using ExecuteGetFn = Status (*)(void*, void* context, void*, HostBuffer* opcode, void*, void*, void*, void*,
                                HostBuffer* request, HostBuffer* response);
using ExecuteSetFn = Status (*)(void*, void* context, void*, HostBuffer* opcode, void*, void*, void*, void*,
                                HostBuffer* request);
using ReceiveEventFn = Status (*)(void*, void*, uint32_t eventType, uint16_t domainId, HostBuffer* data);

// Where the fields of the interface record lie.
namespace at {
inline constexpr size_t InterfaceType = 0, InterfaceVersion = 4, InterfaceSize = 6, ActionType = 8, Name = 16,
                        Description = 80, ActionAttribute = 144, Create = 146, Destroy = 154,
                        ExecuteGet = 162, ExecuteSet = 170, ReceiveEvent = 178, SendEvent = 186,
                        TraceLevel = 194, WriteLog = 198, RegisterEvent = 206, End = 222;
} // namespace at

// The interface record as raw bytes of any size (the host may pass a larger one).
class InterfaceRecord {
  public:
    explicit InterfaceRecord(size_t size = at::End, uint8_t fill = 0) : m_Bytes(size, fill) {}
    uint8_t* data() { return m_Bytes.data(); }
    size_t size() const { return m_Bytes.size(); }
    const std::vector<uint8_t>& bytes() const { return m_Bytes; }

    template <typename T> void Put(size_t offset, T value) {
        std::memcpy(&m_Bytes[offset], &value, sizeof value);
    }
    template <typename T> T Read(size_t offset) const {
        T value;
        std::memcpy(&value, &m_Bytes[offset], sizeof value);
        return value;
    }
    std::string Text(size_t offset, size_t capacity) const;

    // Type 2, the given size field and version, the recording host's functions and a verbosity.
    void PrepareHeader(uint16_t sizeField, uint16_t version = 0);
    void PutHostFunctions(uint32_t traceLevel);

  private:
    std::vector<uint8_t> m_Bytes;
};

// What reached the host, in arrival order.
struct HostCall {
    enum class Kind { Log, Event, Register } kind;
    uint32_t level = 0;  // Log
    std::string text;    // Log
    uint32_t event = 0;  // Event, Register
    uint16_t domain = 0; // Event
    void* context = nullptr;
    bool hasData = false; // Event
    // The data or message record's header, unpacked (its Buffer is not to be followed after the call).
    uint32_t dataType = 0;
    uint32_t dataBufferSize = 0;
    uint32_t dataSize = 0;
    std::vector<uint8_t> data;
    uint32_t actionType = 0; // Register
    uint8_t flag = 0;        // Register
    bool afterClose = false; // arrived after the test marked the module destroyed
    std::thread::id thread;  // the module's thread that made the call
    uint64_t tick = 0;       // Recorder::Tick() when the call arrived
};

class Action;

// What a re-entrant host asked the module from inside its SendEvent, and the answer.
struct Answer {
    uint32_t event = 0; // the event being delivered
    std::string opcode;
    Status status = 0;
    uint32_t value = 0; // first four bytes of the reply
};

// Records every host function call. The host functions are plain C functions without a user
// argument, so there is one recorder per process.
class Recorder {
  public:
    static Recorder& Get();

    static Status WriteLog(HostBuffer* message, uint32_t level);
    static Status SendEvent(void* context, uint32_t eventType, uint16_t domainId, HostBuffer* data);
    static Status RegisterEvent(uint32_t actionType, uint32_t eventType, uint8_t flag);

    void Clear();
    // From now on every call counts as late (ActionDestroy has returned).
    void MarkClosed();
    // A new action was created: its calls are not late.
    void MarkOpen();
    std::vector<HostCall> Calls() const;
    std::vector<HostCall> Events() const;
    std::vector<HostCall> EventsOf(uint32_t eventType) const;
    std::vector<std::string> Lines() const;
    size_t CountLine(const std::string& line) const;
    bool HasLine(const std::string& line) const { return CountLine(line) > 0; }
    size_t LateCalls() const;

    // Waits until the predicate over the calls holds; false after the time-out.
    bool WaitFor(const std::function<bool(const std::vector<HostCall>&)>& predicate,
                 std::chrono::milliseconds timeout);
    bool WaitForLine(const std::string& line, std::chrono::milliseconds timeout);
    bool WaitForEvent(uint32_t eventType, std::chrono::milliseconds timeout);
    // Waits until at least `count` events of the type have arrived (the module delivers events on a
    // thread of its own, so they may come just after the call that raised them has returned).
    bool WaitForEvents(uint32_t eventType, size_t count, std::chrono::milliseconds timeout);

    // Makes SendEvent of `eventType` stay inside the host (recorded, not yet returned) until
    // ReleaseEvent, as a slow host would.
    void HoldEvent(uint32_t eventType);
    void ReleaseEvent();
    // A host that answers events with requests on the delivering thread, before SendEvent returns, as
    // a real host may: "_TMP" on a threshold event, "PPPS" on suspend or resume, "RFCI" on an RF
    // event. Null: events are only recorded.
    void AnswerEventsWith(Action* action);
    std::vector<Answer> Answers() const;
    bool WaitForAnswers(size_t count, std::chrono::milliseconds timeout);
    // A host that destroys the action from inside its SendEvent of `eventType`, once, before that
    // SendEvent returns. Null: none does.
    void DestroyOnEvent(Action* action, uint32_t eventType);
    // Waits until that destroy has returned and gives its status; false after the time-out.
    bool WaitForDestroyOnEvent(Status* status, std::chrono::milliseconds timeout);
    // Together with DestroyOnEvent: creates `next` (verbosity `traceLevel`) right after that destroy,
    // still inside the same SendEvent, as a host restarting the action would. Null: none.
    void RecreateOnEvent(Action* next, uint32_t traceLevel);
    Status RecreateStatus() const {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_RecreateStatus;
    }
    // SendEvent answers `status` from now on (QAVO_OK by default), as a host refusing events would.
    void AnswerEventsWithStatus(Status status);
    // SendEvent calls that began while another was still inside the host.
    size_t OverlappingSends() const { return m_OverlappingSends.load(); }

    // The order in which things happened, for checks of "before": a tick of one counter per step.
    uint64_t Tick() { return ++m_Clock; }
    uint64_t HeldEventReturnedAt() const;

  private:
    void Add(HostCall call);
    void HoldIfAsked(uint32_t eventType);
    void AnswerIfAsked(uint32_t eventType);
    void DestroyIfAsked(uint32_t eventType);

    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<HostCall> m_Calls;
    bool m_Closed = false;
    bool m_Holding = false;
    uint32_t m_HeldEvent = 0;
    uint64_t m_HeldEventReturnedAt = 0;
    Action* m_Answering = nullptr;
    std::vector<Answer> m_Answers;
    Action* m_Destroying = nullptr;
    Action* m_Recreating = nullptr;
    uint32_t m_RecreateLevel = 0;
    Status m_RecreateStatus = 0;
    Status m_SendStatus = 0;
    std::atomic<int> m_SendsInside{0};
    std::atomic<size_t> m_OverlappingSends{0};
    uint32_t m_DestroyEvent = 0;
    bool m_DestroyedOnEvent = false;
    Status m_DestroyOnEventStatus = 0;
    std::atomic<uint64_t> m_Clock{0};
};

// The module, loaded once per process: its state is global, and it is never unloaded while the
// tests run.
class LoadedModule {
  public:
    static LoadedModule& Get();
    GetActionInterfaceFn GetActionInterface() const { return m_GetActionInterface; }

  private:
    LoadedModule();
    GetActionInterfaceFn m_GetActionInterface = nullptr;
};

// A reply or request buffer the host owns, with its record.
struct HostData {
    explicit HostData(uint32_t type, size_t capacity, uint8_t fill = 0);
    HostData(const HostData&) = delete;
    HostData& operator=(const HostData&) = delete;
    uint32_t U32(size_t offset = 0) const;
    std::vector<uint8_t> Bytes(size_t count) const { return {bytes.begin(), bytes.begin() + count}; }

    std::vector<uint8_t> bytes;
    HostBuffer record{};
};

// One action instance from GetActionInterface to ActionDestroy, driven through the record only.
class Action {
  public:
    Action() = default;
    ~Action();
    Action(const Action&) = delete;
    Action& operator=(const Action&) = delete;

    // GetActionInterface and ActionCreate with a fresh 222-byte record.
    Status Create(uint32_t traceLevel);
    // ActionDestroy; afterwards the recorder counts every host call as late.
    Status Destroy();
    bool created() const { return m_Created; }
    // What ActionCreate left in the handle slot (which the host had filled with a non-null value).
    void* handle() const { return m_Handle; }

    // A get with a 4-byte opcode record; the response is given by the caller.
    Status Get(const char* opcode, HostData& response, void* context = nullptr);
    // A set of one little-endian 32-bit value.
    Status Set(const char* opcode, uint32_t value, void* context = nullptr);
    Status ReceiveEvent(uint32_t eventType, HostBuffer* data);

    InterfaceRecord& record() { return m_Record; }
    ExecuteGetFn get() const;
    ExecuteSetFn set() const;
    CreateFn create() const;
    ReceiveEventFn receive() const;

  private:
    InterfaceRecord m_Record;
    bool m_Created = false;
    void* m_Handle = nullptr;
};

// An opcode record with a 4-byte buffer of its own.
struct OpcodeRecord {
    explicit OpcodeRecord(const char* opcode);
    uint8_t text[4];
    HostBuffer record{};
};

template <typename Fn> Fn FieldFunction(const InterfaceRecord& record, size_t offset) {
    Fn fn;
    static_assert(sizeof fn == 8, "8-byte function pointers");
    const uint64_t raw = record.Read<uint64_t>(offset);
    std::memcpy(&fn, &raw, sizeof fn);
    return fn;
}

inline std::vector<uint8_t> LE32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Runs `work` on a thread of its own; if it has not finished within `timeout` (a deadlock), reports
// it and ends the process, since the blocked threads can be neither joined nor abandoned.
void FinishesWithin(const std::function<void()>& work, std::chrono::milliseconds timeout, const char* what);

// Generous safety nets for waits on the module's threads; the detection interval is 10 s.
inline constexpr std::chrono::milliseconds kEventWait{10000};
inline constexpr std::chrono::milliseconds kPollWait{30000};

} // namespace ith
