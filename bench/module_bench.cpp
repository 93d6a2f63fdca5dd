// The loaded module against a configured zero-latency virtual modem: "_TMP" gets beside the floor of
// any asynchronous completion (a bare cross-thread event round trip on the same platform primitives),
// in interleaved rounds with the context switches of each, "RFCI" from memory, heap allocations per get
// charged to module, simulator and host, growth over many gets, and 1 against 16 host threads.
#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <time.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "mbnsim/mbnsim.h"
#include "platform/testing.h"
#include "platform/win.h"
#include "tests/support/stress_host.h"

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

// ---- Interleaved rounds: the floor and the get, turn about ----

// Scale of the measurement: QAVO_BENCH_QUICK (as scripts/bench.sh --quick sets it) runs a few short
// rounds only, as CI does.
bool Quick() {
    static const bool quick = std::getenv("QAVO_BENCH_QUICK") != nullptr;
    return quick;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Voluntary and involuntary context switches of the whole process (every thread, exited ones too).
struct Switches {
    double voluntary = 0;
    double involuntary = 0;
};
Switches ProcessSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_nvcsw), static_cast<double>(usage.ru_nivcsw)};
}

// The event round trip of BM_EventRoundTripFloor, with its peer kept for several rounds.
class FloorPeer {
  public:
    FloorPeer()
        : m_Request(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          m_Answer(CreateEventW(nullptr, FALSE, FALSE, nullptr)), m_Peer([this] {
              while (WaitForSingleObject(m_Request, INFINITE) == WAIT_OBJECT_0 && !m_Stop.load())
                  SetEvent(m_Answer);
          }) {}
    ~FloorPeer() {
        m_Stop.store(true);
        SetEvent(m_Request);
        m_Peer.join();
        CloseHandle(m_Request);
        CloseHandle(m_Answer);
    }
    FloorPeer(const FloorPeer&) = delete;
    FloorPeer& operator=(const FloorPeer&) = delete;
    void RoundTrip() {
        SetEvent(m_Request);
        WaitForSingleObject(m_Answer, INFINITE);
    }

  private:
    HANDLE m_Request;
    HANDLE m_Answer;
    std::atomic<bool> m_Stop{false};
    std::thread m_Peer;
};

double CpuSeconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

struct Phase {
    double seconds = 0;
    Switches switches;
    double callerCpu = 0; // CPU of the calling (host) thread
    double otherCpu = 0;  // CPU of every other thread: the platform's, the simulator's
};
template <typename Step> Phase RunPhase(int iterations, Step step) {
    const Switches before = ProcessSwitches();
    const double processBefore = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID);
    const double threadBefore = CpuSeconds(CLOCK_THREAD_CPUTIME_ID);
    const double start = Now();
    for (int i = 0; i < iterations; ++i)
        step();
    Phase phase;
    phase.seconds = Now() - start;
    phase.callerCpu = CpuSeconds(CLOCK_THREAD_CPUTIME_ID) - threadBefore;
    phase.otherCpu = CpuSeconds(CLOCK_PROCESS_CPUTIME_ID) - processBefore - phase.callerCpu;
    const Switches after = ProcessSwitches();
    phase.switches = {after.voluntary - before.voluntary, after.involuntary - before.involuntary};
    return phase;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Rounds of the floor and the "_TMP" get, in turn and in alternating order, so that a change of load
// on the machine moves both alike; the ratio of each round, reported as the median and its range.
// Context switches per get and per floor round trip are counted over the same phases.
void BM_TmpGetInterleaved(benchmark::State& state) {
    stress::StressAction& action = Action();
    const int rounds = Quick() ? 3 : 9;
    const int iterations = Quick() ? 300 : 4000;
    FloorPeer floor;
    for (int i = 0; i < 200; ++i) {
        floor.RoundTrip();
        GetTemperature(action);
    }
    std::vector<double> ratios, floors, gets;
    double getCallerCpu = 0, getOtherCpu = 0, floorCallerCpu = 0, floorOtherCpu = 0;
    Switches getSwitches, floorSwitches;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            Phase f, g;
            const auto runFloor = [&] { f = RunPhase(iterations, [&] { floor.RoundTrip(); }); };
            const auto runGet = [&] { g = RunPhase(iterations, [&] { GetTemperature(action); }); };
            if (round % 2 == 0) {
                runFloor();
                runGet();
            } else {
                runGet();
                runFloor();
            }
            floors.push_back(f.seconds * 1e9 / iterations);
            gets.push_back(g.seconds * 1e9 / iterations);
            ratios.push_back(g.seconds / f.seconds);
            getCallerCpu += g.callerCpu;
            getOtherCpu += g.otherCpu;
            floorCallerCpu += f.callerCpu;
            floorOtherCpu += f.otherCpu;
            getSwitches.voluntary += g.switches.voluntary;
            getSwitches.involuntary += g.switches.involuntary;
            floorSwitches.voluntary += f.switches.voluntary;
            floorSwitches.involuntary += f.switches.involuntary;
        }
    }
    const double n = static_cast<double>(rounds) * iterations * static_cast<double>(state.iterations());
    state.counters["rounds"] = static_cast<double>(rounds);
    state.counters["floor_ns"] = Median(floors);
    state.counters["get_ns"] = Median(gets);
    state.counters["ratio_median"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
    state.counters["get_voluntary_switches"] = getSwitches.voluntary / n;
    state.counters["get_involuntary_switches"] = getSwitches.involuntary / n;
    state.counters["floor_voluntary_switches"] = floorSwitches.voluntary / n;
    state.counters["floor_involuntary_switches"] = floorSwitches.involuntary / n;
    // Where a get's CPU goes: the host thread (module, simulator entry) and the other threads (the
    // simulator's dispatch and the module's sink on them); the floor's the same way.
    state.counters["get_host_cpu_ns"] = getCallerCpu * 1e9 / n;
    state.counters["get_other_threads_cpu_ns"] = getOtherCpu * 1e9 / n;
    state.counters["floor_caller_cpu_ns"] = floorCallerCpu * 1e9 / n;
    state.counters["floor_peer_cpu_ns"] = floorOtherCpu * 1e9 / n;
}
BENCHMARK(BM_TmpGetInterleaved)->Iterations(1)->UseRealTime();

// ---- Allocations ----

// Allocations per "_TMP" get after warm-up, at the C allocator (so HeapAlloc, CoTaskMemAlloc,
// SysAllocString, the safe arrays and operator new all count), charged to the module, the simulator
// or the host program by the call stack that made them.
void BM_TmpGetAllocations(benchmark::State& state) {
    stress::StressAction& action = Action();
    for (int i = 0; i < 1000; ++i)
        GetTemperature(action);
    bench::StartAttribution();
    const bench::AllocCounts before = bench::Allocations();
    for (auto _ : state)
        GetTemperature(action);
    const bench::AllocCounts after = bench::Allocations();
    bench::StopAttribution();
    const double n = static_cast<double>(state.iterations());
    const auto per = [&](bench::AllocOwner owner) {
        const int i = static_cast<int>(owner);
        return static_cast<double>(after.owner[i] - before.owner[i]) / n;
    };
    state.counters["process_allocs_per_get"] = static_cast<double>(after.calls - before.calls) / n;
    state.counters["module_allocs_per_get"] = per(bench::AllocOwner::Module);
    state.counters["simulator_allocs_per_get"] = per(bench::AllocOwner::Simulator);
    state.counters["host_allocs_per_get"] = per(bench::AllocOwner::Host);
    state.counters["other_allocs_per_get"] = per(bench::AllocOwner::Other);
}
BENCHMARK(BM_TmpGetAllocations)->UseRealTime()->Iterations(20000);

// Many gets without attribution: nothing may grow, neither the stand-in's live heap blocks and handles
// nor the process's live allocations.
void BM_TmpGetGrowth(benchmark::State& state) {
    stress::StressAction& action = Action();
    for (int i = 0; i < 1000; ++i)
        GetTemperature(action);
    qavo_platform_stats before{};
    qavo_platform_get_stats(&before);
    const bench::AllocCounts allocsBefore = bench::Allocations();
    for (auto _ : state)
        GetTemperature(action);
    const bench::AllocCounts allocsAfter = bench::Allocations();
    qavo_platform_stats after{};
    qavo_platform_get_stats(&after);
    const double n = static_cast<double>(state.iterations());
    const auto live = [](const bench::AllocCounts& c) {
        return static_cast<double>(c.calls) - static_cast<double>(c.frees);
    };
    state.counters["process_allocs_per_get"] =
        static_cast<double>(allocsAfter.calls - allocsBefore.calls) / n;
    state.counters["live_block_growth"] = live(allocsAfter) - live(allocsBefore);
    state.counters["live_heap_block_growth"] =
        static_cast<double>(after.live_heap_blocks - before.live_heap_blocks);
    state.counters["live_handle_growth"] = static_cast<double>(after.live_handles - before.live_handles);
    state.counters["requests"] = n;
}

// ---- Many host threads ----

// Gets per thread of `threads` host threads running for `seconds`.
std::vector<double> GetsPerThread(int threads, double seconds) {
    stress::StressAction& action = Action();
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<double> counts(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            uint64_t mine = 0;
            while (!stop.load(std::memory_order_relaxed)) {
                GetTemperature(action);
                ++mine;
            }
            counts[static_cast<size_t>(t)] = static_cast<double>(mine);
        });
    }
    go.store(true);
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); // the measured interval
    stop.store(true);
    for (std::thread& thread : pool)
        thread.join();
    return counts;
}

// One thread and sixteen in turn, over equal intervals: the rate of sixteen against one (median of the
// rounds), and how evenly the sixteen were served (the slowest thread against their mean).
void BM_TmpGetFairness(benchmark::State& state) {
    Action();
    const int rounds = Quick() ? 1 : 3;
    const double seconds = Quick() ? 0.05 : 0.5;
    std::vector<double> ratios, rates1, rates16, fairness;
    double minGets = 0, meanGets = 0, switches1 = 0, switches16 = 0;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            const Switches start = ProcessSwitches();
            const std::vector<double> one = GetsPerThread(1, seconds);
            const Switches middle = ProcessSwitches();
            const std::vector<double> sixteen = GetsPerThread(16, seconds);
            const Switches end = ProcessSwitches();
            const double total = std::accumulate(sixteen.begin(), sixteen.end(), 0.0);
            switches1 +=
                (middle.voluntary + middle.involuntary - start.voluntary - start.involuntary) / one[0];
            switches16 += (end.voluntary + end.involuntary - middle.voluntary - middle.involuntary) / total;
            const double mean = total / 16;
            const double slowest = *std::min_element(sixteen.begin(), sixteen.end());
            rates1.push_back(one[0] / seconds);
            rates16.push_back(total / seconds);
            ratios.push_back(total / one[0]);
            fairness.push_back(slowest / mean);
            if (fairness.size() == 1 ||
                slowest / mean <= *std::min_element(fairness.begin(), fairness.end())) {
                minGets = slowest;
                meanGets = mean;
            }
        }
    }
    state.counters["rate1_per_s"] = Median(rates1);
    state.counters["rate16_per_s"] = Median(rates16);
    state.counters["ratio_median"] = Median(ratios);
    state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["slowest_over_mean"] = *std::min_element(fairness.begin(), fairness.end());
    state.counters["slowest_thread_gets"] = minGets;
    state.counters["mean_thread_gets"] = meanGets;
    state.counters["switches_per_get_1"] = switches1 / rounds;
    state.counters["switches_per_get_16"] = switches16 / rounds;
}
BENCHMARK(BM_TmpGetFairness)->Iterations(1)->UseRealTime();

} // namespace

int main(int argc, char** argv) {
    // QAVO_BENCH_GROWTH_REQUESTS sets the request count of the growth check (a million by default).
    const char* growth = std::getenv("QAVO_BENCH_GROWTH_REQUESTS");
    const long requests = growth != nullptr ? std::atol(growth) : 1000000;
    benchmark::RegisterBenchmark("BM_TmpGetGrowth", BM_TmpGetGrowth)->Iterations(requests)->UseRealTime();
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
