// Failure paths of the runtime's allocation, list and waiter, through the stand-in's fault injection.
#include "ccb/ccb_list.h"
#include "ccb/ccb_memory.h"
#include "ccb/ccb_waiter.h"
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>

namespace {

using namespace std::chrono_literals;

// Resetting on both sides keeps an armed fault from reaching a neighbouring test, even when an
// assertion ends this one early.
class RuntimeFaults : public ::testing::Test {
  protected:
    void SetUp() override { qavo_fault_reset(); }
    void TearDown() override { qavo_fault_reset(); }
};

TEST_F(RuntimeFaults, ExhaustedHeapGivesNullAndLeavesTheListUnchanged) {
    // Fails the next HeapAlloc, once. Each arming is used up by the call beneath it, which is why
    // the list creation further down succeeds without a reset.
    ASSERT_TRUE(qavo_fault_arm("HeapAlloc", 1, 1, E_OUTOFMEMORY));
    EXPECT_EQ(qavo_ccb_zalloc(32), nullptr);
    ASSERT_TRUE(qavo_fault_arm("HeapAlloc", 1, 1, E_OUTOFMEMORY));
    EXPECT_EQ(qavo_ccb_list_create(), nullptr);

    qavo_ccb_list* list = qavo_ccb_list_create();
    ASSERT_NE(list, nullptr);
    int a = 0, b = 0;
    ASSERT_EQ(qavo_ccb_list_append(list, &a), QAVO_OK);
    // Armed only after the first append, so the failure hits the second. With one node left, head
    // and tail must coincide and its next stay null, which rules out a half-linked node.
    ASSERT_TRUE(qavo_fault_arm("HeapAlloc", 1, 1, E_OUTOFMEMORY));
    EXPECT_EQ(qavo_ccb_list_append(list, &b), QAVO_E_NO_MEMORY);
    EXPECT_EQ(list->count, 1u);
    EXPECT_EQ(list->head, list->tail);
    EXPECT_EQ(list->tail->next, nullptr);
    qavo_ccb_list_destroy(list);
}

// Without its semaphore a waiter must still hold its waiters back until it is signalled: returning at
// once would let a timer's destroy-and-wait return while the callback runs.
TEST_F(RuntimeFaults, WaiterWithoutSemaphoreStillBlocksUntilSignalled) {
    // Must precede the init, which is where the semaphore is created.
    ASSERT_TRUE(qavo_fault_arm("CreateSemaphoreW", 1, 1, E_OUTOFMEMORY));
    qavo_ccb_waiter waiter;
    qavo_ccb_waiter_init(&waiter);
    ASSERT_FALSE(waiter.semaphore);

    auto blocked = std::async(std::launch::async, [&] { qavo_ccb_waiter_wait(&waiter); });
    EXPECT_EQ(blocked.wait_for(100ms), std::future_status::timeout);
    qavo_ccb_waiter_signal(&waiter);
    EXPECT_EQ(blocked.wait_for(10s), std::future_status::ready);
    // A second wait, now on this thread, must return at once: the signal stays set and is not used
    // up by the first waiter. Otherwise the test would hang here.
    qavo_ccb_waiter_wait(&waiter);
    qavo_ccb_waiter_uninit(&waiter);
}

TEST_F(RuntimeFaults, WaiterReleasesItsSemaphore) {
    qavo_platform_stats before{};
    qavo_platform_get_stats(&before);
    {
        qavo_ccb_waiter waiter;
        qavo_ccb_waiter_init(&waiter);
        qavo_platform_stats during{};
        qavo_platform_get_stats(&during);
        // Compared with the count taken before, since the process may already hold other handles.
        EXPECT_EQ(during.live_handles, before.live_handles + 1);
        qavo_ccb_waiter_uninit(&waiter);
    }
    qavo_platform_stats after{};
    qavo_platform_get_stats(&after);
    EXPECT_EQ(after.live_handles, before.live_handles);
}

} // namespace
