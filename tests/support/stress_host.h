// The host side of the stress test: the three host functions the module calls, kept cheap (counters,
// no per-call storage) so that a long run does not grow, and each checking what the module hands over.
// The host is "open" from just before ActionCreate until ActionDestroy has returned; a line, event or
// registration outside that window is a violation.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/test_host.h"

namespace stress {

// Every broken expectation of the run, from any thread; the first few are kept for the report.
class Violations {
  public:
    static Violations& Get();
    void Add(const std::string& what);
    size_t Count() const { return m_Count.load(); }
    std::vector<std::string> First() const;

  private:
    static constexpr size_t kKept = 40;
    std::atomic<size_t> m_Count{0};
    mutable std::mutex m_Lock;
    std::vector<std::string> m_First;
};

// Events by type that the module may send, and what reached the host.
struct HostTally {
    std::atomic<uint64_t> lines{0};
    std::atomic<uint64_t> events[64] = {};
    std::atomic<uint64_t> registrations{0};
    std::atomic<uint64_t> pollEnds{0}; // "DeviceDetectionPollingThread exit status" lines
    std::atomic<uint64_t> answers{0};  // requests the host made from inside SendEvent
};

class StressAction;

class StressHost {
  public:
    static StressHost& Get();

    void Open() { m_Open.store(true); }
    void Close() { m_Open.store(false); }
    const HostTally& tally() const { return m_Tally; }

    // Fills the record's host fields with this host's functions and the verbosity.
    static void PutHostFunctions(ith::InterfaceRecord& record, uint32_t traceLevel);

    static ith::Status WriteLog(ith::HostBuffer* message, uint32_t level);
    static ith::Status SendEvent(void* context, uint32_t eventType, uint16_t domainId, ith::HostBuffer* data);
    static ith::Status RegisterEvent(uint32_t actionType, uint32_t eventType, uint8_t flag);

    // The host answers events with a request on the delivering thread before SendEvent returns,
    // as a real host may: "_TMP" on a threshold event, "PPPS" on suspend or resume, "RFCI" on an RF
    // event. Set by StressAction from its creation until its destruction has returned.
    void AnswerWith(StressAction* action) { m_Answering.store(action); }

  private:
    void CheckOpen(const char* what, uint32_t value);
    void Answer(uint32_t eventType);

    static constexpr uint64_t kAnswerEvery = 64;

    std::atomic<bool> m_Open{false};
    std::atomic<StressAction*> m_Answering{nullptr};
    HostTally m_Tally;
};

// One action instance driven through the record, with this host's functions.
class StressAction {
  public:
    ith::Status Create(uint32_t traceLevel);
    ith::Status Destroy();

    ith::Status Get(uint32_t opcode, ith::HostBuffer* response, void* context);
    ith::Status Set(uint32_t opcode, ith::HostBuffer* request, void* context);
    ith::Status ReceiveEvent(uint32_t eventType, ith::HostBuffer* data);
    // With an opcode record the caller built (any size or content, or null).
    ith::Status GetRaw(ith::HostBuffer* opcode, ith::HostBuffer* response);
    ith::Status SetRaw(ith::HostBuffer* opcode, ith::HostBuffer* request);

  private:
    ith::InterfaceRecord m_Record;
    ith::ExecuteGetFn m_Get = nullptr;
    ith::ExecuteSetFn m_Set = nullptr;
    ith::ReceiveEventFn m_Receive = nullptr;
    ith::DestroyFn m_Destroy = nullptr;
};

} // namespace stress
