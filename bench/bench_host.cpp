/*
 * Plays the host with callbacks that do little but count, so a measured get or event carries
 * little cost from this side. BenchAction has the loaded module prepare the interface record, adds
 * the callbacks and keeps the entry points it calls later. The callbacks are plain functions and
 * report through the one HostCounts behind Host(). Create must succeed before Get or Destroy,
 * which call through pointers it sets.
 */
#include "bench/bench_host.h"

#include <cstring>

#include "bench/handovers.h"
#include "bench/pinning.h"

namespace bench {

namespace {

ith::Status WriteLog(ith::HostBuffer*, uint32_t) {
    Host().lines.fetch_add(1, std::memory_order_relaxed);
    return ith::kOk;
}

ith::Status SendEvent(void*, uint32_t eventType, uint16_t, ith::HostBuffer*) {
    // Read before anything else, so the counting below stays out of the measured latency.
    const int64_t now = NowNs();
    HostCounts& host = Host();
    host.events.fetch_add(1, std::memory_order_relaxed);
    if (eventType == ith::kEventTempThresholdCrossed) {
        host.lastThresholdNs.store(now, std::memory_order_relaxed);
        host.deliveryThread.store(CurrentThreadId(), std::memory_order_relaxed);
        // Release publishes the two stamps above: a waiter that sees this count grow through an
        // acquire load also sees them.
        host.thresholdEvents.fetch_add(1, std::memory_order_release);
        host.thresholdArrived.Unpark();
    }
    if (host.hold.load()) {
        host.holding.fetch_add(1);
        // Tested again after each park, so a wake while hold is still set keeps the call here.
        while (host.hold.load())
            host.released.Park();
        host.holding.fetch_sub(1);
    }
    return ith::kOk;
}

ith::Status RegisterEvent(uint32_t, uint32_t, uint8_t) {
    return ith::kOk;
}

} // namespace

HostCounts& Host() {
    static HostCounts counts;
    return counts;
}

ith::Status BenchAction::Create(uint32_t traceLevel) {
    m_Record = ith::InterfaceRecord();
    m_Record.PrepareHeader(ith::at::End);
    const ith::Status status = ith::LoadedModule::Get().GetActionInterface()(m_Record.data());
    if (status != ith::kOk)
        return status;
    // The callbacks must be in the record before Create is called with it below.
    m_Record.Put<ith::SendEventFn>(ith::at::SendEvent, &SendEvent);
    m_Record.Put<uint32_t>(ith::at::TraceLevel, traceLevel);
    m_Record.Put<ith::WriteLogFn>(ith::at::WriteLog, &WriteLog);
    m_Record.Put<ith::RegisterEventFn>(ith::at::RegisterEvent, &RegisterEvent);
    m_Get = ith::FieldFunction<ith::ExecuteGetFn>(m_Record, ith::at::ExecuteGet);
    m_Destroy = ith::FieldFunction<ith::DestroyFn>(m_Record, ith::at::Destroy);
    void* handle = &m_Record;
    return ith::FieldFunction<ith::CreateFn>(m_Record, ith::at::Create)(m_Record.data(), &handle);
}

ith::Status BenchAction::Destroy() {
    return m_Destroy(nullptr);
}

ith::Status BenchAction::Get(uint32_t opcode, ith::HostBuffer* response) {
    uint8_t text[4];
    std::memcpy(text, &opcode, sizeof text);
    ith::HostBuffer op{ith::kDataUInt32, text, sizeof text, sizeof text};
    return m_Get(nullptr, nullptr, nullptr, &op, nullptr, nullptr, nullptr, nullptr, nullptr, response);
}

std::string CheckedTemperature(BenchAction& action, uint32_t degrees) {
    // In little-endian memory these are the bytes 5F 54 4D 50, the characters of _TMP in order.
    constexpr uint32_t kTmp = 0x504D545F;
    uint8_t bytes[4] = {};
    ith::HostBuffer reply{ith::kDataUInt32, bytes, 4, 0};
    const ith::Status status = action.Get(kTmp, &reply);
    uint32_t value = 0;
    std::memcpy(&value, bytes, sizeof value);
    if (status == ith::kOk && reply.DataSize == 4 && value == degrees)
        return std::string();
    return "_TMP get answered status " + std::to_string(status) + ", " + std::to_string(reply.DataSize) +
           " bytes, value " + std::to_string(value) + " (expected " + std::to_string(degrees) + ")";
}

} // namespace bench
