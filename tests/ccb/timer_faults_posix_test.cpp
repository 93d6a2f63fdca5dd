// The timer service's failure paths and resource use, through the stand-in's fault injection and
// live-resource counters.
#include "ccb/ccb_timer.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <future>
#include <thread>

#include "tests/ccb/timer_probe.h"
#include "tests/support/platform_counters.h"

namespace {

using namespace qavo_test;

class TimerFaults : public ::testing::Test {
  protected:
    void SetUp() override {
        qavo_fault_reset();
        baseline = PlatformStats();
    }
    void TearDown() override { qavo_fault_reset(); }

    // Every handle and block is back: nothing of a failed creation or of a destroy-and-wait lingers,
    // not even a thread still winding down.
    void ExpectBackToBaseline() {
        const qavo_platform_stats now = PlatformStats();
        EXPECT_EQ(now.live_handles, baseline.live_handles);
        EXPECT_EQ(now.live_heap_blocks, baseline.live_heap_blocks);
    }

    qavo_platform_stats baseline{};
    TimerProbe probe;
};

// Every allocation of a creation fails in turn; each failure leaves no timer, thread, handle or block.
TEST_F(TimerFaults, EveryAllocationFailureOfCreationLeavesNothing) {
    for (ULONG nth = 1;; ++nth) {
        SCOPED_TRACE(nth);
        ASSERT_LT(nth, 50u) << "creation never succeeded";
        ASSERT_TRUE(qavo_fault_arm("HeapAlloc", nth, 1, E_OUTOFMEMORY));
        probe.handle = 0;
        const StatusCode status = qavo_ccb_timer_init(&probe.handle, &TimerProbe::Callback, &probe);
        const bool failed = qavo_fault_failures("HeapAlloc") != 0;
        qavo_fault_reset();
        if (!failed) {
            ASSERT_EQ(status, QAVO_OK);
            ASSERT_EQ(qavo_ccb_timer_destroy_and_wait(&probe.handle), QAVO_OK);
            ExpectBackToBaseline();
            break;
        }
        EXPECT_EQ(status, QAVO_E_NO_MEMORY);
        EXPECT_NE(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_OK);
        ExpectBackToBaseline();
    }
    EXPECT_EQ(probe.Runs(), 0u);
}

TEST_F(TimerFaults, KernelObjectFailuresOfCreationLeaveNothing) {
    struct Case {
        const char* point;
        StatusCode expected;
    };
    const Case cases[] = {
        {"CreateEventW", QAVO_E_API_ERROR},
        {"DuplicateHandle", QAVO_E_API_ERROR},
        {"CreateThread", QAVO_E_UNSPECIFIED},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.point);
        ASSERT_TRUE(qavo_fault_arm(c.point, 1, 1, E_OUTOFMEMORY));
        probe.handle = 0;
        EXPECT_EQ(qavo_ccb_timer_init(&probe.handle, &TimerProbe::Callback, &probe), c.expected);
        EXPECT_EQ(qavo_fault_failures(c.point), 1u);
        qavo_fault_reset();
        EXPECT_NE(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_OK);
        ExpectBackToBaseline();
    }
}

// One thread and one event per timer, held through two handles; once destroy-and-wait returns, the
// thread has ended and every handle and block is back.
TEST_F(TimerFaults, ATimerHoldsItsThreadAndEventUntilDestroyAndWaitReturns) {
    ASSERT_EQ(qavo_ccb_timer_init(&probe.handle, &TimerProbe::Callback, &probe), QAVO_OK);
    EXPECT_EQ(PlatformStats().live_handles, baseline.live_handles + 3); // thread, wake event, its duplicate
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_OK);
    ASSERT_TRUE(probe.WaitForEnds(1));
    ASSERT_EQ(qavo_ccb_timer_destroy_and_wait(&probe.handle), QAVO_OK);
    EXPECT_EQ(PlatformStats().live_handles, baseline.live_handles);
    EXPECT_EQ(PlatformStats().live_heap_blocks, baseline.live_heap_blocks);
}

// Destroy-and-wait keeps its promise when its own waiter cannot be fully built: without a semaphore,
// or without memory to queue it on the timer.
TEST_F(TimerFaults, DestroyAndWaitStillWaitsWhenItsWaiterCannotBeBuilt) {
    for (const char* point : {"CreateSemaphoreW", "HeapAlloc"}) {
        SCOPED_TRACE(point);
        TimerProbe held;
        ASSERT_EQ(qavo_ccb_timer_init(&held.handle, &TimerProbe::Callback, &held), QAVO_OK);
        held.Hold();
        ASSERT_EQ(qavo_ccb_timer_arm(&held.handle, 1), QAVO_OK);
        ASSERT_TRUE(held.WaitInside());

        ASSERT_TRUE(qavo_fault_arm(point, 1, 1, E_OUTOFMEMORY));
        auto destroyer = std::async(std::launch::async, [&held] {
            const StatusCode status = qavo_ccb_timer_destroy_and_wait(&held.handle);
            return std::make_pair(status, held.Ends());
        });
        EXPECT_EQ(destroyer.wait_for(100ms), std::future_status::timeout);
        held.Release();
        ASSERT_EQ(destroyer.wait_for(kMustHappen), std::future_status::ready);
        const auto [status, endsSeen] = destroyer.get();
        EXPECT_EQ(qavo_fault_failures(point), 1u);
        qavo_fault_reset();
        EXPECT_EQ(status, QAVO_OK);
        EXPECT_EQ(endsSeen, 1u);
    }
    ExpectBackToBaseline();
}

TEST_F(TimerFaults, ManagerExitDestroysEveryTimerAndWaitsForRunningCallbacks) {
    TimerProbe idle;
    TimerProbe running;
    ASSERT_EQ(qavo_ccb_timer_init(&idle.handle, &TimerProbe::Callback, &idle), QAVO_OK);
    ASSERT_EQ(qavo_ccb_timer_init(&running.handle, &TimerProbe::Callback, &running), QAVO_OK);
    ASSERT_EQ(qavo_ccb_timer_arm(&idle.handle, 60000), QAVO_OK);
    running.Hold();
    ASSERT_EQ(qavo_ccb_timer_arm(&running.handle, 1), QAVO_OK);
    ASSERT_TRUE(running.WaitInside());

    auto exiting = std::async(std::launch::async, [] { qavo_ccb_timer_manager_exit(); });
    EXPECT_EQ(exiting.wait_for(100ms), std::future_status::timeout);
    running.Release();
    ASSERT_EQ(exiting.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_EQ(running.Ends(), 1u);
    EXPECT_EQ(idle.Runs(), 0u);
    EXPECT_EQ(qavo_ccb_timer_arm(&idle.handle, 1), QAVO_E_UNSPECIFIED); // manager reset
    ExpectBackToBaseline();

    // A new creation brings the manager back.
    ASSERT_EQ(qavo_ccb_timer_init(&idle.handle, &TimerProbe::Callback, &idle), QAVO_OK);
    ASSERT_EQ(qavo_ccb_timer_arm(&idle.handle, 1), QAVO_OK);
    ASSERT_TRUE(idle.WaitForEnds(1));
    EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(&idle.handle), QAVO_OK);
}

} // namespace

namespace {

// A timer whose callback destroyed it is torn down when the callback returns, and its thread ends a
// moment later. A destroy-and-wait arriving in between finds no timer, yet must still wait for that
// thread: its caller may free what the thread's last lines use, or unload the module. Several rounds,
// since the moment between tear-down and the thread's end is short.
TEST_F(TimerFaults, DestroyAndWaitAfterTheTearDownStillWaitsForTheEndingThread) {
    for (int round = 0; round < 20; ++round) {
        TimerProbe self;
        self.SetAction([](TimerProbe& p) { EXPECT_EQ(qavo_ccb_timer_destroy(&p.handle), QAVO_OK); });
        ASSERT_EQ(qavo_ccb_timer_init(&self.handle, &TimerProbe::Callback, &self), QAVO_OK);
        ASSERT_EQ(qavo_ccb_timer_arm(&self.handle, 1), QAVO_OK);
        ASSERT_TRUE(self.WaitForEnds(1));
        // Torn down: the handle is unknown (a plain destroy of the still-listed timer changes nothing,
        // its destruction is requested already).
        qavo_ccb_timer_handle same = self.handle;
        while (qavo_ccb_timer_destroy(&same) == QAVO_OK)
            std::this_thread::yield();
        EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(&self.handle), QAVO_E_INVALID_HANDLE);
        EXPECT_EQ(PlatformStats().live_handles, baseline.live_handles)
            << "round " << round << ": returned while the timer's thread was still ending";
    }
}

} // namespace
