// The module's own code paths, linked in: TraceMessage below the verbosity beside the literal
// algorithm (zero-fill both line buffers, then compare), the "PPSS" reply, the ACT frequency info path
// (decode, compare, store; the host's send a no-op), and an idle timer's CPU use.
#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/alloc_counter.h"
#include "bench/process_stats.h"
#include "ccb/ccb_lock.h"
#include "ccb/ccb_timer.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "host/module_globals.h"
#include "host/trace.h"
#include "rf/act_freq_info.h"
#include "rf/ppss_reply.h"
#ifndef _WIN32
#include "platform/testing.h"
#endif

namespace {

StatusCode NoSend(void*, uint32_t, uint16_t, TypedBuffer*) {
    return QAVO_OK;
}
StatusCode NoLog(TypedBuffer*, uint32_t) {
    return QAVO_OK;
}

// Real time decides how long each runs: under Wine the CPU clock moves in steps of 10 ms, and a step
// in the first, cold call would end the run there.
void BM_TraceBelowVerbosity(benchmark::State& state) {
    g_TraceVerbosity = 1;
    g_HostWriteLog = &NoLog;
    int32_t value = 0;
    for (auto _ : state) {
        TraceMessage(4, L"\t *****requestID = %d\n", value);
        benchmark::DoNotOptimize(++value);
    }
    // Counted over calls of its own, outside the benchmark's loop, whose start and stop allocate on
    // some targets (MinGW's threads library makes a lock's state on its first use). Every allocator of
    // the process ends in the one counted.
    const uint64_t allocsBefore = bench::Allocations().calls;
    for (int i = 0; i < 100000; ++i) {
        TraceMessage(4, L"\t *****requestID = %d\n", value);
        benchmark::DoNotOptimize(++value);
    }
    state.counters["allocs"] = static_cast<double>(bench::Allocations().calls - allocsBefore);
}
BENCHMARK(BM_TraceBelowVerbosity)->UseRealTime();

// The algorithm as written: both buffers zero-filled before the level is compared.
[[gnu::noinline]] void LiteralTraceBelowVerbosity(int32_t level, int32_t value) {
    wchar_t wideLine[1024];
    char narrowLine[1024];
    std::memset(wideLine, 0, sizeof wideLine);
    std::memset(narrowLine, 0, sizeof narrowLine);
    benchmark::DoNotOptimize(wideLine);
    benchmark::DoNotOptimize(narrowLine);
    benchmark::ClobberMemory();
    if (level > g_TraceVerbosity.load(std::memory_order_relaxed))
        return;
    benchmark::DoNotOptimize(value);
}

void BM_TraceLiteralFloor(benchmark::State& state) {
    g_TraceVerbosity = 1;
    int32_t value = 0;
    for (auto _ : state)
        LiteralTraceBelowVerbosity(4, ++value);
}
BENCHMARK(BM_TraceLiteralFloor)->UseRealTime();

void BM_PpssReply(benchmark::State& state) {
    uint8_t bytes[256];
    for (auto _ : state) {
        TypedBuffer reply{QAVO_DATA_TABLE, bytes, sizeof bytes, 0};
        benchmark::DoNotOptimize(ActionGetPpss(&reply));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_PpssReply)->UseRealTime();

CMbimDeviceInterface* Device() {
    static CMbimDeviceInterface* device = [] {
        CMbimDeviceInterface* created = nullptr;
        if (FAILED(CMbimDeviceInterface::CreateInstance(&created)))
            std::abort();
        qavo_ccb_lock_init(&created->m_RfChannelLock);
        PublishWwanDevice(created);
        return created;
    }();
    return device;
}

// Two payloads in turn, so every notification changes the channels and sends both events.
void BM_ActFreqInfoPath(benchmark::State& state) {
    CMbimDeviceInterface* device = Device();
    g_TraceVerbosity = 1;
    g_HostSendEvent = &NoSend;
    SAFEARRAY* payloads[2];
    for (int p = 0; p < 2; ++p) {
        payloads[p] = SafeArrayCreateVector(VT_UI1, 0, kActFreqInfoCapacity);
        auto* bytes = static_cast<uint8_t*>(payloads[p]->pvData);
        std::memset(bytes, 0, kActFreqInfoCapacity);
        bytes[0] = 1;
        for (int k = 0; k < 3; ++k) {
            const uint64_t frequency = 1842500 + 100 * k + p;
            std::memcpy(bytes + 12 + 24 * k, &frequency, 8);
            const uint32_t status = 1 + p;
            std::memcpy(bytes + 12 + 24 * k + 20, &status, 4);
        }
    }
    int which = 0;
    for (auto _ : state) {
        if (SUCCEEDED(ParseACTFreqInfo(device, payloads[which])))
            NotifyRfChannelChanges(device);
        which ^= 1;
    }
    SafeArrayDestroy(payloads[0]);
    SafeArrayDestroy(payloads[1]);
}
BENCHMARK(BM_ActFreqInfoPath)->UseRealTime();

void TimerCallback(void*) {}

// Threads blocked in a wait: the stand-in counts its own; under Wine the threads asleep in the kernel
// (Wine's own included, so the count is taken against the one before the timers start); -1 unknown.
int BlockedThreads() {
#ifdef _WIN32
    return bench::ThreadsAsleep();
#else
    qavo_platform_stats stats{};
    qavo_platform_get_stats(&stats);
    return stats.blocked_waits;
#endif
}

// An armed detection-style timer far from its expiry, and one that is idle after creation: over the
// measured second the process must use (next to) no CPU, and both timer threads must sit in a wait.
void BM_IdleTimers(benchmark::State& state) {
    const int before = BlockedThreads();
    qavo_ccb_timer_handle armed = 0;
    qavo_ccb_timer_handle idle = 0;
    qavo_ccb_timer_init(&armed, &TimerCallback, nullptr);
    qavo_ccb_timer_init(&idle, &TimerCallback, nullptr);
    qavo_ccb_timer_arm(&armed, 3600 * 1000);
    // Both threads have reached their waits before the measurement starts.
    int blocked = 0;
    if (before >= 0) {
        // Bounded: under Wine another thread of the process may wake meanwhile and spoil the count.
        const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while ((blocked = BlockedThreads() - before) < 2 && std::chrono::steady_clock::now() < give_up)
            std::this_thread::yield();
    }
    double cpu = 0;
    for (auto _ : state) {
        const double start = bench::ProcessCpuSeconds();
        std::this_thread::sleep_for(std::chrono::seconds(1)); // the idle period being measured
        cpu += bench::ProcessCpuSeconds() - start;
    }
    if (before >= 0)
        blocked = BlockedThreads() - before;
    state.counters["cpu_us_per_idle_second"] = cpu * 1e6 / static_cast<double>(state.iterations());
    state.counters["blocked_timer_threads"] = before >= 0 ? blocked : -1;
    qavo_ccb_timer_destroy_and_wait(&armed);
    qavo_ccb_timer_destroy_and_wait(&idle);
}
BENCHMARK(BM_IdleTimers)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
