// Found by fuzzing: an empty array whose lower bound is INT32_MIN reports INT32_MAX as its upper
// bound (the platform's LONG arithmetic wraps). Taken at face value that is 2^32 elements to read one
// by one, which held the platform's thread for minutes. Such an array is empty: the notification
// and the completion are handled at once.
#include <gtest/gtest.h>

#include <chrono>
#include <climits>

#include "tests/faults/fault_sweep.h"

namespace sweep {
namespace {

TEST_F(SweepTest, AnEmptyArrayWithTheLowestLowerBoundIsHandledAtOnce) {
    StartWithModem();
    Configure();
    mbnsim_array_shape shape{};
    shape.kind = MBNSIM_ARRAY_VECTOR;
    shape.vartype = 17; // VT_UI1
    shape.lower_bound = INT32_MIN;
    for (uint32_t eventId : {MBNSIM_THERMAL_ID, MBNSIM_ACT_FREQ_INFO_ID}) {
        ASSERT_EQ(mbnsim_notify(modem, eventId, nullptr, 0, &shape), 0);
        EXPECT_EQ(mbnsim_wait_idle(5000), 1) << "notification " << eventId << " still being read";
    }
    // The same shape as a query's answer: an empty answer, so no temperature.
    mbnsim_fault fault{};
    fault.op = MBNSIM_OP_QUERY;
    fault.kind = MBNSIM_FAULT_MALFORMED;
    fault.array = shape;
    fault.nth = 1;
    fault.count = 1;
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), 0);
    ith::HostData reply(ith::kDataUInt32, 4, 0xAA);
    EXPECT_EQ(action.Get("_TMP", reply), ith::kOk);
    EXPECT_EQ(mbnsim_wait_idle(5000), 1);
}

// Also found by fuzzing: a byte array whose last index is INT32_MAX. The element loop's end, lower
// bound plus count, must not be computed in 32 bits (the sanitizers stop on the overflow).
TEST_F(SweepTest, AnArrayEndingAtTheHighestIndexIsReadWhole) {
    StartWithModem();
    Configure();
    const mbnsim_rf_channel channels[3] = {{1842500, 20000, 3, 1300, 1}, {}, {}};
    ASSERT_EQ(mbnsim_modem_set_act_channels(modem, 1, channels), 0);
    mbnsim_array_shape shape{};
    shape.kind = MBNSIM_ARRAY_VECTOR;
    shape.vartype = 17;                 // VT_UI1
    shape.lower_bound = INT32_MAX - 83; // the 84-byte payload ends at INT32_MAX
    ASSERT_EQ(mbnsim_notify_act(modem, &shape), 0);
    EXPECT_TRUE(host().WaitForEvent(ith::kEventRfProfileChanged, std::chrono::seconds(5)));
}

} // namespace
} // namespace sweep
