// Radio: the software set completes through OnSetSoftwareRadioStateComplete; a change from outside
// raises OnRadioStateChange.
#include "sim_fixture.h"

namespace simtest {
namespace {

using RadioControl = SimTest;

TEST_F(RadioControl, SetSoftwareRadioStateCompletesWithTheNewState) {
    const int modem = AddModem();
    ComRef<IMbnRadio> radio = Radio(modem);
    ULONG request = 0;
    ASSERT_EQ(radio->SetSoftwareRadioState(MBN_RADIO_OFF, &request), S_OK);
    const Record r = WaitRequest(Call::SetSoftwareRadioStateComplete, request);
    EXPECT_EQ(r.status, S_OK);
    EXPECT_EQ(r.radioRead, S_OK);
    EXPECT_EQ(r.radioState, MBN_RADIO_OFF);
    MBN_RADIO software = MBN_RADIO_ON;
    MBN_RADIO hardware = MBN_RADIO_OFF;
    ComRef<IMbnRadio> fresh = Radio(modem);
    ASSERT_EQ(fresh->get_SoftwareRadioState(&software), S_OK);
    ASSERT_EQ(fresh->get_HardwareRadioState(&hardware), S_OK);
    EXPECT_EQ(software, MBN_RADIO_OFF);
    EXPECT_EQ(hardware, MBN_RADIO_ON);
    // The radio the set went through is a snapshot of the moment it was obtained.
    ASSERT_EQ(radio->get_SoftwareRadioState(&software), S_OK);
    EXPECT_EQ(software, MBN_RADIO_ON);
    // The platform's own change is confirmed by its completion, not announced as a change.
    Idle();
    EXPECT_TRUE(sink_.Of(Call::RadioStateChange).empty());

    EXPECT_EQ(radio->SetSoftwareRadioState(static_cast<MBN_RADIO>(2), &request), E_INVALIDARG);
    EXPECT_EQ(radio->SetSoftwareRadioState(MBN_RADIO_ON, nullptr), E_POINTER);
    EXPECT_EQ(radio->get_SoftwareRadioState(nullptr), E_POINTER);
}

TEST_F(RadioControl, ChangesFromOutsideRaiseRadioStateChange) {
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    config.hardware_radio = 0;
    const int modem = AddModem(&config);
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 0, -1), S_OK);
    ASSERT_TRUE(sink_.WaitFor(Call::RadioStateChange, 1));
    EXPECT_EQ(sink_.Of(Call::RadioStateChange)[0].radioState, MBN_RADIO_OFF);
    // No change, no event; a hardware change is a change.
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 0, 0), S_OK);
    ASSERT_EQ(mbnsim_modem_set_radio(modem, -1, 1), S_OK);
    Idle();
    EXPECT_EQ(sink_.Of(Call::RadioStateChange).size(), 2u);
    EXPECT_EQ(mbnsim_modem_set_radio(modem, 2, -1), E_INVALIDARG);
}

} // namespace
} // namespace simtest
