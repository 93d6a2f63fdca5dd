// Stress: the loaded module inside a busy host. Sixteen host threads issue random gets, sets and
// events while the simulated platform changes the modem under them (temperature, radio, notification
// bursts, hot-plug, refusals, failure statuses, late and lost completions), and the host destroys and
// creates the action between phases. Every reply is checked against what the modem held while the
// request ran; at the end nothing of the module may remain in the platform or the simulator.
//
// About 20 s by default; `stress_tests --seconds=N [--seed=S]` runs longer or replays a seed.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "mbnsim/mbnsim.h"
#include "tests/stress/heap_in_use.h"
#include "tests/stress/modem_world.h"
#include "tests/support/stress_host.h"

#include "tests/support/platform_counters.h"
#include "tests/support/process_threads.h"

namespace stress {
namespace {

using Clock = std::chrono::steady_clock;
using ith::HostBuffer;
using ith::Status;

struct RunConfig {
    double seconds = 20;
    uint32_t seed = 0;
};
RunConfig g_Config;

constexpr uint32_t Opcode(const char (&text)[5]) {
    return static_cast<uint32_t>(static_cast<uint8_t>(text[0])) |
           static_cast<uint32_t>(static_cast<uint8_t>(text[1])) << 8 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[2])) << 16 |
           static_cast<uint32_t>(static_cast<uint8_t>(text[3])) << 24;
}

constexpr int kHostThreads = 16;
constexpr uint32_t kUntouchedSize = 0x7777;
constexpr uint8_t kFill = 0xAB;

uint32_t Pick(std::mt19937& rng, uint32_t below) {
    return std::uniform_int_distribution<uint32_t>(0, below - 1)(rng);
}

uint32_t LE32(const uint8_t* bytes) {
    uint32_t value;
    std::memcpy(&value, bytes, sizeof value);
    return value;
}

// The "PPSS" reply the host expects: radio on, then radio off, eight items each.
std::vector<uint8_t> ExpectedPpss() {
    std::vector<uint8_t> reply;
    auto number = [&](uint64_t value) {
        const uint32_t tag = ith::kDataUInt64;
        reply.insert(reply.end(), reinterpret_cast<const uint8_t*>(&tag),
                     reinterpret_cast<const uint8_t*>(&tag) + 4);
        reply.insert(reply.end(), reinterpret_cast<const uint8_t*>(&value),
                     reinterpret_cast<const uint8_t*>(&value) + 8);
    };
    auto text = [&] {
        const uint32_t head[2] = {ith::kDataString, 6};
        reply.insert(reply.end(), reinterpret_cast<const uint8_t*>(head),
                     reinterpret_cast<const uint8_t*>(head) + 8);
        reply.insert(reply.end(), 4, 0); // reserved: the host's own bytes (zero here)
        const char name[] = "State";
        reply.insert(reply.end(), name, name + sizeof name);
    };
    const uint64_t fields[2][6] = {{100, 100, 0, 1, 0, 0}, {0, 0, 0, 1, 1, 1}};
    for (const auto& entry : fields) {
        for (uint64_t value : entry)
            number(value);
        text();
        number(0);
    }
    return reply;
}

// Outcomes by request kind and status, for the report.
class Outcomes {
  public:
    void Count(const char* kind, Status status) {
        std::lock_guard<std::mutex> hold(m_Lock);
        ++m_Counts[std::string(kind) + " -> " + std::to_string(status)];
    }
    void Print() const {
        std::lock_guard<std::mutex> hold(m_Lock);
        for (const auto& entry : m_Counts)
            std::printf("  %-28s %llu\n", entry.first.c_str(), static_cast<unsigned long long>(entry.second));
    }

  private:
    mutable std::mutex m_Lock;
    std::map<std::string, uint64_t> m_Counts;
};

// One host thread's requests, each checked on its own.
class HostThread {
  public:
    HostThread(StressAction& action, ModemWorld& world, Outcomes& outcomes, uint32_t seed)
        : m_Action(action), m_World(world), m_Outcomes(outcomes), m_Rng(seed) {}

    void Run(const std::atomic<bool>& stop) {
        while (!stop.load()) {
            const uint32_t roll = Pick(m_Rng, 100);
            if (roll < 32)
                Temperature();
            else if (roll < 42)
                RadioState();
            else if (roll < 57)
                Channels();
            else if (roll < 65)
                PerformanceStates();
            else if (roll < 85)
                SetValue();
            else if (roll < 89)
                UnknownOpcode();
            else if (roll < 96)
                Verbosity();
            else
                OtherEvent();
        }
    }

  private:
    void Fail(const std::string& what) { Violations::Get().Add(what); }

    void Expect(const char* kind, Status status, std::initializer_list<Status> allowed) {
        m_Outcomes.Count(kind, status);
        if (std::find(allowed.begin(), allowed.end(), status) == allowed.end())
            Fail(std::string(kind) + " answered status " + std::to_string(status));
    }

    void* Context() { return reinterpret_cast<void*>(static_cast<uintptr_t>(0x1000 + Pick(m_Rng, 16))); }

    bool Untouched(const std::vector<uint8_t>& bytes, size_t from) {
        return std::all_of(bytes.begin() + static_cast<std::ptrdiff_t>(from), bytes.end(),
                           [](uint8_t b) { return b == kFill; });
    }

    void Temperature() {
        const uint32_t capacity = Pick(m_Rng, 10) == 0 ? 3 : 4 + Pick(m_Rng, 5);
        std::vector<uint8_t> bytes(capacity, kFill);
        HostBuffer reply{ith::kDataUInt32, bytes.data(), capacity, kUntouchedSize};
        const uint64_t before = m_World.TemperatureIndex();
        const Status status = m_Action.Get(Opcode("_TMP"), &reply, Context());
        const uint64_t after = m_World.TemperatureIndex();
        // A failed request falls back to the detection timer and still answers QAVO_OK.
        Expect("_TMP", status, {ith::kOk});
        if (capacity < 4 || reply.DataSize != 4) {
            if (!Untouched(bytes, 0) || (reply.DataSize != kUntouchedSize && reply.DataSize != 4))
                Fail("_TMP without a value wrote into the reply");
            return;
        }
        const uint32_t degrees = LE32(bytes.data());
        if (!m_World.TemperatureHeld(degrees, before, after))
            Fail("_TMP answered " + std::to_string(degrees) + ", a temperature the modem did not hold then");
        if (!Untouched(bytes, 4))
            Fail("_TMP wrote past its value");
    }

    void RadioState() {
        const uint32_t capacity = Pick(m_Rng, 10) == 0 ? 2 : 4;
        std::vector<uint8_t> bytes(capacity, kFill);
        HostBuffer reply{ith::kDataUInt32, bytes.data(), capacity, kUntouchedSize};
        const Status status = m_Action.Get(Opcode("PPPS"), &reply, Context());
        // A reply buffer too small is the host's to see, unless the modem was not reached at all.
        if (capacity == 4)
            Expect("PPPS", status, {ith::kOk});
        else
            Expect("PPPS small", status, {ith::kOk, ith::kNeedLargerBuffer});
        if (capacity == 4 && reply.DataSize == 4) {
            if (LE32(bytes.data()) > 1)
                Fail("PPPS answered " + std::to_string(LE32(bytes.data())));
        } else if (!Untouched(bytes, 0) || (reply.DataSize != kUntouchedSize && reply.DataSize != 4)) {
            Fail("PPPS without a value wrote into the reply");
        }
    }

    void Channels() {
        const uint32_t variant = Pick(m_Rng, 8);
        const bool wrongType = variant == 0;
        const uint32_t capacity = variant == 1 ? Pick(m_Rng, 180) : 180 + Pick(m_Rng, 20);
        std::vector<uint8_t> bytes(std::max<uint32_t>(capacity, 1), kFill);
        HostBuffer reply{wrongType ? ith::kDataUInt32 : ith::kDataBlock, bytes.data(), capacity,
                         kUntouchedSize};
        const Status status = m_Action.Get(Opcode("RFCI"), &reply, Context());
        // A device that cannot be configured fails "RFCI" directly, without the timer.
        if (wrongType) {
            Expect("RFCI type 3", status, {ith::kUnsupportedRequestDataType, ith::kPrimitiveActionFailure});
        } else if (capacity < 180) {
            Expect("RFCI small", status, {ith::kNeedLargerBuffer, ith::kPrimitiveActionFailure});
            if (status == ith::kNeedLargerBuffer && reply.DataSize != 180)
                Fail("RFCI too small did not ask for 180 bytes");
        } else {
            Expect("RFCI", status, {ith::kOk, ith::kPrimitiveActionFailure});
        }
        if (status != ith::kOk) {
            if (!Untouched(bytes, 0))
                Fail("a refused RFCI wrote into the reply");
            return;
        }
        if (reply.DataSize != 180 || !Untouched(bytes, 180)) {
            Fail("RFCI reply is not 180 bytes");
            return;
        }
        uint8_t records[72];
        for (size_t k = 0; k < 3; ++k) {
            const uint8_t* group = &bytes[60 * k];
            uint8_t* record = &records[24 * k];
            static const uint32_t kTags[5] = {ith::kDataUInt64, 3, 3, 3, 3};
            for (size_t item = 0; item < 5; ++item) {
                if (LE32(group + 12 * item) != kTags[item])
                    Fail("RFCI item with a wrong tag");
            }
            std::memcpy(record, group + 4, 8);
            for (size_t item = 1; item < 5; ++item) {
                const uint8_t* value = group + 12 * item + 4;
                if (LE32(value + 4) != 0)
                    Fail("RFCI 32-bit item not zero-extended");
                std::memcpy(record + 8 + 4 * (item - 1), value, 4);
            }
        }
        if (!m_World.ChannelsKnown(records))
            Fail("RFCI answered channels the modem never reported together");
    }

    void PerformanceStates() {
        static const std::vector<uint8_t> expected = ExpectedPpss();
        const uint32_t variant = Pick(m_Rng, 6);
        const bool wrongType = variant == 0;
        const uint32_t capacity = variant == 1 ? 1 + Pick(m_Rng, 203) : 204 + Pick(m_Rng, 40);
        std::vector<uint8_t> bytes(capacity, 0);
        HostBuffer reply{wrongType ? ith::kDataBlock : ith::kDataTable, bytes.data(), capacity,
                         kUntouchedSize};
        const Status status = m_Action.Get(Opcode("PPSS"), &reply, Context());
        if (wrongType) {
            Expect("PPSS type 7", status, {ith::kUnsupportedResultDataType});
        } else if (capacity < 204) {
            Expect("PPSS small", status, {ith::kNeedLargerBuffer});
            if (reply.DataSize != 204)
                Fail("PPSS too small did not ask for 204 bytes");
        } else {
            Expect("PPSS", status, {ith::kOk});
            if (reply.DataSize != 204 || !std::equal(expected.begin(), expected.end(), bytes.begin()))
                Fail("PPSS reply differs from the table");
        }
    }

    void SetValue() {
        static const char* const kNames[] = {"PAT0", "PAT1", "SPPC"};
        const uint32_t which = Pick(m_Rng, 3);
        const uint32_t opcode = Opcode(which == 0 ? "PAT0" : which == 1 ? "PAT1" : "SPPC");
        uint32_t value = which == 2 ? (Pick(m_Rng, 5) == 0 ? 7 : Pick(m_Rng, 2))
                                    : static_cast<uint32_t>(static_cast<int32_t>(Pick(m_Rng, 160)) - 40);
        uint8_t bytes[4];
        std::memcpy(bytes, &value, sizeof bytes);
        const uint32_t size = Pick(m_Rng, 12) == 0 ? 3 : 4;
        HostBuffer request{ith::kDataUInt32, bytes, size, size};
        // Refused and failed sets fall back to the detection timer; a short value is refused as the
        // host's own fault once the modem is reached.
        const Status status = m_Action.Set(opcode, &request, Context());
        if (size == 4)
            Expect(kNames[which], status, {ith::kOk});
        else
            Expect(kNames[which], status, {ith::kOk, ith::kReqSizeTypeMismatch});
    }

    void UnknownOpcode() {
        std::vector<uint8_t> bytes(8, kFill);
        HostBuffer reply{ith::kDataUInt32, bytes.data(), 8, kUntouchedSize};
        Expect("get ABCD", m_Action.Get(Opcode("ABCD"), &reply, Context()), {ith::kNotImplemented});
        if (LE32(bytes.data()) != 0 || !Untouched(bytes, 4) || reply.DataSize != kUntouchedSize)
            Fail("an unknown get did not answer a plain 0");
        uint32_t value = 1;
        HostBuffer request{ith::kDataUInt32, reinterpret_cast<uint8_t*>(&value), 4, 4};
        Expect("set ABCD", m_Action.Set(Opcode("ABCD"), &request, Context()), {ith::kNotImplemented});
    }

    void Verbosity() {
        // Mostly quiet levels: level 4 writes a line per completion byte.
        uint32_t level = Pick(m_Rng, 6) == 0 ? 4 : Pick(m_Rng, 4);
        const bool tooShort = Pick(m_Rng, 10) == 0;
        HostBuffer data{ith::kDataUInt32, reinterpret_cast<uint8_t*>(&level), tooShort ? 2u : 4u, 4};
        Expect("verbosity", m_Action.ReceiveEvent(ith::kEventLogVerbosityChanged, &data),
               {tooShort ? ith::kParameterIsOutOfBounds : ith::kOk});
    }

    void OtherEvent() {
        uint32_t value = 0;
        HostBuffer data{ith::kDataUInt32, reinterpret_cast<uint8_t*>(&value), 4, 4};
        uint32_t type = Pick(m_Rng, 120);
        if (type == ith::kEventLogVerbosityChanged)
            ++type;
        Expect("other event", m_Action.ReceiveEvent(type, Pick(m_Rng, 2) == 0 ? nullptr : &data), {ith::kOk});
    }

    StressAction& m_Action;
    ModemWorld& m_World;
    Outcomes& m_Outcomes;
    std::mt19937 m_Rng;
};

// Aborts the run with a message if a phase does not end: a hung request is a failure, not a wait.
class Watchdog {
  public:
    void Arm(Clock::time_point deadline) {
        std::lock_guard<std::mutex> hold(m_Lock);
        m_Deadline = deadline;
        m_Changed.notify_all();
    }
    void Start() {
        m_Thread = std::thread([this] {
            std::unique_lock<std::mutex> hold(m_Lock);
            while (!m_Stop) {
                if (m_Changed.wait_until(hold, m_Deadline) == std::cv_status::timeout && !m_Stop &&
                    Clock::now() >= m_Deadline) {
                    std::fprintf(stderr, "stress: a phase did not end in time: the module hangs\n");
                    std::abort();
                }
            }
        });
    }
    void Stop() {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_Stop = true;
            m_Changed.notify_all();
        }
        m_Thread.join();
    }

  private:
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    Clock::time_point m_Deadline = Clock::time_point::max();
    bool m_Stop = false;
    std::thread m_Thread;
};

bool SinkReferencesDropped() {
    mbnsim_live live{};
    for (const auto limit = Clock::now() + std::chrono::seconds(10); Clock::now() < limit;
         std::this_thread::yield()) {
        mbnsim_get_live(&live);
        if (live.sink_refs == 0)
            return true;
    }
    return false;
}

#if !defined(_WIN32)
using qavo_test::PlatformStats;
#endif

// What the end of a run may hold beyond its start: a removed modem's record of counters (a few
// hundred bytes), the command log of each present modem and of the platform (256 commands with their
// payloads), and a fixed allowance for state made once on first use (the module's delivery and trace
// state, the platform stand-in's tables) and for the allocator's per-thread caches. A leak of a few
// bytes per request (the run makes hundreds of thousands) is far beyond it.
constexpr uint64_t kPerRemovedModem = 1024;
constexpr uint64_t kPerCommandLog = 64 * 1024;
constexpr uint64_t kOnceAllowance = 1024 * 1024;

// At the end of the run, with the platform idle and its modems as the run left them.
void ExpectHeapWithinBound(uint64_t atStart, const ChaosTally& chaos) {
    EXPECT_EQ(mbnsim_wait_idle(10000), 1);
    mbnsim_live live{};
    for (mbnsim_get_live(&live); live.jobs != 0; mbnsim_get_live(&live))
        std::this_thread::yield();
    const uint64_t present = static_cast<uint64_t>(mbnsim_modem_count());
    const uint64_t removed = chaos.additions - present;
    const uint64_t bound =
        atStart + removed * kPerRemovedModem + (present + 1) * kPerCommandLog + kOnceAllowance;
    const uint64_t atEnd = HeapBytesInUse();
    std::printf("stress: heap in use at the end %.0f KiB (resident %.0f KiB), %+.0f KiB since the start; "
                "bound %.0f KiB (%llu removed modems, %llu present, %d in memory)\n",
                atEnd / 1024.0, ResidentBytes() / 1024.0,
                (static_cast<double>(atEnd) - static_cast<double>(atStart)) / 1024.0, bound / 1024.0,
                static_cast<unsigned long long>(removed), static_cast<unsigned long long>(present),
                live.modems);
    EXPECT_LE(atEnd, bound) << "the heap grew beyond what the run's live state explains";
}

TEST(Stress, ManyHostThreadsAgainstAChangingModemAcrossCreateDestroyCycles) {
    ASSERT_EQ(mbnsim_install(), 0);
    mbnsim_reset();
    ith::LoadedModule::Get();
#if !defined(_WIN32)
    const qavo_platform_stats baseline = PlatformStats();
#endif
    std::printf("stress: %.0f s, seed %u\n", g_Config.seconds, g_Config.seed);

    ModemWorld world;
    world.Start();
    const uint64_t heapAtStart = HeapBytesInUse();
    std::printf("stress: heap in use at the start %.0f KiB (resident %.0f KiB)\n", heapAtStart / 1024.0,
                ResidentBytes() / 1024.0);
    Outcomes outcomes;
    std::mt19937 rng(g_Config.seed);

    // The platform keeps changing across the whole run, also while the action is destroyed and created.
    std::atomic<bool> chaosStop{false};
    std::thread chaos([&, seed = g_Config.seed + 1] {
        std::mt19937 chaosRng(seed);
        while (!chaosStop.load()) {
            world.Step(chaosRng);
            // Paces the changes to a few hundred a second, so that requests get through between them.
            std::this_thread::sleep_for(std::chrono::microseconds(Pick(chaosRng, 2000)));
        }
    });

    Watchdog watchdog;
    watchdog.Start();
    const auto start = Clock::now();
    const auto end =
        start + std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(g_Config.seconds));
    int cycles = 0;
    // At least three cycles however slow the machine: requests that wait out their time-outs can take
    // a phase's whole budget to finish.
    constexpr int kLeastCycles = 3;
    while (Clock::now() < end || cycles < kLeastCycles) {
        // The first phase outlasts the 10 s detection interval, so a poll runs against the turmoil.
        const double remaining = std::max(0.0, std::chrono::duration<double>(end - Clock::now()).count());
        const double phase = cycles == 0 ? std::min(11.5, 0.6 * g_Config.seconds)
                                         : std::min(std::max(remaining, 0.2), 0.1 + Pick(rng, 1400) / 1000.0);
        // What the platform leaves open is drawn anew for each cycle, from the run's seed.
        mbnsim_choices choices{};
        mbnsim_choices_from_seed((static_cast<uint64_t>(g_Config.seed) << 20) + static_cast<uint64_t>(cycles),
                                 &choices);
        EXPECT_EQ(mbnsim_set_choices(&choices), 0);
        StressAction action;
        StressHost::Get().Open();
        EXPECT_EQ(action.Create(1 + Pick(rng, 4)), ith::kOk);

        std::atomic<bool> stop{false};
        std::vector<std::thread> threads;
        std::vector<HostThread> hosts;
        hosts.reserve(kHostThreads);
        for (int i = 0; i < kHostThreads; ++i)
            hosts.emplace_back(action, world, outcomes, static_cast<uint32_t>(rng()));
        // A request may wait out several 5 s completion limits, and sixteen of them queue behind one
        // another on the device lock; far beyond that, the module hangs.
        watchdog.Arm(Clock::now() +
                     std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(phase)) +
                     std::chrono::seconds(180));
        for (HostThread& host : hosts)
            threads.emplace_back([&host, &stop] { host.Run(stop); });
        std::this_thread::sleep_for(std::chrono::duration<double>(phase)); // the phase's length of load
        stop.store(true);
        const auto phaseEnd = Clock::now();
        for (std::thread& thread : threads)
            thread.join();

        const auto joined = Clock::now();
        EXPECT_EQ(action.Destroy(), ith::kOk);
        StressHost::Get().Close();
        if (std::getenv("QAVO_STRESS_VERBOSE") != nullptr)
            std::printf("stress: cycle %d (choices seed %llu): %.2f s of load, %.2f s to finish requests, "
                        "%.2f s to destroy\n",
                        cycles, static_cast<unsigned long long>(choices.seed), phase,
                        std::chrono::duration<double>(joined - phaseEnd).count(),
                        std::chrono::duration<double>(Clock::now() - joined).count());
        // The simulator drops the reference of a callback that was running just after Unadvise has
        // returned, so the count may take a moment to reach 0; it must not stay above.
        EXPECT_TRUE(SinkReferencesDropped())
            << "cycle " << cycles << ": the platform still holds the module's sink";
        ++cycles;
    }
    watchdog.Arm(Clock::now() + std::chrono::seconds(60));

    chaosStop.store(true);
    chaos.join();
    world.ClearFaults();
    ExpectHeapWithinBound(heapAtStart, world.tally());
    mbnsim_reset();
    EXPECT_EQ(mbnsim_wait_idle(10000), 1);
    watchdog.Stop();

    mbnsim_live live{};
    mbnsim_get_live(&live);
    EXPECT_EQ(live.sink_refs, 0);
    EXPECT_EQ(live.objects, 0) << "platform objects the module did not release";
    EXPECT_EQ(live.outstanding, 0);
#if !defined(_WIN32)
    // Timer threads close their own handles and free their records as they end, after ActionDestroy
    // has returned; wait for the counts to come back, with a generous limit.
    qavo_platform_stats now = PlatformStats();
    for (const auto limit = Clock::now() + std::chrono::seconds(20);
         (now.live_handles != baseline.live_handles || now.live_heap_blocks != baseline.live_heap_blocks ||
          now.blocked_waits != baseline.blocked_waits) &&
         Clock::now() < limit;
         now = PlatformStats()) {
        std::this_thread::yield();
    }
    EXPECT_EQ(now.live_handles, baseline.live_handles) << "handles (events, threads, timers) left open";
    EXPECT_EQ(now.blocked_waits, baseline.blocked_waits) << "a timer thread is still waiting";
    EXPECT_EQ(now.live_heap_blocks, baseline.live_heap_blocks);
    qavo_test::ExpectSameComResources(baseline, now);
#endif

    const HostTally& tally = StressHost::Get().tally();
    const ChaosTally chaosTally = world.tally();
    std::printf("stress: %d create/destroy cycles; %llu trace lines, %llu registrations, %llu poll ends\n",
                cycles, static_cast<unsigned long long>(tally.lines.load()),
                static_cast<unsigned long long>(tally.registrations.load()),
                static_cast<unsigned long long>(tally.pollEnds.load()));
    std::printf("stress: events suspend %llu, resume %llu, threshold %llu, rf profile %llu, rf status %llu\n",
                static_cast<unsigned long long>(tally.events[ith::kEventSuspend].load()),
                static_cast<unsigned long long>(tally.events[ith::kEventResume].load()),
                static_cast<unsigned long long>(tally.events[ith::kEventTempThresholdCrossed].load()),
                static_cast<unsigned long long>(tally.events[ith::kEventRfProfileChanged].load()),
                static_cast<unsigned long long>(tally.events[ith::kEventRfConnectionStatusChanged].load()));
    std::printf(
        "stress: modem changes: %llu temperatures, %llu thermal, %llu ACT, %llu raw notifications, %llu "
        "radio flips, %llu removals, %llu additions, %llu faults (%llu lost or answered too late), %llu "
        "sessions opened or closed by another client\n",
        static_cast<unsigned long long>(chaosTally.temperatures),
        static_cast<unsigned long long>(chaosTally.thermalNotifications),
        static_cast<unsigned long long>(chaosTally.actNotifications),
        static_cast<unsigned long long>(chaosTally.rawNotifications),
        static_cast<unsigned long long>(chaosTally.radioFlips),
        static_cast<unsigned long long>(chaosTally.removals),
        static_cast<unsigned long long>(chaosTally.additions),
        static_cast<unsigned long long>(chaosTally.faults),
        static_cast<unsigned long long>(chaosTally.lostCompletions),
        static_cast<unsigned long long>(chaosTally.otherClientSessions));
    std::printf("stress: requests by outcome:\n");
    outcomes.Print();

    EXPECT_GE(cycles, kLeastCycles);
    EXPECT_EQ(Violations::Get().Count(), 0u);
    for (const std::string& what : Violations::Get().First())
        ADD_FAILURE() << what;
    mbnsim_uninstall();
}

#if defined(__linux__)
// LeakSanitizer's check at exit stops every thread, and one it catches while that thread ends (its
// thread-local blocks being freed) can crash the checker. Once the platform is gone every thread of
// the run ends by itself: wait for that, up to a bound, before the process exits.
void AwaitOtherThreadsEnded(std::chrono::seconds bound) {
    for (const auto limit = Clock::now() + bound; Clock::now() < limit; std::this_thread::yield()) {
        int others = 0;
        if (!qavo_test::ForEachOtherThread([&others](const std::string&) { ++others; }) || others == 0)
            return;
    }
}
#endif

} // namespace
} // namespace stress

int main(int argc, char** argv) {
    ::testing::InitGoogleTest(&argc, argv);
    stress::g_Config.seed = static_cast<uint32_t>(std::random_device{}());
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg.rfind("--seconds=", 0) == 0) {
            stress::g_Config.seconds = std::atof(arg.c_str() + 10);
        } else if (arg.rfind("--seed=", 0) == 0) {
            stress::g_Config.seed = static_cast<uint32_t>(std::strtoul(arg.c_str() + 7, nullptr, 10));
        } else {
            std::fprintf(stderr, "usage: %s [--seconds=N] [--seed=S] [gtest flags]\n", argv[0]);
            return 2;
        }
    }
    const int result = RUN_ALL_TESTS();
#if defined(__linux__)
    stress::AwaitOtherThreadsEnded(std::chrono::seconds(10));
#endif
    return result;
}
