// The loaded module against a configured zero-latency virtual modem: "_TMP" gets beside the floor of
// any asynchronous completion (a bare cross-thread event round trip on the same platform primitives),
// in interleaved rounds with the context switches of each, "RFCI" from memory, heap allocations per get
// charged to module, simulator and host, growth over many gets, and 1 against 16 host threads.
#include <benchmark/benchmark.h>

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
#include "bench/process_stats.h"
#include "mbnsim/mbnsim.h"
#include "platform/win.h"
#include "tests/support/stress_host.h"
#ifndef _WIN32
#include "platform/testing.h"
#endif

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

using bench::ProcessSwitches;
using bench::Switches;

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

struct Phase {
    double seconds = 0;
    Switches switches;
    double callerCpu = 0; // CPU of the calling (host) thread
    double otherCpu = 0;  // CPU of every other thread: the platform's, the simulator's
};
template <typename Step> Phase RunPhase(int iterations, Step step) {
    const Switches before = ProcessSwitches();
    const double processBefore = bench::ProcessCpuSeconds();
    const double threadBefore = bench::ThreadCpuSeconds();
    const double start = Now();
    for (int i = 0; i < iterations; ++i)
        step();
    Phase phase;
    phase.seconds = Now() - start;
    phase.callerCpu = bench::ThreadCpuSeconds() - threadBefore;
    phase.otherCpu = bench::ProcessCpuSeconds() - processBefore - phase.callerCpu;
    const Switches after = ProcessSwitches();
    phase.switches = {after.voluntary - before.voluntary, after.involuntary - before.involuntary,
                      before.known && after.known};
    return phase;
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// Rounds of the floor and the "_TMP" get, in turn and in alternating order, so that a change of load
// on the machine moves both alike; the ratio of each round, reported as the median and its range.
// Many short rounds: the load of a shared machine changes within seconds, and a round only compares
// what ran within a few tens of milliseconds. Context switches per get and per floor round trip are
// counted over the same phases.
void BM_TmpGetInterleaved(benchmark::State& state) {
    stress::StressAction& action = Action();
    const int rounds = Quick() ? 11 : 101;
    const int iterations = Quick() ? 150 : 300;
    FloorPeer floor;
    for (int i = 0; i < 200; ++i) {
        floor.RoundTrip();
        GetTemperature(action);
    }
    std::vector<double> ratios, floors, gets;
    double getCallerCpu = 0, getOtherCpu = 0, floorCallerCpu = 0, floorOtherCpu = 0;
    Switches getSwitches, floorSwitches;
    bool switchesKnown = true;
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
            switchesKnown = switchesKnown && g.switches.known && f.switches.known;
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
    // Negative: the context switches cannot be read here.
    const double known = switchesKnown ? 1 : -1;
    state.counters["get_voluntary_switches"] = known * getSwitches.voluntary / n;
    state.counters["get_involuntary_switches"] = known * getSwitches.involuntary / n;
    state.counters["floor_voluntary_switches"] = known * floorSwitches.voluntary / n;
    state.counters["floor_involuntary_switches"] = known * floorSwitches.involuntary / n;
    // Where a get's CPU goes: the host thread (module, simulator entry) and the other threads (the
    // simulator's dispatch and the module's sink on them); the floor's the same way.
    state.counters["get_host_cpu_ns"] = getCallerCpu * 1e9 / n;
    state.counters["get_other_threads_cpu_ns"] = getOtherCpu * 1e9 / n;
    state.counters["floor_caller_cpu_ns"] = floorCallerCpu * 1e9 / n;
    state.counters["floor_peer_cpu_ns"] = floorOtherCpu * 1e9 / n;
}
BENCHMARK(BM_TmpGetInterleaved)->Iterations(1)->UseRealTime();

// ---- Allocations ----

// Allocations per "_TMP" get after warm-up, at the allocator everything ends in (so HeapAlloc,
// CoTaskMemAlloc, SysAllocString, the safe arrays and operator new all count), charged to the module,
// the simulator or the host program by the call stack that made them. The gets are counted inside one
// pass of the benchmark's loop, whose own start and stop allocate on some targets (MinGW's threads
// library makes a lock's state on its first use).
constexpr int kAllocationGets = 20000;
void BM_TmpGetAllocations(benchmark::State& state) {
    stress::StressAction& action = Action();
    for (int i = 0; i < 1000; ++i)
        GetTemperature(action);
    bench::AllocCounts before, after;
    for (auto _ : state) {
        bench::StartAttribution();
        before = bench::Allocations();
        for (int i = 0; i < kAllocationGets; ++i)
            GetTemperature(action);
        after = bench::Allocations();
        bench::StopAttribution();
    }
    const double n = static_cast<double>(kAllocationGets) * static_cast<double>(state.iterations());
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
BENCHMARK(BM_TmpGetAllocations)->UseRealTime()->Iterations(1);

// Live handles of the process, and the heap blocks alive: the stand-in counts its own; on Windows the
// allocation counter's calls less its frees stand for them.
struct LiveResources {
    double heapBlocks = 0;
    double handles = 0;
};
LiveResources Live() {
    LiveResources live;
#ifdef _WIN32
    const bench::AllocCounts counts = bench::Allocations();
    live.heapBlocks = static_cast<double>(counts.calls) - static_cast<double>(counts.frees);
    DWORD handles = 0;
    GetProcessHandleCount(GetCurrentProcess(), &handles);
    live.handles = handles;
#else
    qavo_platform_stats stats{};
    qavo_platform_get_stats(&stats);
    live.heapBlocks = stats.live_heap_blocks;
    live.handles = stats.live_handles;
#endif
    return live;
}

// Many gets without attribution (in one pass of the benchmark's loop, as above): nothing may grow,
// neither the platform's live heap blocks and handles nor the process's live allocations.
// QAVO_BENCH_GROWTH_REQUESTS sets the number of gets (a million by default).
void BM_TmpGetGrowth(benchmark::State& state) {
    stress::StressAction& action = Action();
    const char* requests = std::getenv("QAVO_BENCH_GROWTH_REQUESTS");
    const long gets = requests != nullptr ? std::atol(requests) : 1000000;
    for (int i = 0; i < 1000; ++i)
        GetTemperature(action);
    bench::WatchLoadedModules();
    LiveResources before, after;
    bench::AllocCounts allocsBefore, allocsAfter;
    // Polled, not waited for: a first wait would make the lock state of MinGW's threads library.
    const auto quiet = [] {
        for (mbnsim_live live{}; mbnsim_get_live(&live), live.queued != 0;)
            std::this_thread::yield();
    };
    for (auto _ : state) {
        quiet();
        before = Live();
        allocsBefore = bench::Allocations();
        for (long i = 0; i < gets; ++i)
            GetTemperature(action);
        // The platform thread of the last completion may still be giving back its array and service
        // object after the module was signalled: what it holds then is in flight, not grown.
        quiet();
        allocsAfter = bench::Allocations();
        after = Live();
    }
    const double n = static_cast<double>(gets) * static_cast<double>(state.iterations());
    const auto live = [](const bench::AllocCounts& c) {
        return static_cast<double>(c.calls) - static_cast<double>(c.frees);
    };
    state.counters["process_allocs_per_get"] =
        static_cast<double>(allocsAfter.calls - allocsBefore.calls) / n;
    state.counters["live_block_growth"] = live(allocsAfter) - live(allocsBefore);
    state.counters["live_heap_block_growth"] = after.heapBlocks - before.heapBlocks;
    state.counters["live_handle_growth"] = after.handles - before.handles;
    state.counters["requests"] = n;
}
BENCHMARK(BM_TmpGetGrowth)->UseRealTime()->Iterations(1);

// ---- Many host threads ----

// Steps per thread of `threads` threads, each repeating `step` for `seconds`.
template <typename Step> std::vector<double> StepsPerThread(int threads, double seconds, Step step) {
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
                step();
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

// How one and sixteen threads fared over the rounds: the rate of sixteen against one (median), and how
// evenly the sixteen were served (the slowest thread against their mean, worst round).
struct Contention {
    std::vector<double> ratios, rates1, rates16, fairness;
    double minSteps = 0, meanSteps = 0, switches1 = 0, switches16 = 0;

    void Add(const std::vector<double>& one, const std::vector<double>& sixteen, double seconds) {
        const double total = std::accumulate(sixteen.begin(), sixteen.end(), 0.0);
        const double mean = total / 16;
        const double slowest = *std::min_element(sixteen.begin(), sixteen.end());
        rates1.push_back(one[0] / seconds);
        rates16.push_back(total / seconds);
        ratios.push_back(total / one[0]);
        fairness.push_back(slowest / mean);
        if (fairness.size() == 1 || slowest / mean <= *std::min_element(fairness.begin(), fairness.end())) {
            minSteps = slowest;
            meanSteps = mean;
        }
    }
    double WorstFairness() const { return *std::min_element(fairness.begin(), fairness.end()); }
};

// One thread and sixteen in turn, over equal intervals, doing "_TMP" gets; and, as their floor, the
// same with the device lock's bare platform lock held across an event round trip (what a get does
// under that lock at the least), so that how the platform's lock shares itself out is seen apart from
// the module.
void BM_TmpGetFairness(benchmark::State& state) {
    stress::StressAction& action = Action();
    FloorPeer peer;
    SRWLOCK bare = SRWLOCK_INIT;
    const auto get = [&action] { GetTemperature(action); };
    const auto bareStep = [&] {
        AcquireSRWLockExclusive(&bare);
        peer.RoundTrip();
        ReleaseSRWLockExclusive(&bare);
    };
    // Several rounds in alternating order, as for the floor: the load of a shared machine changes
    // between the two halves of a round otherwise.
    const int rounds = Quick() ? 1 : 9;
    const double seconds = Quick() ? 0.05 : 0.2;
    Contention gets, floor;
    const auto run = [&seconds](int threads, double* switches, const auto& step) {
        const Switches start = ProcessSwitches();
        std::vector<double> counts = StepsPerThread(threads, seconds, step);
        const Switches end = ProcessSwitches();
        const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
        *switches += (end.voluntary + end.involuntary - start.voluntary - start.involuntary) / total;
        return counts;
    };
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            std::vector<double> one, sixteen, bareOne, bareSixteen;
            if (round % 2 == 0) {
                one = run(1, &gets.switches1, get);
                sixteen = run(16, &gets.switches16, get);
                bareOne = run(1, &floor.switches1, bareStep);
                bareSixteen = run(16, &floor.switches16, bareStep);
            } else {
                bareSixteen = run(16, &floor.switches16, bareStep);
                bareOne = run(1, &floor.switches1, bareStep);
                sixteen = run(16, &gets.switches16, get);
                one = run(1, &gets.switches1, get);
            }
            gets.Add(one, sixteen, seconds);
            floor.Add(bareOne, bareSixteen, seconds);
        }
    }
    state.counters["rate1_per_s"] = Median(gets.rates1);
    state.counters["rate16_per_s"] = Median(gets.rates16);
    state.counters["ratio_median"] = Median(gets.ratios);
    state.counters["ratio_min"] = *std::min_element(gets.ratios.begin(), gets.ratios.end());
    state.counters["slowest_over_mean"] = gets.WorstFairness();
    state.counters["slowest_thread_gets"] = gets.minSteps;
    state.counters["mean_thread_gets"] = gets.meanSteps;
    state.counters["bare_lock_ratio_median"] = Median(floor.ratios);
    state.counters["bare_lock_slowest_over_mean"] = floor.WorstFairness();
#ifdef _WIN32
    // Under Wine the switches of threads that have ended are gone with them: not known.
    gets.switches1 = gets.switches16 = -rounds;
#endif
    state.counters["switches_per_get_1"] = gets.switches1 / rounds;
    state.counters["switches_per_get_16"] = gets.switches16 / rounds;
}
BENCHMARK(BM_TmpGetFairness)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
