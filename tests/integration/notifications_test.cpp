// The modem's own notifications, end to end: from the simulated device service through the module's
// sink to the host's SendEvent.
#include <gtest/gtest.h>

#include <vector>

#include "tests/support/module_fixture.h"

namespace ith {
namespace {

// Starts each test with a connected, subscribed modem and an empty event list, so whatever a test
// then sees was caused by its own notification.
class Notifications : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        modem = AddModem();
        ASSERT_GT(modem, 0);
        ASSERT_EQ(action.Create(1), kOk);
        // The first request connects the module to the modem and subscribes it.
        HostData reply(kDataUInt32, 4);
        // The context given here is the one the thermal test expects back on the event: a
        // notification has no request of its own to take a context from.
        ASSERT_EQ(action.Get("_TMP", reply, Context(0xC0)), kOk);
        // Connecting may raise events too. Letting them settle before Clear keeps a late one from
        // landing in a test's list.
        SettledEvents(modem);
        host().Clear();
    }

    // Waits for events to settle before listing their numbers in order, so a comparison with the
    // result also proves that no further event followed.
    std::vector<uint32_t> EventSequence() const {
        std::vector<uint32_t> sequence;
        for (const HostCall& event : SettledEvents(modem))
            sequence.push_back(event.event);
        return sequence;
    }

    int modem = 0;
};

TEST_F(Notifications, ThermalNotificationBecomesOneTemperatureEvent) {
    ASSERT_EQ(mbnsim_notify_thermal(modem), 0);
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kEventWait));
    const std::vector<HostCall> events = SettledEvents(modem);
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].event, kEventTempThresholdCrossed);
    EXPECT_FALSE(events[0].hasData);
    EXPECT_EQ(events[0].domain, kDomainId);
    EXPECT_EQ(events[0].context, Context(0xC0));
}

TEST_F(Notifications, CrossingAProgrammedThresholdRaisesTheTemperatureEvent) {
    ASSERT_EQ(action.Set("PAT0", 40), kOk);
    // The host sets whole degrees while the simulated modem counts tenths: 40 becomes a threshold
    // of 400, which 420 crosses, and the later read gives 42.
    ASSERT_EQ(mbnsim_modem_set_temperature(modem, 420), 0);
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kEventWait));
    HostData reply(kDataUInt32, 4);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), 42u);
}

TEST_F(Notifications, ActFrequencyInfoSendsConnectionStatusWithItsValueThenProfileChanged) {
    // All three channels carry connection status 3, the value expected as four little-endian bytes
    // in the first event.
    const mbnsim_rf_channel connected[3] = {
        {1900000000ull, 20000, 1, 2, 3}, {1900000000ull, 20000, 1, 2, 3}, {1900000000ull, 20000, 1, 2, 3}};
    ASSERT_EQ(mbnsim_modem_set_act_channels(modem, 1, connected), 0);
    ASSERT_EQ(mbnsim_notify_act(modem, nullptr), 0);

    // Order matters here: the status event with its value comes first, then the profile event
    // without data.
    ASSERT_EQ(EventSequence(),
              (std::vector<uint32_t>{kEventRfConnectionStatusChanged, kEventRfProfileChanged}));
    const HostCall status = host().Events()[0];
    ASSERT_TRUE(status.hasData);
    EXPECT_EQ(status.dataType, kDataUInt32);
    EXPECT_EQ(status.dataBufferSize, 4u);
    EXPECT_EQ(status.dataSize, 4u);
    EXPECT_EQ(status.data, LE32(3));
    EXPECT_FALSE(host().Events()[1].hasData);

    // The same report again changes nothing; a new status alone sends only the status event.
    host().Clear();
    ASSERT_EQ(mbnsim_notify_act(modem, nullptr), 0);
    EXPECT_TRUE(SettledEvents(modem).empty());
    host().Clear();

    // Copies the reported channels and changes nothing but the status, so a profile event here
    // would mean that the status was counted as part of the profile.
    mbnsim_rf_channel idle[3] = {connected[0], connected[1], connected[2]};
    for (mbnsim_rf_channel& channel : idle)
        channel.connection_status = 0;
    ASSERT_EQ(mbnsim_modem_set_act_channels(modem, 1, idle), 0);
    ASSERT_EQ(mbnsim_notify_act(modem, nullptr), 0);
    ASSERT_EQ(EventSequence(), (std::vector<uint32_t>{kEventRfConnectionStatusChanged}));
    EXPECT_EQ(host().Events()[0].data, LE32(0));
}

TEST_F(Notifications, ARejectedActPayloadSendsNothingAndKeepsTheChannels) {
    // The first byte is nonzero, so the payload is not blank; what gets it rejected is its length
    // of 23 bytes.
    const uint8_t tooShort[23] = {1};
    ASSERT_EQ(mbnsim_notify(modem, MBNSIM_ACT_FREQ_INFO_ID, tooShort, sizeof tooShort, nullptr), 0);
    EXPECT_TRUE(SettledEvents(modem).empty());

    HostData channels(kDataBlock, 180, 0xAA);
    ASSERT_EQ(action.Get("RFCI", channels), kOk);
    // Each channel record is 60 bytes, five items of a 4-byte tag and an 8-byte value. The status
    // is the fifth item, so its value sits at 48 + 4 in the record: offsets 52, 112 and 172 of the
    // reply.
    for (size_t group = 0; group < 3; ++group)
        EXPECT_EQ(channels.U32(group * 60 + 48 + 4), 0u) << "connection status of record " << group;
}

} // namespace
} // namespace ith
