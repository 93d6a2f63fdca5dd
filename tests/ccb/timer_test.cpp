#include "ccb/ccb_timer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include "tests/ccb/timer_probe.h"

namespace {

using namespace qavo_test;

class TimerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(qavo_ccb_timer_init(&probe.handle, &TimerProbe::Callback, &probe), QAVO_OK);
    }
    void TearDown() override {
        probe.Release();
        const StatusCode status = qavo_ccb_timer_destroy_and_wait(&probe.handle);
        EXPECT_TRUE(status == QAVO_OK || status == QAVO_E_INVALID_HANDLE) << status;
    }
    TimerProbe probe;
};

TEST_F(TimerTest, FiresOnceAfterTheTimeOutWithItsContext) {
    const auto armed = Clock::now();
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 30), QAVO_OK);
    ASSERT_TRUE(probe.WaitForEnds(1));
    EXPECT_GE(probe.BeganAt(0) - armed, 30ms - kClockSlack);
    // One-shot: idle again. Arming once more fires once more.
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 5), QAVO_OK);
    ASSERT_TRUE(probe.WaitForEnds(2));
    EXPECT_EQ(probe.Runs(), 2u);
}

TEST_F(TimerTest, RejectedArgumentsChangeNothing) {
    EXPECT_EQ(qavo_ccb_timer_arm(&probe.handle, 0), QAVO_E_REQUEST_DATA_OUT_OF_BOUNDS);
    EXPECT_EQ(qavo_ccb_timer_arm(nullptr, 10), QAVO_E_PARAMETER_IS_NULL);
    EXPECT_EQ(qavo_ccb_timer_destroy(nullptr), QAVO_E_PARAMETER_IS_NULL);
    EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(nullptr), QAVO_E_PARAMETER_IS_NULL);
    qavo_ccb_timer_handle unknown = probe.handle + 1000;
    EXPECT_EQ(qavo_ccb_timer_arm(&unknown, 10), QAVO_E_INVALID_HANDLE);
    EXPECT_EQ(qavo_ccb_timer_destroy(&unknown), QAVO_E_INVALID_HANDLE);
    EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(&unknown), QAVO_E_INVALID_HANDLE);

    qavo_ccb_timer_handle other = 0;
    EXPECT_EQ(qavo_ccb_timer_init(nullptr, &TimerProbe::Callback, nullptr), QAVO_E_PARAMETER_IS_NULL);
    EXPECT_EQ(qavo_ccb_timer_init(&other, nullptr, nullptr), QAVO_E_PARAMETER_IS_NULL);

    // The timer is still idle and usable: only this arming fires.
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 5), QAVO_OK);
    ASSERT_TRUE(probe.WaitForEnds(1));
    EXPECT_EQ(probe.Runs(), 1u);
}

// The second arming replaces the first whether it is shorter or longer: one callback, one full new
// time-out after the second arming.
TEST_F(TimerTest, ReArmingRestartsTheCountdown) {
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 60000), QAVO_OK);
    auto second = Clock::now();
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 20), QAVO_OK);
    ASSERT_TRUE(probe.WaitForEnds(1));
    EXPECT_GE(probe.BeganAt(0) - second, 20ms - kClockSlack);

    // The shorter first time-out is long enough that a test thread preempted between the two calls
    // on a loaded machine does not see it expire before the re-arming.
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 500), QAVO_OK);
    second = Clock::now();
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 800), QAVO_OK);
    ASSERT_TRUE(probe.WaitForEnds(2));
    EXPECT_GE(probe.BeganAt(1) - second, 800ms - kClockSlack);
    EXPECT_EQ(probe.Runs(), 2u);
}

TEST_F(TimerTest, TimeOutsBeyond32BitsNeverExpireEarly) {
    // Cut to 32 bits, (2^32 + 5) ms would become 5 ms.
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, (uint64_t{1} << 32) + 5), QAVO_OK);
    EXPECT_FALSE(probe.WaitForRuns(1, 200ms));
}

// Armed inside its callback, the countdown starts when the callback returns, not at the call.
TEST_F(TimerTest, ArmingInsideTheCallbackIsStagedUntilItReturns) {
    std::promise<StatusCode> armed;
    probe.SetAction([&armed](TimerProbe& self) {
        self.SetAction(nullptr);
        armed.set_value(qavo_ccb_timer_arm(&self.handle, 30));
        std::this_thread::sleep_for(60ms); // the callback's own work, longer than the new time-out
    });
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_OK);
    auto status = armed.get_future();
    ASSERT_EQ(status.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_EQ(status.get(), QAVO_OK);
    ASSERT_TRUE(probe.WaitForEnds(2));
    EXPECT_GE(probe.BeganAt(1) - probe.EndedAt(0), 30ms - kClockSlack);
}

// A callback that re-arms itself every time: every staged arming must be applied, none lost.
TEST_F(TimerTest, SelfReArmingChainLosesNoArming) {
    constexpr size_t kRuns = 100;
    probe.SetAction([](TimerProbe& self) {
        if (self.Runs() < kRuns) {
            EXPECT_EQ(qavo_ccb_timer_arm(&self.handle, 1), QAVO_OK);
        }
    });
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_OK);
    ASSERT_TRUE(probe.WaitForEnds(kRuns));
}

TEST_F(TimerTest, DestroyInsideTheCallbackTearsDownAfterItReturns) {
    std::promise<std::pair<StatusCode, StatusCode>> results;
    probe.SetAction([&results](TimerProbe& self) {
        const StatusCode destroyed = qavo_ccb_timer_destroy(&self.handle);
        results.set_value({destroyed, qavo_ccb_timer_arm(&self.handle, 1)});
    });
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_OK);
    auto future = results.get_future();
    ASSERT_EQ(future.wait_for(kMustHappen), std::future_status::ready);
    const auto [destroyed, armedAfter] = future.get();
    EXPECT_EQ(destroyed, QAVO_OK);
    EXPECT_EQ(armedAfter, QAVO_E_INVALID_HANDLE);
    ASSERT_TRUE(probe.WaitForEnds(1));
    EXPECT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_E_INVALID_HANDLE);
}

TEST_F(TimerTest, DestroyAndWaitOnAnIdleTimerReturnsAndForgetsTheHandle) {
    EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(&probe.handle), QAVO_OK);
    EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(&probe.handle), QAVO_E_INVALID_HANDLE);
    EXPECT_EQ(qavo_ccb_timer_destroy(&probe.handle), QAVO_E_INVALID_HANDLE);
    EXPECT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_E_INVALID_HANDLE);
}

TEST_F(TimerTest, DestroyAndWaitReturnsOnlyAfterTheRunningCallbackReturned) {
    probe.Hold();
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_OK);
    ASSERT_TRUE(probe.WaitInside());

    auto destroyer = std::async(std::launch::async, [this] {
        const StatusCode status = qavo_ccb_timer_destroy_and_wait(&probe.handle);
        return std::make_pair(status, probe.Ends());
    });
    EXPECT_EQ(destroyer.wait_for(100ms), std::future_status::timeout) << "returned while the callback ran";
    probe.Release();
    ASSERT_EQ(destroyer.wait_for(kMustHappen), std::future_status::ready);
    const auto [status, endsSeen] = destroyer.get();
    EXPECT_EQ(status, QAVO_OK);
    EXPECT_EQ(endsSeen, 1u);
    EXPECT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_E_INVALID_HANDLE);
}

TEST_F(TimerTest, DestroyWhileTheCallbackRunsDefersTheTearDown) {
    probe.Hold();
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_OK);
    ASSERT_TRUE(probe.WaitInside());
    EXPECT_EQ(qavo_ccb_timer_destroy(&probe.handle), QAVO_OK);
    EXPECT_EQ(qavo_ccb_timer_destroy(&probe.handle), QAVO_OK); // still waiting for the callback
    EXPECT_EQ(qavo_ccb_timer_arm(&probe.handle, 1), QAVO_E_INVALID_HANDLE);
    probe.Release();
    ASSERT_TRUE(probe.WaitForEnds(1));
    // The tear-down follows the callback at once; a waiting destroy sees it gone or waits it out.
    const StatusCode status = qavo_ccb_timer_destroy_and_wait(&probe.handle);
    EXPECT_TRUE(status == QAVO_OK || status == QAVO_E_INVALID_HANDLE) << status;
    EXPECT_EQ(qavo_ccb_timer_destroy(&probe.handle), QAVO_E_INVALID_HANDLE);
    EXPECT_EQ(probe.Runs(), 1u);
}

TEST(Timer, ACallbackThatHasNotStartedNeverRunsAfterDestroy) {
    TimerProbe destroyed;
    TimerProbe witness;
    ASSERT_EQ(qavo_ccb_timer_init(&destroyed.handle, &TimerProbe::Callback, &destroyed), QAVO_OK);
    ASSERT_EQ(qavo_ccb_timer_init(&witness.handle, &TimerProbe::Callback, &witness), QAVO_OK);
    ASSERT_EQ(qavo_ccb_timer_arm(&destroyed.handle, 200), QAVO_OK);
    ASSERT_EQ(qavo_ccb_timer_destroy(&destroyed.handle), QAVO_OK);
    // The witness expires well after the destroyed timer would have.
    ASSERT_EQ(qavo_ccb_timer_arm(&witness.handle, 400), QAVO_OK);
    ASSERT_TRUE(witness.WaitForEnds(1));
    EXPECT_EQ(destroyed.Runs(), 0u);
    EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(&witness.handle), QAVO_OK);
}

// Expiries racing with destroys: once destroy-and-wait has returned, no callback of that timer
// begins. Also exercises creation and tear-down from several threads at once (tsan).
TEST(Timer, ExpiryRacingWithDestroyNeverRunsLate) {
    constexpr int kThreads = 4;
    constexpr int kRounds = 40;
    std::atomic<int> late{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&late, t] {
            struct Guarded {
                qavo_ccb_timer_handle handle = 0;
                std::atomic<bool> destroyed{false};
                std::atomic<int>* late = nullptr;
            };
            for (int round = 0; round < kRounds; ++round) {
                auto guarded = std::make_unique<Guarded>();
                guarded->late = &late;
                auto callback = [](void* context) {
                    auto* g = static_cast<Guarded*>(context);
                    if (g->destroyed.load())
                        ++*g->late;
                };
                ASSERT_EQ(qavo_ccb_timer_init(&guarded->handle, callback, guarded.get()), QAVO_OK);
                ASSERT_EQ(qavo_ccb_timer_arm(&guarded->handle, 1 + (round + t) % 2), QAVO_OK);
                if (round % 3 == 0)
                    std::this_thread::yield();
                ASSERT_EQ(qavo_ccb_timer_destroy_and_wait(&guarded->handle), QAVO_OK);
                guarded->destroyed = true;
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(late.load(), 0);
}

// Arming from another thread while expiries are being processed: every arming is either replaced by
// a later one or fires; the last one always fires.
TEST_F(TimerTest, ReArmingStormAroundExpiriesLosesNothing) {
    std::atomic<uint32_t> lastIssued{0};
    std::atomic<uint32_t> lastSeen{0};
    probe.SetAction([&](TimerProbe&) { lastSeen = lastIssued.load(); });
    for (uint32_t i = 1; i <= 1000; ++i) {
        lastIssued = i;
        ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 1 + i % 2), QAVO_OK);
        if (i % 7 == 0)
            std::this_thread::yield();
    }
    const size_t before = probe.Runs();
    lastIssued = 1001;
    ASSERT_EQ(qavo_ccb_timer_arm(&probe.handle, 2), QAVO_OK);
    ASSERT_TRUE(probe.WaitForEnds(before + 1));
    const auto deadline = Clock::now() + kMustHappen;
    while (lastSeen.load() != 1001 && Clock::now() < deadline)
        probe.WaitForEnds(probe.Ends() + 1);
    EXPECT_EQ(lastSeen.load(), 1001u);
}

} // namespace
