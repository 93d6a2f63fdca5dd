// The detection timer's state machine. The poll is called directly, as its timer thread would call it
// at expiry, so no test waits for the product's 10 s interval.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "device/current_device.h"
#include "tests/module/module_fixture.h"

namespace module_test {
namespace {

constexpr const char* kRearming =
    "DeviceDetectionPollingThread:  ConfigureWirelessDevices() failed, starting re-connection process.\n";

size_t Count(const std::vector<uint32_t>& types, uint32_t type) {
    size_t n = 0;
    for (uint32_t t : types)
        n += t == type ? 1 : 0;
    return n;
}

using DetectionTimer = ModuleLifecycleTest;

// Both calls return QAVO_OK, so the return value does not tell a new timer from a running one; the
// log line does.
TEST_F(DetectionTimer, StartsOnceAndSaysSoWhenAlreadyRunning) {
    EXPECT_EQ(CreateDetectionTimer(), QAVO_OK);
    EXPECT_EQ(g_DetectionTimerStarted.load(), 1u);
    EXPECT_FALSE(Host().HasLine(4, "Timer Already Started\n"));
    EXPECT_EQ(CreateDetectionTimer(), QAVO_OK);
    EXPECT_TRUE(Host().HasLine(4, "Timer Already Started\n"));

    // The copy keeps the old handle value whatever stopping does to the global, so the arming
    // below asks about the timer that was stopped.
    qavo_ccb_timer_handle handle = g_DetectionTimer;
    StopDetectionTimer();
    EXPECT_EQ(g_DetectionTimerStarted.load(), 0u);
    // Stopped means gone: its handle is unknown to the timer service now.
    EXPECT_EQ(qavo_ccb_timer_arm(&handle, kDetectionIntervalMs), QAVO_E_INVALID_HANDLE);
}

// Callers that lose the race must get QAVO_OK as well, because detection is running for them too.
// With 8 threads, one creates the timer and the other 7 log that it was already started.
TEST_F(DetectionTimer, ConcurrentFailedRequestsCreateASingleTimer) {
    constexpr int kThreads = 8;
    std::atomic<int> ready{0};
    std::vector<std::thread> threads;
    std::atomic<int> failures{0};
    for (int i = 0; i < kThreads; ++i) {
        threads.emplace_back([&] {
            ++ready;
            // Spins until all threads have arrived, so that the calls overlap instead of running
            // one after another as the threads start.
            while (ready.load() < kThreads) {
            }
            if (CreateDetectionTimer() != QAVO_OK)
                ++failures;
        });
    }
    for (std::thread& t : threads)
        t.join();
    EXPECT_EQ(failures.load(), 0);
    size_t already = 0;
    for (const qavo_test::LogLine& line : Host().Lines())
        already += line.text == "Timer Already Started\n" ? 1 : 0;
    EXPECT_EQ(already, static_cast<size_t>(kThreads - 1));
}

// Stopping has to be repeatable and silent: the fixture's TearDown stops the timer again after
// every test, including those that already did so or never started one.
TEST_F(DetectionTimer, StopWithoutATimerOnlyClearsTheFlag) {
    StopDetectionTimer();
    StopDetectionTimer();
    EXPECT_EQ(g_DetectionTimerStarted.load(), 0u);
    EXPECT_TRUE(Host().Lines().empty());
}

// ModuleStartup is not called here, so there is no device to configure. The poll counts this as a
// normal end with status 0: it clears the flag, sends no event and does not arm the timer again.
TEST_F(DetectionTimer, PollWithoutADeviceObjectEndsTheTimerQuietly) {
    ASSERT_EQ(g_WwanDevice, nullptr);
    ASSERT_EQ(CreateDetectionTimer(), QAVO_OK);

    DeviceDetectionPollingThread(nullptr);
    EXPECT_EQ(g_DetectionTimerStarted.load(), 0u);
    EXPECT_TRUE(Host().Events().empty());
    EXPECT_TRUE(Host().HasLine(3, "DeviceDetectionPollingThread exit status: 0.\n"));
    EXPECT_FALSE(Host().HasLine(3, kRearming));
}

// The device object exists from the start but the modem does not, so the first poll fails to
// configure it and keeps the flag at 1. Status 0 therefore means that the poll did its work, not
// that a modem was found; the flag and the event tell those apart.
TEST_F(DetectionTimer, PollRearmsWhileTheModemIsMissingAndEndsWithOneEventWhenItAnswers) {
    ASSERT_TRUE(ModuleStartup());
    ASSERT_EQ(CreateDetectionTimer(), QAVO_OK);

    DeviceDetectionPollingThread(nullptr);
    EXPECT_TRUE(Host().HasLine(3, kRearming));
    EXPECT_TRUE(Host().HasLine(3, "DeviceDetectionPollingThread exit status: 0.\n"));
    EXPECT_EQ(g_DetectionTimerStarted.load(), 1u) << "still detecting";
    EXPECT_EQ(Count(Host().EventTypes(), QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED), 0u);

    ASSERT_GT(AddModem(), 0);
    // Drops what the first poll recorded, so the exit line and the single event checked below can
    // only come from the second.
    Host().Reset();
    DeviceDetectionPollingThread(nullptr);
    EXPECT_EQ(g_DetectionTimerStarted.load(), 0u);
    const std::vector<qavo_test::SentEvent> events = Host().Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED);
    EXPECT_FALSE(events[0].hasData);
    EXPECT_TRUE(Host().HasLine(3, "DeviceDetectionPollingThread exit status: 0.\n"));

    // A later failure starts a new cycle.
    Host().Reset();
    EXPECT_EQ(CreateDetectionTimer(), QAVO_OK);
    // The line's absence shows that the finished cycle left nothing behind that would pass for a
    // running timer.
    EXPECT_FALSE(Host().HasLine(4, "Timer Already Started\n"));
    EXPECT_EQ(g_DetectionTimerStarted.load(), 1u);
}

// No modem is added, which leads the poll to the re-arming step. Once that is refused no further
// poll would come, so the flag must drop to 0 or later requests would take detection to be
// running.
TEST_F(DetectionTimer, PollThatCannotRearmEndsDetectionAndReportsTheArmingStatus) {
    ASSERT_TRUE(ModuleStartup());
    ASSERT_EQ(CreateDetectionTimer(), QAVO_OK);
    // The timer vanishes behind the poll's back, so its re-arming is refused.
    qavo_ccb_timer_handle handle = g_DetectionTimer;
    // Destroying through a copy leaves the module's own handle and flag as they were, so the poll
    // finds out only when it arms the timer.
    ASSERT_EQ(qavo_ccb_timer_destroy_and_wait(&handle), QAVO_OK);

    DeviceDetectionPollingThread(nullptr);
    EXPECT_TRUE(Host().HasLine(1, "Error setting detection timer: 1004\n"));
    EXPECT_TRUE(Host().HasLine(3, "DeviceDetectionPollingThread exit status: 1004.\n"));
    EXPECT_EQ(g_DetectionTimerStarted.load(), 0u);
    EXPECT_TRUE(Host().Events().empty());
}

// The recorder keeps the event although it answers with an error, so a count of 1 shows one
// attempt and no retry. The refusal must not leave the flag set, since the modem has already been
// found.
TEST_F(DetectionTimer, PollWhoseEventTheHostRefusesHasEndedTheTimerAllTheSame) {
    ASSERT_GT(AddModem(), 0);
    ASSERT_TRUE(ModuleStartup());
    ASSERT_EQ(CreateDetectionTimer(), QAVO_OK);
    Host().SetSendResult(QAVO_E_UNSPECIFIED);
    DeviceDetectionPollingThread(nullptr);
    EXPECT_EQ(g_DetectionTimerStarted.load(), 0u);
    EXPECT_EQ(Host().Events().size(), 1u);
}

} // namespace
} // namespace module_test
