// Notifications whose arrays fail underneath: bounds, data access and element reads made to fail
// through the stand-in's fault injection.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/testing.h"
#include "rf/act_freq_info.h"
#include "tests/rf/rf_fixture.h"

namespace qavo_test {
namespace {

// Arms a failure at one named SafeArray call, sends a notification through the sink and checks
// what the host, the device's channels and the sink's copy show afterwards. The call number given
// when arming decides who is hit: the first bounds read belongs to the callback, the second to the
// parser. A failure in the callback's own bounds read ends the call early, while one in the parser
// refuses the payload with a trace. The platform gets S_OK in these cases. Each test starts and
// ends with the faults reset, because armed faults are shared state outside the fixture.
const RfChannelRecord kChannels[3] = {Channel(1800, 20, 3, 4, 2), Channel(2100, 10, 5, 6, 2),
                                      Channel(2600, 5, 7, 8, 2)};
const std::string kParseError = "\tError in parsing ACT Frequency Info. ACT Event not Sent\n";

class NotificationFaultTest : public RfDeviceTest {
  protected:
    void SetUp() override {
        RfDeviceTest::SetUp();
        // Comes after the base set-up, so a test begins with nothing armed whatever that set-up
        // called.
        qavo_fault_reset();
    }
    void TearDown() override {
        // Comes before the base tear-down, so a fault that never fired cannot strike while the
        // device is being taken down.
        qavo_fault_reset();
        RfDeviceTest::TearDown();
    }
    // Compares with value-initialized records, so it is only meaningful in a test that has not yet
    // had a notification accepted.
    bool ChannelsUntouched() const {
        for (const RfChannelRecord& r : m_Device->m_RfChannelInfo)
            if (!SameRecord(r, RfChannelRecord{}))
                return false;
        return true;
    }
};

struct BoundsCase {
    const char* name;
    // Name of the SafeArray function whose call is made to fail.
    const char* point;
    ULONG eventId;
};

class UnreadableBoundsTest : public NotificationFaultTest, public testing::WithParamInterface<BoundsCase> {};

TEST_P(UnreadableBoundsTest, EndsTheCallbackWithoutEventOrSignal) {
    const BoundsCase& c = GetParam();
    UniqueSafeArray array(MakeArray(ActPayload(kChannels)));
    // Cleared first, so that finding it unset afterwards proves this callback did not signal it.
    ResetEvent(m_Device->m_EventOnEventNotification.get());
    ASSERT_TRUE(qavo_fault_arm(c.point, 1, 1, E_UNEXPECTED));

    EXPECT_EQ(Notify(c.eventId, array.get()), S_OK);
    // Proves that the fault really fired; without this the empty results could come from a call
    // that was never reached.
    EXPECT_EQ(qavo_fault_failures(c.point), 1u);
    EXPECT_TRUE(Host().Events().empty());
    EXPECT_FALSE(NotificationEventSet());
    EXPECT_EQ(Sink()->m_NotificationLength, 0u);
    EXPECT_TRUE(ChannelsUntouched());
}

// The thermal cases matter because that event needs no payload content, yet unreadable bounds
// still suppress it.
INSTANTIATE_TEST_SUITE_P(Bounds, UnreadableBoundsTest,
                         testing::Values(BoundsCase{"thermalLower", "SafeArrayGetLBound", ThermalCommandId},
                                         BoundsCase{"thermalUpper", "SafeArrayGetUBound", ThermalCommandId},
                                         BoundsCase{"actLower", "SafeArrayGetLBound", ActFreqInfoCommandId},
                                         BoundsCase{"actUpper", "SafeArrayGetUBound", ActFreqInfoCommandId}),
                         [](const testing::TestParamInfo<BoundsCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(NotificationFaultTest, RefusedDataAccessIsReturnedAndNothingStored) {
    UniqueSafeArray array(MakeArray(ActPayload(kChannels)));
    ASSERT_TRUE(qavo_fault_arm("SafeArrayAccessData", 1, 1, E_OUTOFMEMORY));

    EXPECT_EQ(Notify(ActFreqInfoCommandId, array.get()), S_OK);
    // The number is E_OUTOFMEMORY, 0x8007000E, printed as a signed decimal. It shows up in the
    // trace only, as the callback has already been seen to answer S_OK.
    EXPECT_TRUE(Host().HasLine(1, "SafeArrayAccessData FAILED [-2147024882]")) << Host().Log();
    EXPECT_TRUE(Host().HasLine(1, kParseError));
    EXPECT_TRUE(Host().Events().empty());
    EXPECT_TRUE(ChannelsUntouched());
    // Unlike unreadable bounds, a parser failure does not keep the callback from signalling the
    // event.
    EXPECT_TRUE(NotificationEventSet());

    // The array was not left locked: it can be destroyed and a fresh notification goes through.
    EXPECT_EQ(Notify(ActFreqInfoCommandId, array.get()), S_OK);
    EXPECT_TRUE(SameRecord(m_Device->m_RfChannelInfo[2], kChannels[2]));
}

struct CountCase {
    const char* name;
    const char* point;
    // The level 1 trace expected for the failed bound; -2147418113 is E_UNEXPECTED, 0x8000FFFF.
    const char* line;
};

class UnreadableCountTest : public NotificationFaultTest, public testing::WithParamInterface<CountCase> {};

// The callback reads the bounds once itself; the parser's count is the second read.
TEST_P(UnreadableCountTest, CountsAsNoData) {
    const CountCase& c = GetParam();
    UniqueSafeArray array(MakeArray(ActPayload(kChannels)));
    ASSERT_TRUE(qavo_fault_arm(c.point, 2, 1, E_UNEXPECTED));

    EXPECT_EQ(Notify(ActFreqInfoCommandId, array.get()), S_OK);
    EXPECT_TRUE(Host().HasLine(1, c.line)) << Host().Log();
    // The failed bound turns into a count of 0, so the parser takes the same way out as for an
    // empty array.
    EXPECT_TRUE(Host().HasLine(1, "CACTDeviceServicesEvents::ParseACTFreqInfo:NO data is returned [0]"));
    EXPECT_TRUE(Host().HasLine(1, kParseError));
    EXPECT_TRUE(Host().Events().empty());
    EXPECT_TRUE(ChannelsUntouched());
}

INSTANTIATE_TEST_SUITE_P(
    Count, UnreadableCountTest,
    testing::Values(CountCase{"lower", "SafeArrayGetLBound", "SafeArrayGetLBound FAILED [-2147418113]"},
                    CountCase{"upper", "SafeArrayGetUBound", "SafeArrayGetUBound FAILED [-2147418113]"}),
    [](const testing::TestParamInfo<CountCase>& param) { return std::string(param.param.name); });

TEST_F(NotificationFaultTest, UnreadableElementsAreSkipped) {
    const std::vector<uint8_t> bytes = {0x10, 0x20, 0x30};
    UniqueSafeArray array(MakeArray(bytes));

    // A failed element takes no position; the platform is answered S_OK all the same.
    ASSERT_TRUE(qavo_fault_arm("SafeArrayGetElement", 3, 1, E_UNEXPECTED));
    EXPECT_EQ(Notify(0x42, array.get()), S_OK);
    // The length stays at the array's 3 elements although only two bytes were read.
    EXPECT_EQ(Sink()->m_NotificationLength, 3u);
    EXPECT_EQ(Sink()->m_NotificationData[0], 0x10);
    EXPECT_EQ(Sink()->m_NotificationData[1], 0x20);
    // The skipped byte is missing from the trace as well.
    EXPECT_EQ(Host().Log().find("30 "), std::string::npos);

    qavo_fault_reset();
    // The first notification traced "10 ", so the log has to be emptied before the last check can
    // mean anything.
    Host().Reset();
    ASSERT_TRUE(qavo_fault_arm("SafeArrayGetElement", 1, 1, E_UNEXPECTED));
    EXPECT_EQ(Notify(0x42, array.get()), S_OK);
    // With the first read failing, the second element moves up to position 0 and the third to
    // position 1.
    EXPECT_EQ(Sink()->m_NotificationData[0], 0x20);
    EXPECT_EQ(Sink()->m_NotificationData[1], 0x30);
    EXPECT_EQ(Host().Log().find("10 "), std::string::npos);
}

TEST_F(NotificationFaultTest, ActDecodingDoesNotDependOnElementReads) {
    // The parser reads the payload through its data pointer: skipped element reads only affect the
    // sink's copy, and the ACT result is the parser's.
    UniqueSafeArray array(MakeArray(ActPayload(kChannels)));
    // Call 84 reads the last byte of the full payload.
    ASSERT_TRUE(qavo_fault_arm("SafeArrayGetElement", 84, 1, E_UNEXPECTED));
    EXPECT_EQ(Notify(ActFreqInfoCommandId, array.get()), S_OK);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(SameRecord(m_Device->m_RfChannelInfo[k], kChannels[k]));
    // Against zeroed channels the statuses all become 2 and the frequencies change too, so both
    // events go out, status first.
    EXPECT_EQ(Host().EventTypes(), (std::vector<uint32_t>{QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED,
                                                          QAVO_EVENT_RF_PROFILE_CHANGED}));
}

} // namespace
} // namespace qavo_test
