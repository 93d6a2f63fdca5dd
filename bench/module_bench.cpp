// The loaded module against a configured virtual modem: "_TMP" gets held against their floors measured
// in the same run on the same two CPUs (a blocking futex ping-pong, the get's own pair of primitives,
// an event round trip), in interleaved rounds with the context switches and CPU of each; "RFCI" from
// memory; heap allocations per get charged to module, simulator and host; growth over many gets; 1
// against 16 host threads; the CPU a get costs when the modem answers after milliseconds, as real ones
// do; an idle module's wake-ups and CPU with a modem and without one; and the latency of an event from
// the platform's callback to the host. Every get's status and value are checked: a failure ends the
// benchmark with the reason.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <numeric>
#include <string>
#include <thread>
#include <vector>

#include "bench/alloc_counter.h"
#include "bench/bench_host.h"
#include "bench/handovers.h"
#include "bench/pinning.h"
#include "bench/process_stats.h"
#include "mbnsim/mbnsim.h"
#include "platform/win.h"
#include "tests/stress/heap_in_use.h"
#ifndef _WIN32
#include <sys/resource.h>

#include "platform/testing.h"
#endif

namespace {

constexpr uint32_t kRfci = 0x49434652;
constexpr uint32_t kDegrees = 35; // the modem's default 35.0 C

using bench::BenchAction;

int g_Modem = 0;

// One action, created once, with a modem that answers at once.
BenchAction& Action() {
    static BenchAction* action = [] {
        if (mbnsim_install() != 0)
            std::abort();
        mbnsim_modem_config config;
        mbnsim_modem_config_init(&config);
        g_Modem = mbnsim_modem_add(&config);
        auto* created = new BenchAction();
        if (created->Create(1) != ith::kOk)
            std::abort();
        return created;
    }();
    return *action;
}

// A checked get: false, with the benchmark ended and the reason given, when it failed.
bool Get(benchmark::State& state, BenchAction& action) {
    const std::string failure = bench::CheckedTemperature(action, kDegrees);
    if (failure.empty())
        return true;
    state.SkipWithError(failure.c_str());
    return false;
}

// Warm-up or setup gets, checked the same way.
bool Gets(benchmark::State& state, BenchAction& action, int count) {
    for (int i = 0; i < count; ++i) {
        if (!Get(state, action))
            return false;
    }
    return true;
}

void BM_TmpGet(benchmark::State& state) {
    BenchAction& action = Action();
    for (auto _ : state) {
        if (!Get(state, action))
            break;
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_TmpGet)->UseRealTime();
// The same from several host threads at once: the rate must not collapse into a lock convoy.
BENCHMARK(BM_TmpGet)->Name("BM_TmpGetThreads")->Threads(1)->Threads(4)->Threads(16)->UseRealTime();

void BM_RfciGet(benchmark::State& state) {
    BenchAction& action = Action();
    if (!Gets(state, action, 1)) // configured
        return;
    uint8_t bytes[180];
    for (auto _ : state) {
        ith::HostBuffer reply{ith::kDataBlock, bytes, sizeof bytes, 0};
        const ith::Status status = action.Get(kRfci, &reply);
        if (status != ith::kOk || reply.DataSize != sizeof bytes) {
            const std::string why = "RFCI get answered status " + std::to_string(status) + ", " +
                                    std::to_string(reply.DataSize) + " bytes";
            state.SkipWithError(why.c_str());
            break;
        }
    }
}
BENCHMARK(BM_RfciGet)->UseRealTime();

// ---- Interleaved rounds: the floors and the get, turn about, on the same two CPUs ----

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
using bench::RoundTripKind;
using bench::RoundTripPeer;
using bench::Switches;

struct Phase {
    double seconds = 0;
    Switches switches;
    double callerCpu = 0; // CPU of the calling (host) thread
    double otherCpu = 0;  // CPU of every other thread: the platform's, the simulator's
    bool ok = true;       // every step succeeded
};
// `step` returns false when it failed; the phase ends there.
template <typename Step> Phase RunPhase(int iterations, Step step) {
    const Switches before = ProcessSwitches();
    const double processBefore = bench::ProcessCpuSeconds();
    const double threadBefore = bench::ThreadCpuSeconds();
    const double start = Now();
    Phase phase;
    for (int i = 0; i < iterations && phase.ok; ++i)
        phase.ok = step();
    phase.seconds = Now() - start;
    phase.callerCpu = bench::ThreadCpuSeconds() - threadBefore;
    phase.otherCpu = bench::ProcessCpuSeconds() - processBefore - phase.callerCpu;
    const Switches after = ProcessSwitches();
    phase.switches = {after.voluntary - before.voluntary, after.involuntary - before.involuntary,
                      before.known && after.known};
    return phase;
}

double Median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 == 1 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

// The figures of one phase kind over the rounds.
struct Series {
    std::vector<double> ns;
    double callerCpu = 0, otherCpu = 0;
    Switches switches;
    bool switchesKnown = true;
    void Add(const Phase& phase, int iterations) {
        ns.push_back(phase.seconds * 1e9 / iterations);
        callerCpu += phase.callerCpu;
        otherCpu += phase.otherCpu;
        switchesKnown = switchesKnown && phase.switches.known;
        switches.voluntary += phase.switches.voluntary;
        switches.involuntary += phase.switches.involuntary;
    }
};

void RatioCounters(benchmark::State& state, const std::string& name, const std::vector<double>& ratios) {
    state.counters["ratio_" + name + "_median"] = Median(ratios);
    state.counters["ratio_" + name + "_min"] = *std::min_element(ratios.begin(), ratios.end());
    state.counters["ratio_" + name + "_max"] = *std::max_element(ratios.begin(), ratios.end());
}

void PinCounters(benchmark::State& state, const bench::CpuPair& cpus, bool pinned) {
    state.counters["host_cpu"] = cpus.host;
    state.counters["peer_cpu"] = cpus.peer;
    state.counters["pinned"] = pinned ? 1 : 0;
}

// Rounds of the three floors and the "_TMP" get, in turn and in an order that rotates, so that a
// change of load on the machine moves all alike; the ratio of the get to each floor in each round,
// reported as the median and its range. The host thread runs on one CPU and every other thread (the
// floors' peers, the platform's and the module's threads) on another, the same two for all four.
// Many short rounds: the load of a shared machine changes within seconds, and a round only compares
// what ran within a few tens of milliseconds.
void BM_TmpGetInterleaved(benchmark::State& state) {
    BenchAction& action = Action();
    const int rounds = Quick() ? 12 : 100;
    const int iterations = Quick() ? 150 : 300;
    RoundTripPeer futex(RoundTripKind::Futex), pair(RoundTripKind::GetPair), event(RoundTripKind::Event);
    const bench::CpuPair cpus = bench::BenchCpus();
    const bench::Pinned pinned(cpus);
    std::string failure;
    const auto get = [&] {
        failure = bench::CheckedTemperature(action, kDegrees);
        return failure.empty();
    };
    const auto floorStep = [](RoundTripPeer& peer) {
        return [&peer] {
            peer.RoundTrip();
            return true;
        };
    };
    for (int i = 0; i < 200; ++i) {
        futex.RoundTrip();
        pair.RoundTrip();
        event.RoundTrip();
        if (!get()) {
            state.SkipWithError(failure.c_str());
            return;
        }
    }
    Series series[4]; // futex, pair, event, get
    std::vector<double> ratios[3];
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            Phase phases[4];
            for (int k = 0; k < 4; ++k) {
                const int which = (k + round) % 4;
                switch (which) {
                case 0:
                    phases[0] = RunPhase(iterations, floorStep(futex));
                    break;
                case 1:
                    phases[1] = RunPhase(iterations, floorStep(pair));
                    break;
                case 2:
                    phases[2] = RunPhase(iterations, floorStep(event));
                    break;
                default:
                    phases[3] = RunPhase(iterations, get);
                    break;
                }
                if (!phases[3].ok) {
                    state.SkipWithError(failure.c_str());
                    return;
                }
            }
            for (int k = 0; k < 4; ++k)
                series[k].Add(phases[k], iterations);
            for (int k = 0; k < 3; ++k)
                ratios[k].push_back(phases[3].seconds / phases[k].seconds);
        }
    }
    const double n = static_cast<double>(rounds) * iterations * static_cast<double>(state.iterations());
    PinCounters(state, cpus, pinned.ok());
    state.counters["rounds"] = static_cast<double>(rounds);
    state.counters["futex_ns"] = Median(series[0].ns);
    state.counters["pair_ns"] = Median(series[1].ns);
    state.counters["floor_ns"] = Median(series[2].ns);
    state.counters["get_ns"] = Median(series[3].ns);
    RatioCounters(state, "futex", ratios[0]);
    RatioCounters(state, "pair", ratios[1]);
    RatioCounters(state, "event", ratios[2]);
    // Negative: the context switches cannot be read here.
    const char* const names[4] = {"futex", "pair", "floor", "get"};
    for (int k = 0; k < 4; ++k) {
        const double known = series[k].switchesKnown ? 1 : -1;
        state.counters[std::string(names[k]) + "_voluntary_switches"] =
            known * series[k].switches.voluntary / n;
        state.counters[std::string(names[k]) + "_involuntary_switches"] =
            known * series[k].switches.involuntary / n;
    }
    // Where a get's CPU goes: the host thread (module, simulator entry) and the other threads (the
    // simulator's dispatch and the module's sink on them); the floors' the same way.
    state.counters["get_host_cpu_ns"] = series[3].callerCpu * 1e9 / n;
    state.counters["get_other_threads_cpu_ns"] = series[3].otherCpu * 1e9 / n;
    state.counters["pair_caller_cpu_ns"] = series[1].callerCpu * 1e9 / n;
    state.counters["pair_peer_cpu_ns"] = series[1].otherCpu * 1e9 / n;
    state.counters["floor_caller_cpu_ns"] = series[2].callerCpu * 1e9 / n;
    state.counters["floor_peer_cpu_ns"] = series[2].otherCpu * 1e9 / n;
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
    BenchAction& action = Action();
    if (!Gets(state, action, 1000))
        return;
    bench::AllocCounts before, after;
    for (auto _ : state) {
        bench::StartAttribution();
        before = bench::Allocations();
        const bool ok = Gets(state, action, kAllocationGets);
        after = bench::Allocations();
        bench::StopAttribution();
        if (!ok)
            return;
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

// Until the platform's threads have finished with every work item, the reply of the last completion
// among them: its worker may still be giving back the reply's bytes and array after it signalled the
// module. Polled, not waited for: a first wait would make the lock state of MinGW's threads library.
void PlatformDone() {
    for (mbnsim_live live{}; mbnsim_get_live(&live), live.jobs != 0 || live.queued != 0;)
        std::this_thread::yield();
}

// Many gets without attribution (in one pass of the benchmark's loop, as above): nothing may grow,
// neither the platform's live heap blocks and handles nor the process's live allocations.
// QAVO_BENCH_GROWTH_REQUESTS sets the number of gets (a million by default).
void BM_TmpGetGrowth(benchmark::State& state) {
    BenchAction& action = Action();
    const char* requests = std::getenv("QAVO_BENCH_GROWTH_REQUESTS");
    const long gets = requests != nullptr ? std::atol(requests) : 1000000;
    if (!Gets(state, action, 1000))
        return;
    bench::WatchLoadedModules();
    LiveResources before, after;
    bench::AllocCounts allocsBefore, allocsAfter;
    for (auto _ : state) {
        PlatformDone();
        before = Live();
        allocsBefore = bench::Allocations();
        for (long i = 0; i < gets; ++i) {
            if (!Get(state, action))
                return;
        }
        PlatformDone();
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

// The first failure of any thread of a run, kept for the report.
class FirstFailure {
  public:
    void Note(const std::string& why) {
        std::lock_guard<std::mutex> hold(m_Lock);
        if (m_Why.empty())
            m_Why = why;
        m_Failed.store(true);
    }
    bool Failed() const { return m_Failed.load(std::memory_order_relaxed); }
    std::string Why() const {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Why;
    }

  private:
    mutable std::mutex m_Lock;
    std::string m_Why;
    std::atomic<bool> m_Failed{false};
};

// Steps per thread of `threads` threads, each repeating `step` for `seconds` or until a step fails.
template <typename Step>
std::vector<double> StepsPerThread(int threads, double seconds, const FirstFailure& failure, Step step) {
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::vector<double> counts(static_cast<size_t>(threads), 0);
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t) {
        pool.emplace_back([&, t] {
            while (!go.load())
                std::this_thread::yield();
            uint64_t mine = 0;
            while (!stop.load(std::memory_order_relaxed) && !failure.Failed()) {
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
// the module. Unpinned: sixteen threads on two CPUs would measure the scheduler.
void BM_TmpGetFairness(benchmark::State& state) {
    BenchAction& action = Action();
    RoundTripPeer peer(RoundTripKind::Event);
    SRWLOCK bare = SRWLOCK_INIT;
    FirstFailure failure;
    const auto get = [&] {
        const std::string why = bench::CheckedTemperature(action, kDegrees);
        if (!why.empty())
            failure.Note(why);
    };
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
    const auto run = [&](int threads, double* switches, const auto& step) {
        const Switches start = ProcessSwitches();
        std::vector<double> counts = StepsPerThread(threads, seconds, failure, step);
        const Switches end = ProcessSwitches();
        const double total = std::accumulate(counts.begin(), counts.end(), 0.0);
        *switches += (end.voluntary + end.involuntary - start.voluntary - start.involuntary) / total;
        return counts;
    };
    for (auto _ : state) {
        for (int round = 0; round < rounds && !failure.Failed(); ++round) {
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
    if (failure.Failed()) {
        state.SkipWithError(failure.Why().c_str());
        return;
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

// ---- What a real modem costs: answers after milliseconds ----

// CPU per "_TMP" get on the host thread and on all threads, and wake-ups per get, when the modem
// answers at once, after 2 ms and after 20 ms: a get that waits for a slow answer must not poll or
// spin meanwhile, so its CPU stays that of the immediate case. Beside each, the get's own pair of
// primitives with the peer answering as late: what waking a thread that slept that long costs by
// itself (caches gone cold, the CPU come back from idle). Rounds of the three in rotating order,
// pinned as the interleaved rounds are; medians over the rounds.
void BM_TmpGetModemLatency(benchmark::State& state) {
    BenchAction& action = Action();
    if (!Gets(state, action, 100))
        return;
    // Made before the pinning, so that its peer is placed with the platform's threads.
    RoundTripPeer pair(RoundTripKind::GetPair);
    const bench::CpuPair cpus = bench::BenchCpus();
    const bench::Pinned pinned(cpus);
    struct Case {
        uint32_t ms;
        int gets;
        std::vector<double> hostCpu, allCpu, switches, wallMs, pairHostCpu, pairAllCpu;
    };
    Case cases[3] = {{0, Quick() ? 20 : 400, {}, {}, {}, {}, {}, {}},
                     {2, Quick() ? 10 : 100, {}, {}, {}, {}, {}, {}},
                     {20, Quick() ? 3 : 25, {}, {}, {}, {}, {}, {}}};
    const int rounds = Quick() ? 1 : 5;
    std::string failure;
    for (auto _ : state) {
        for (int round = 0; round < rounds; ++round) {
            for (int k = 0; k < 3; ++k) {
                Case& c = cases[(k + round) % 3];
                mbnsim_modem_set_completion(g_Modem, 0, c.ms);
                if (!Gets(state, action, 2)) // the first at the new latency is not counted
                    return;
                const Phase phase = RunPhase(c.gets, [&] {
                    failure = bench::CheckedTemperature(action, kDegrees);
                    return failure.empty();
                });
                if (!phase.ok) {
                    mbnsim_modem_set_completion(g_Modem, 0, 0);
                    state.SkipWithError(failure.c_str());
                    return;
                }
                c.hostCpu.push_back(phase.callerCpu * 1e9 / c.gets);
                c.allCpu.push_back((phase.callerCpu + phase.otherCpu) * 1e9 / c.gets);
                c.switches.push_back((phase.switches.voluntary + phase.switches.involuntary) / c.gets);
                c.wallMs.push_back(phase.seconds * 1e3 / c.gets);
                pair.SetAnswerDelay(c.ms);
                const Phase floor = RunPhase(c.gets, [&] {
                    pair.RoundTrip();
                    return true;
                });
                c.pairHostCpu.push_back(floor.callerCpu * 1e9 / c.gets);
                c.pairAllCpu.push_back((floor.callerCpu + floor.otherCpu) * 1e9 / c.gets);
            }
        }
    }
    mbnsim_modem_set_completion(g_Modem, 0, 0);
    PinCounters(state, cpus, pinned.ok());
    for (const Case& c : cases) {
        const std::string at = std::to_string(c.ms) + "ms";
        state.counters["host_cpu_ns_" + at] = Median(c.hostCpu);
        state.counters["all_cpu_ns_" + at] = Median(c.allCpu);
        state.counters["switches_per_get_" + at] = Median(c.switches);
        state.counters["wall_ms_" + at] = Median(c.wallMs);
        state.counters["pair_host_cpu_ns_" + at] = Median(c.pairHostCpu);
        state.counters["pair_all_cpu_ns_" + at] = Median(c.pairAllCpu);
    }
}
BENCHMARK(BM_TmpGetModemLatency)->Iterations(1)->UseRealTime();

// ---- Event latency: from the platform's callback to the host ----

struct RaiseStamp {
    std::atomic<int64_t> ns{0};
    std::atomic<uint64_t> thread{0};
};
RaiseStamp g_Raised;

void StampNotification(int method, void*) {
    if (method == MBNSIM_SINK_EVENT_NOTIFICATION) {
        g_Raised.thread.store(bench::CurrentThreadId(), std::memory_order_relaxed);
        g_Raised.ns.store(bench::NowNs(), std::memory_order_relaxed);
    }
}

// One thermal notification from the simulated modem, until the host's SendEvent of the threshold
// event has been entered; the time from just before the platform's thread called the module's
// OnEventNotification to that. Negative when it did not arrive.
double OneEventLatency() {
    bench::HostCounts& host = bench::Host();
    const uint64_t before = host.thresholdEvents.load(std::memory_order_acquire);
    if (mbnsim_notify_thermal(g_Modem) != 0)
        return -1;
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (host.thresholdEvents.load(std::memory_order_acquire) == before) {
        if (std::chrono::steady_clock::now() > limit)
            return -1;
        host.thresholdArrived.Park(limit);
    }
    return static_cast<double>(host.lastThresholdNs.load(std::memory_order_relaxed) -
                               g_Raised.ns.load(std::memory_order_relaxed));
}

// The event's latency for an idle host (every thread asleep when the notification comes), against one
// thread hand-over measured in the same run on the same two CPUs: a blocked thread woken through
// std::mutex and std::condition_variable (what the module's delivery thread waits on), and beside it
// through a futex. The platform's threads run on the first CPU and the module's delivery thread on
// the second, as the hand-overs' waker and waiter do. Rounds of the three in turn; medians.
void BM_EventLatency(benchmark::State& state) {
    BenchAction& action = Action();
    if (!Gets(state, action, 10))
        return;
    mbnsim_set_sink_call_hook(&StampNotification, nullptr);
    // The first events show which thread delivers them.
    for (int i = 0; i < 5; ++i) {
        if (OneEventLatency() < 0) {
            mbnsim_set_sink_call_hook(nullptr, nullptr);
            state.SkipWithError("a thermal notification did not reach the host as a threshold event");
            return;
        }
    }
    const bench::CpuPair cpus = bench::BenchCpus();
    const bench::Pinned pinned(cpus.host, bench::Host().deliveryThread.load(), cpus.peer);
    const int rounds = Quick() ? 2 : 20;
    const int samples = Quick() ? 10 : 50;
    std::vector<double> events, conditions, futexes;
    bool lost = false;
    for (auto _ : state) {
        for (int round = 0; round < rounds && !lost; ++round) {
            for (int i = 0; i < samples && !lost; ++i) {
                bench::PauseBetweenSamples();
                const double ns = OneEventLatency();
                lost = ns < 0;
                events.push_back(ns);
            }
            bench::HandOvers(bench::HandOverKind::ConditionVariable, samples, cpus.host, cpus.peer,
                             &conditions);
            bench::HandOvers(bench::HandOverKind::Futex, samples, cpus.host, cpus.peer, &futexes);
        }
    }
    mbnsim_set_sink_call_hook(nullptr, nullptr);
    if (lost) {
        state.SkipWithError("a thermal notification did not reach the host as a threshold event");
        return;
    }
    PinCounters(state, cpus, pinned.ok());
    state.counters["samples"] = static_cast<double>(events.size());
    state.counters["event_ns"] = Median(events);
    state.counters["condition_ns"] = Median(conditions);
    state.counters["futex_ns"] = Median(futexes);
    state.counters["ratio_condition"] = Median(events) / Median(conditions);
    state.counters["ratio_futex"] = Median(events) / Median(futexes);
    state.counters["same_thread"] = g_Raised.thread.load() == bench::Host().deliveryThread.load() ? 1 : 0;
}
BENCHMARK(BM_EventLatency)->Iterations(1)->UseRealTime();

// ---- A host that stops taking events ----

// The host stays inside SendEvent while the modem notifies, alternately a crossed threshold and RF
// channel information whose connection status changes each time, for at least
// QAVO_BENCH_FLOOD_SECONDS (15 by default) and at least QAVO_BENCH_FLOOD_NOTIFICATIONS (a million):
// the heap in use (the simulator idle) at the start and the end of it, the live allocations, and what
// reaches the host once it returns.
void BM_EventFlood(benchmark::State& state) {
    BenchAction& action = Action();
    if (!Gets(state, action, 10))
        return;
    const char* seconds = std::getenv("QAVO_BENCH_FLOOD_SECONDS");
    const char* wanted = std::getenv("QAVO_BENCH_FLOOD_NOTIFICATIONS");
    const double minSeconds = seconds != nullptr ? std::atof(seconds) : Quick() ? 0.2 : 15;
    const uint64_t minNotifications = wanted != nullptr ? std::strtoull(wanted, nullptr, 10)
                                      : Quick()         ? 10000
                                                        : 1000000;
    bench::HostCounts& host = bench::Host();
    uint64_t notifications = 0;
    double floodSeconds = 0;
    int64_t growth = 0;
    double liveBlocks = 0;
    uint64_t delivered = 0;
    for (auto _ : state) {
        // The host is blocked in the event of a first notification.
        host.hold.store(true);
        const uint64_t events = host.events.load();
        mbnsim_notify_thermal(g_Modem);
        while (host.holding.load() == 0)
            std::this_thread::yield();
        PlatformDone();
        const uint64_t heapBefore = stress::HeapBytesInUse();
        const bench::AllocCounts allocsBefore = bench::Allocations();
        const double start = Now();
        mbnsim_rf_channel channels[3] = {};
        while (notifications < minNotifications || Now() - start < minSeconds) {
            for (int i = 0; i < 512; ++i, notifications += 2) {
                for (mbnsim_rf_channel& channel : channels) {
                    channel.center_frequency = 1842500000ull + notifications % 1000;
                    channel.connection_status = 1 + static_cast<uint32_t>(notifications / 2 % 3);
                }
                mbnsim_modem_set_act_channels(g_Modem, 1, channels);
                mbnsim_notify_act(g_Modem, nullptr);
                mbnsim_notify_thermal(g_Modem);
            }
            PlatformDone(); // the simulator's own queue stays small: what grows is the module's
        }
        floodSeconds = Now() - start;
        PlatformDone();
        growth = static_cast<int64_t>(stress::HeapBytesInUse()) - static_cast<int64_t>(heapBefore);
        const bench::AllocCounts allocsAfter = bench::Allocations();
        liveBlocks = (static_cast<double>(allocsAfter.calls) - static_cast<double>(allocsAfter.frees)) -
                     (static_cast<double>(allocsBefore.calls) - static_cast<double>(allocsBefore.frees));
        // Back: what waited reaches the host, up to a last threshold event sent once it returned.
        host.hold.store(false);
        host.released.Unpark();
        const uint64_t thresholds = host.thresholdEvents.load();
        mbnsim_notify_thermal(g_Modem);
        while (host.thresholdEvents.load() == thresholds)
            host.thresholdArrived.Park(mbnsim::Parker::Clock::now() + std::chrono::milliseconds(10));
        delivered = host.events.load() - events;
    }
    state.counters["notifications"] = static_cast<double>(notifications);
    state.counters["flood_seconds"] = floodSeconds;
    state.counters["heap_growth_bytes"] = static_cast<double>(growth);
    state.counters["live_blocks_growth"] = liveBlocks;
    state.counters["events_delivered"] = static_cast<double>(delivered);
    (void)Gets(state, action, 1); // and the module still answers
}
BENCHMARK(BM_EventFlood)->Iterations(1)->UseRealTime();

// ---- An idle module ----

// Wake-ups (context switches) and CPU of every thread but the measuring one over an idle interval.
struct Idle {
    double switches = 0;
    double cpuSeconds = 0;
    bool known = true;
};

#ifndef _WIN32
double ThreadSwitches() {
    rusage usage{};
    getrusage(RUSAGE_THREAD, &usage);
    return static_cast<double>(usage.ru_nvcsw + usage.ru_nivcsw);
}
#endif

Idle MeasureIdle(double seconds) {
    const Switches before = ProcessSwitches();
    const double cpuBefore = bench::ProcessCpuSeconds();
    const double ownCpuBefore = bench::ThreadCpuSeconds();
#ifndef _WIN32
    const double ownBefore = ThreadSwitches();
#endif
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds)); // the idle period measured
    Idle idle;
    const Switches after = ProcessSwitches();
    idle.known = before.known && after.known;
    idle.switches = after.voluntary + after.involuntary - before.voluntary - before.involuntary;
#ifndef _WIN32
    idle.switches -= ThreadSwitches() - ownBefore;
#endif
    // Both clocks tick alike when nothing else ran: a small negative difference is none.
    idle.cpuSeconds =
        std::max(0.0, bench::ProcessCpuSeconds() - cpuBefore - (bench::ThreadCpuSeconds() - ownCpuBefore));
    return idle;
}

// The module idle with a modem present (nothing of its own may wake it) and with none (the detection
// poll every 10 s, nothing else): wake-ups and CPU per minute, and the polls the simulator saw (its
// interface enumerations). Runs last: the modem is gone afterwards. QAVO_BENCH_IDLE_SECONDS sets the
// length of each interval (30 s with a modem, twice that without; 1 s each with --quick).
void BM_IdleModule(benchmark::State& state) {
    BenchAction& action = Action();
    if (!Gets(state, action, 10))
        return;
    const char* asked = std::getenv("QAVO_BENCH_IDLE_SECONDS");
    const double seconds = asked != nullptr ? std::atof(asked) : Quick() ? 1 : 30;
    PlatformDone();
    mbnsim_counters counters{};
    Idle present, none;
    double polls = 0;
    for (auto _ : state) {
        present = MeasureIdle(seconds);
        // Unplugged: the next get fails and starts the detection timer.
        mbnsim_modem_remove(g_Modem);
        PlatformDone();
        uint8_t bytes[4] = {};
        ith::HostBuffer reply{ith::kDataUInt32, bytes, 4, 0};
        action.Get(0x504D545F, &reply);
        PlatformDone();
        mbnsim_get_counters(0, &counters);
        const uint32_t enumerations = counters.enumerations;
        none = MeasureIdle(2 * seconds);
        mbnsim_get_counters(0, &counters);
        polls = counters.enumerations - enumerations;
    }
    const double perMinute = 60.0 / seconds;
    const double known = present.known && none.known ? 1 : -1;
    state.counters["idle_seconds"] = seconds;
    state.counters["present_wakeups_per_min"] = known * present.switches * perMinute;
    state.counters["present_cpu_ms_per_min"] = present.cpuSeconds * 1e3 * perMinute;
    state.counters["none_wakeups_per_min"] = known * none.switches * perMinute / 2;
    state.counters["none_cpu_ms_per_min"] = none.cpuSeconds * 1e3 * perMinute / 2;
    state.counters["none_polls_per_min"] = polls * perMinute / 2;
}
BENCHMARK(BM_IdleModule)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
