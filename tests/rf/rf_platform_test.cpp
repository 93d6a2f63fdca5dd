// Notifications as the simulated platform delivers them, on its own threads to the subscribed sink,
// and the "RFCI" request that reads what they stored.
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/device/device_fixture.h"

namespace qavo_test {
namespace {

class RfPlatformTest : public DeviceTest {
  protected:
    void SetUp() override {
        DeviceTest::SetUp();
        m_Modem = AddModem();
        Configure(ActFreqInfoCommandId);
        Host().Reset();
    }
    // Sends the modem's ACT frequency info with this array shape and waits until it was delivered.
    void NotifyAct(int kind, VARTYPE vartype = VT_UI1, LONG lowerBound = 0) {
        mbnsim_array_shape shape{kind, vartype, lowerBound};
        ASSERT_EQ(mbnsim_notify_act(m_Modem, &shape), S_OK);
        ASSERT_EQ(mbnsim_wait_idle(10000), 1);
    }
    void SetChannels(uint32_t status0, uint32_t status1, uint32_t status2) {
        const mbnsim_rf_channel channels[3] = {{0x0000000100000002, 20, 3, 4, status0},
                                               {2100000, 10, 5, 6, status1},
                                               {2600000, 5, 7, 8, status2}};
        ASSERT_EQ(mbnsim_modem_set_act_channels(m_Modem, 1, channels), S_OK);
    }
    int m_Modem = 0;
};

TEST_F(RfPlatformTest, DeliveredChannelsReachTheHostAndTheRfciReply) {
    SetChannels(2, 2, 2);
    NotifyAct(MBNSIM_ARRAY_VECTOR, VT_UI1, 1);
    EXPECT_EQ(Host().EventTypes(), (std::vector<uint32_t>{QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED,
                                                          QAVO_EVENT_RF_PROFILE_CHANGED}));
    const auto events = Host().Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{2, 0, 0, 0}));

    std::vector<uint8_t> buffer(180, 0xCC);
    TypedBuffer response{QAVO_DATA_BLOCK, buffer.data(), 180, 0};
    ASSERT_EQ(Get(QAVO_OPCODE_RFCI, &response), QAVO_OK);
    EXPECT_EQ(uint32_t{response.DataSize}, 180u);
    uint64_t center = 0;
    std::memcpy(&center, buffer.data() + 4, 8);
    EXPECT_EQ(center, 0x0000000100000002u);
    uint32_t status2 = 0;
    std::memcpy(&status2, buffer.data() + 120 + 48 + 4, 4);
    EXPECT_EQ(status2, 2u);

    // The same channels again: nothing new for the host.
    Host().Reset();
    NotifyAct(MBNSIM_ARRAY_VECTOR);
    EXPECT_TRUE(Host().Events().empty());
}

TEST_F(RfPlatformTest, MalformedArraysChangeNothing) {
    SetChannels(2, 2, 2);
    NotifyAct(MBNSIM_ARRAY_NO_BOUNDS);
    NotifyAct(MBNSIM_ARRAY_NULL);
    NotifyAct(MBNSIM_ARRAY_VECTOR, VT_UI4);
    NotifyAct(MBNSIM_ARRAY_TWO_DIM); // dimension 1 reads like the payload; it is not one
    EXPECT_TRUE(Host().Events().empty());
    EXPECT_TRUE(Traced("Act Freq Info array has 2 dimensions")) << Host().Log();
    EXPECT_TRUE(Traced("Invalid Act Freq Info element type [19] size [4]")) << Host().Log();
    for (const RfChannelRecord& record : m_Device->m_RfChannelInfo)
        EXPECT_EQ(uint32_t{record.ConnectionStatus}, 0u);
}

TEST_F(RfPlatformTest, ThermalNotificationBecomesThresholdEvent) {
    ASSERT_EQ(mbnsim_notify_thermal(m_Modem), S_OK);
    ASSERT_EQ(mbnsim_wait_idle(10000), 1);
    EXPECT_EQ(Host().EventTypes(), (std::vector<uint32_t>{QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED}));
}

} // namespace
} // namespace qavo_test
