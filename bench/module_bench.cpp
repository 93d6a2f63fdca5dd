// The loaded module against a configured zero-latency virtual modem: "_TMP" gets beside the floor of
// any asynchronous completion (a bare cross-thread event round trip on the same platform primitives),
// "RFCI" from memory, heap allocations per get, and the get rate from 1, 4 and 16 host threads.
#include <benchmark/benchmark.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <thread>

#include "bench/alloc_counter.h"
#include "mbnsim/mbnsim.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "tests/stress/stress_host.h"

namespace {

constexpr uint32_t kTmp = 0x504D545F;
constexpr uint32_t kRfci = 0x49434652;

// One action, created once, with a modem that answers at once.
stress::StressAction& Action() {
    static stress::StressAction* action = [] {
        if (mbnsim_install() != 0)
            std::abort();
        mbnsim_modem_config config;
        mbnsim_modem_config_init(&config);
        mbnsim_modem_add(&config);
        auto* created = new stress::StressAction();
        stress::StressHost::Get().Open();
        if (created->Create(1) != ith::kOk)
            std::abort();
        return created;
    }();
    return *action;
}

bool GetTemperature(stress::StressAction& action) {
    uint8_t bytes[4] = {};
    ith::HostBuffer reply{ith::kDataUInt32, bytes, 4, 0};
    return action.Get(kTmp, &reply, nullptr) == ith::kOk && reply.DataSize == 4;
}

// The floor: a request event set on this thread, answered by another thread's event.
void BM_EventRoundTripFloor(benchmark::State& state) {
    HANDLE request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE answer = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    std::atomic<bool> stop{false};
    std::thread peer([&] {
        while (WaitForSingleObject(request, INFINITE) == WAIT_OBJECT_0 && !stop.load())
            SetEvent(answer);
    });
    for (auto _ : state) {
        SetEvent(request);
        WaitForSingleObject(answer, INFINITE);
    }
    stop.store(true);
    SetEvent(request);
    peer.join();
    CloseHandle(request);
    CloseHandle(answer);
}
BENCHMARK(BM_EventRoundTripFloor)->UseRealTime();

void BM_TmpGet(benchmark::State& state) {
    stress::StressAction& action = Action();
    for (auto _ : state) {
        if (!GetTemperature(action)) {
            state.SkipWithError("_TMP get failed");
            break;
        }
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TmpGet)->UseRealTime();
// The same from several host threads at once: the rate must not collapse into a lock convoy.
BENCHMARK(BM_TmpGet)->Name("BM_TmpGetThreads")->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_RfciGet(benchmark::State& state) {
    stress::StressAction& action = Action();
    GetTemperature(action); // configured
    uint8_t bytes[180];
    for (auto _ : state) {
        ith::HostBuffer reply{ith::kDataBlock, bytes, sizeof bytes, 0};
        if (action.Get(kRfci, &reply, nullptr) != ith::kOk) {
            state.SkipWithError("RFCI get failed");
            break;
        }
    }
}
BENCHMARK(BM_RfciGet)->UseRealTime();

// Heap allocations per "_TMP" get after warm-up: the stand-in's HeapAlloc and CoTaskMemAlloc (what
// the module and the platform allocate), and every operator new in the process (the simulator's
// queues included). Live heap blocks before and after show whether anything grows.
void BM_TmpGetAllocations(benchmark::State& state) {
    stress::StressAction& action = Action();
    for (int i = 0; i < 1000; ++i)
        GetTemperature(action);
    qavo_platform_stats before{};
    qavo_platform_get_stats(&before);
    const uint64_t newsBefore = bench::NewCalls();
    for (auto _ : state)
        GetTemperature(action);
    qavo_platform_stats after{};
    qavo_platform_get_stats(&after);
    const double n = static_cast<double>(state.iterations());
    state.counters["platform_allocs_per_get"] =
        static_cast<double>((after.heap_allocs - before.heap_allocs) +
                            (after.task_allocs - before.task_allocs)) /
        n;
    state.counters["process_news_per_get"] = static_cast<double>(bench::NewCalls() - newsBefore) / n;
    state.counters["live_heap_block_growth"] =
        static_cast<double>(after.live_heap_blocks - before.live_heap_blocks);
    state.counters["live_handle_growth"] = static_cast<double>(after.live_handles - before.live_handles);
    state.counters["requests"] = n;
}
BENCHMARK(BM_TmpGetAllocations)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // QAVO_BENCH_GROWTH_REQUESTS sets the request count of the growth check (a million by default).
    const char* growth = std::getenv("QAVO_BENCH_GROWTH_REQUESTS");
    const long requests = growth != nullptr ? std::atol(growth) : 1000000;
    benchmark::RegisterBenchmark("BM_TmpGetGrowth", BM_TmpGetAllocations)
        ->Iterations(requests)
        ->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
