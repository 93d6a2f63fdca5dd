/*
 * Checks a gate that opens once: a wait blocks until the first signal, and from then on waits
 * return without blocking. The fixture gives each test its own waiter and runs waits on separate
 * threads, so a test can watch a future while the wait behind it is still blocked. A future from
 * std::async joins its thread when destroyed, so each blocked wait has to be signalled before its
 * future goes out of scope.
 */
#include "ccb/ccb_waiter.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

constexpr auto kMustHappen = 10s;
// Spent in full on a passing run, because the future is expected to time out; kMustHappen is only
// a ceiling that a passing wait leaves early.
constexpr auto kMustNotHappen = 100ms;

class WaiterTest : public ::testing::Test {
  protected:
    void SetUp() override { qavo_ccb_waiter_init(&waiter); }
    void TearDown() override { qavo_ccb_waiter_uninit(&waiter); }
    std::future<void> WaitAsync() {
        return std::async(std::launch::async, [this] { qavo_ccb_waiter_wait(&waiter); });
    }
    qavo_ccb_waiter waiter;
};

TEST_F(WaiterTest, StartsOpenForNobody) {
    EXPECT_EQ(waiter.signalled, 0);
    EXPECT_EQ(waiter.waiting, 0u);
    EXPECT_TRUE(waiter.semaphore);
    auto blocked = WaitAsync();
    EXPECT_EQ(blocked.wait_for(kMustNotHappen), std::future_status::timeout);
    qavo_ccb_waiter_signal(&waiter);
    EXPECT_EQ(blocked.wait_for(kMustHappen), std::future_status::ready);
}

TEST_F(WaiterTest, SignalWithoutWaitersStillOpensTheGateForGood) {
    qavo_ccb_waiter_signal(&waiter);
    EXPECT_EQ(waiter.waiting, 0u);
    for (int i = 0; i < 3; ++i) {
        auto late = WaitAsync();
        ASSERT_EQ(late.wait_for(kMustHappen), std::future_status::ready);
    }
    qavo_ccb_waiter_wait(&waiter);   // on the owner's thread too
    qavo_ccb_waiter_signal(&waiter); // signalling again is harmless
}

TEST_F(WaiterTest, OneSignalReleasesEveryBlockedThread) {
    auto first = WaitAsync();
    auto second = WaitAsync();
    // Both must have registered before the signal for this to test the release of blocked threads.
    for (;;) {
        // The waiting threads change the count concurrently, so it is read under the waiter's
        // lock.
        qavo_ccb_lock_acquire(&waiter.lock);
        const uint32_t waiting = waiter.waiting;
        qavo_ccb_lock_release(&waiter.lock);
        if (waiting == 2)
            break;
        std::this_thread::yield();
    }
    qavo_ccb_waiter_signal(&waiter);
    EXPECT_EQ(first.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_EQ(second.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_EQ(waiter.waiting, 0u);
}

TEST(Waiter, UninitOpensAndClosesTheSemaphore) {
    qavo_ccb_waiter waiter;
    qavo_ccb_waiter_init(&waiter);
    qavo_ccb_waiter_uninit(&waiter);
    EXPECT_EQ(waiter.signalled, 1);
    EXPECT_FALSE(waiter.semaphore);
}

} // namespace
