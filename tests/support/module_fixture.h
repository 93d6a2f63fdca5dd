// Fixture of the integration tests: the simulated platform installed in this process (the module's
// CoCreateInstance finds it), a clean platform and recorder before each test, and an action instance
// that is destroyed at the end of the test if the test did not do so itself.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <string>

#include "mbnsim/mbnsim.h"
#if !defined(_WIN32)
#include "platform/testing.h"
#endif
#include "tests/support/test_host.h"

namespace ith {

// Names parameterised cases after their `name` field.
template <typename Case> std::string CaseName(const ::testing::TestParamInfo<Case>& p) {
    return p.param.name;
}

class ModuleTest : public ::testing::Test {
  protected:
    enum class Counter { LiveHandles, BlockedWaits };
    static long PlatformCounter(Counter counter) {
#if defined(_WIN32)
        (void)counter;
        return -1;
#else
        qavo_platform_stats stats{};
        qavo_platform_get_stats(&stats);
        return counter == Counter::LiveHandles ? stats.live_handles : stats.blocked_waits;
#endif
    }

    static void SetUpTestSuite() {
        ASSERT_EQ(mbnsim_install(), 0);
    }
    static void TearDownTestSuite() {
        mbnsim_uninstall();
    }

    void SetUp() override {
        mbnsim_reset();
        Recorder::Get().Clear();
        m_HandlesBefore = LiveHandles();
    }

    void TearDown() override {
        if (action.created()) {
            EXPECT_EQ(action.Destroy(), kOk);
        }
        EXPECT_EQ(Recorder::Get().LateCalls(), 0u) << "the host heard from the module after ActionDestroy";
        EXPECT_EQ(mbnsim_wait_idle(10000), 1);
        mbnsim_live live{};
        mbnsim_get_live(&live);
        EXPECT_EQ(live.sink_refs, 0) << "the module left sinks subscribed";
        EXPECT_EQ(live.objects, 0) << "the module kept platform objects";
        // A timer that ended itself lets its thread finish on its own, so give it a moment.
        EXPECT_TRUE(WaitForLiveHandles(m_HandlesBefore)) << "kernel handles left open";
    }

    // Kernel handles open in the platform stand-in; -1 where the real system has no such counter.
    static long LiveHandles() {
        return PlatformCounter(Counter::LiveHandles);
    }
    static bool WaitForLiveHandles(long expected);
    // Threads of the stand-in blocked in a wait right now; -1 where the real system has no counter.
    static long BlockedWaits() {
        return PlatformCounter(Counter::BlockedWaits);
    }
    // Waits for a condition the module offers no event for; false after a generous time-out.
    static bool WaitUntil(const std::function<bool()>& condition,
                          std::chrono::milliseconds timeout = kEventWait);

    // A modem with the vendor service, radio on, 35.0 C, unless the test says otherwise.
    static int AddModem(int hasVendorService = 1, int32_t temperatureTenths = 350, uint32_t latencyMs = 0) {
        mbnsim_modem_config config;
        mbnsim_modem_config_init(&config);
        config.has_vendor_service = hasVendorService;
        config.temperature_tenths = temperatureTenths;
        config.latency_ms = latencyMs;
        return mbnsim_modem_add(&config);
    }

    // The events the host has received once everything raised so far has been delivered. The module
    // delivers events in order on a thread of its own, so they may arrive after the platform is idle;
    // a thermal notification sent then is a marker: once it has arrived, so has everything raised
    // before it. The marker itself is left out.
    static std::vector<HostCall> SettledEvents(int modem) {
        EXPECT_EQ(mbnsim_wait_idle(10000), 1);
        const size_t before = host().EventsOf(kEventTempThresholdCrossed).size();
        EXPECT_EQ(mbnsim_notify_thermal(modem), 0);
        EXPECT_TRUE(host().WaitForEvents(kEventTempThresholdCrossed, before + 1, kEventWait));
        std::vector<HostCall> events = host().Events();
        for (auto it = events.rbegin(); it != events.rend(); ++it) {
            if (it->event == kEventTempThresholdCrossed) {
                events.erase(std::next(it).base());
                break;
            }
        }
        return events;
    }

    static Recorder& host() {
        return Recorder::Get();
    }
    static void* Context(uintptr_t value) {
        return reinterpret_cast<void*>(value);
    }

    Action action;
    long m_HandlesBefore = -1;
};

} // namespace ith
