// A process of its own: what the timer service does before its very first timer exists.
#include "ccb/ccb_timer.h"

#include <gtest/gtest.h>

namespace {

void Nothing(void*) {}

TEST(TimerFirstUse, OperationsBeforeTheFirstCreationAreRefused) {
    qavo_ccb_timer_handle handle = 1;
    EXPECT_EQ(qavo_ccb_timer_arm(&handle, 10), QAVO_E_UNSPECIFIED);
    EXPECT_EQ(qavo_ccb_timer_destroy(&handle), QAVO_E_UNSPECIFIED);
    EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(&handle), QAVO_E_UNSPECIFIED);
    qavo_ccb_timer_manager_exit(); // nothing to do

    ASSERT_EQ(qavo_ccb_timer_init(&handle, &Nothing, nullptr), QAVO_OK);
    EXPECT_EQ(handle, 1u);
    qavo_ccb_timer_handle second = 0;
    ASSERT_EQ(qavo_ccb_timer_init(&second, &Nothing, nullptr), QAVO_OK);
    EXPECT_EQ(second, 2u);
    EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(&handle), QAVO_OK);
    EXPECT_EQ(qavo_ccb_timer_destroy_and_wait(&second), QAVO_OK);

    // The last timer gone, the next creation starts a new list and carries on counting.
    ASSERT_EQ(qavo_ccb_timer_init(&handle, &Nothing, nullptr), QAVO_OK);
    EXPECT_EQ(handle, 3u);
    qavo_ccb_timer_manager_exit();
    EXPECT_EQ(qavo_ccb_timer_arm(&handle, 10), QAVO_E_UNSPECIFIED);
}

} // namespace
