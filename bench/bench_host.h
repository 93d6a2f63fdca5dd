// The host the benchmarks play: one action of the loaded module driven through the interface record,
// with host functions that only count, and a SendEvent that stamps the time a threshold event reaches
// the host and wakes whoever waits for it (the event latency row).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "sim/src/parker.h"
#include "tests/support/test_host.h"

namespace bench {

struct HostCounts {
    std::atomic<uint64_t> events{0};
    std::atomic<uint64_t> thresholdEvents{0};
    std::atomic<int64_t> lastThresholdNs{0}; // when the last threshold event entered SendEvent
    std::atomic<uint64_t> deliveryThread{0}; // the thread that delivered it (bench::CurrentThreadId)
    std::atomic<uint64_t> lines{0};
    mbnsim::Parker thresholdArrived; // unparked after each threshold event is stamped
    // While set, SendEvent stays inside the host (a host blocked in its own work) until it is cleared
    // and `released` unparked.
    std::atomic<bool> hold{false};
    std::atomic<uint64_t> holding{0}; // SendEvent calls inside the hold right now
    mbnsim::Parker released;
};
HostCounts& Host();

class BenchAction {
  public:
    ith::Status Create(uint32_t traceLevel);
    ith::Status Destroy();
    ith::Status Get(uint32_t opcode, ith::HostBuffer* response);

  private:
    ith::InterfaceRecord m_Record;
    ith::ExecuteGetFn m_Get = nullptr;
    ith::DestroyFn m_Destroy = nullptr;
};

// A "_TMP" get whose status, size and value are all checked: empty when it answered `degrees`, else
// why not.
std::string CheckedTemperature(BenchAction& action, uint32_t degrees);

} // namespace bench
