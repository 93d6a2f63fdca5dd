// The thermal side: threshold crossings with hysteresis raise the notification; the model heats
// while the radio is on and cools while it is off.
#include "sim_fixture.h"

namespace simtest {
namespace {

using Thermal = SimTest;

class ThermalWithThresholds : public SimTest {
  protected:
    void TearDown() override {
        // The base tear-down expects no live objects, and this member would otherwise keep its
        // reference until the fixture is destroyed.
        service_.reset();
        SimTest::TearDown();
    }
    void Program(int32_t aux0, int32_t aux1) {
        modem_ = AddModem();
        service_ = Service(modem_);
        OpenSession(service_.get());
        ASSERT_EQ(Set(service_.get(), MBNSIM_THERMAL_ID, ThresholdPayload(aux0, aux1, 20)).status, S_OK);
    }
    // Total since the test began, not since the last call. Idling first lets notifications already
    // under way reach the sink.
    size_t Notifications() {
        Idle();
        return sink_.Of(Call::EventNotification).size();
    }
    int modem_ = 0;
    ComRef<IMbnDeviceService> service_;
};

TEST_F(ThermalWithThresholds, CrossingsRaiseTheNotificationWithHysteresis) {
    Program(450, 600); // the modem starts at 350
    // Both edges are inclusive: 450 raises the first notification, 431 none, and 430 = 450 - 20
    // the second. From 440, a jump to 610 adds two; 585 is still above 600 - 20, and 580 releases
    // the upper threshold alone.
    const struct {
        int32_t tenths;
        size_t total;
    } steps[] = {
        {449, 0}, {450, 1}, {470, 1}, {431, 1}, // not yet below 450 - 20
        {430, 2}, {440, 2}, {610, 4},           // both thresholds at once
        {585, 4}, {580, 5},
    };
    for (const auto& step : steps) {
        ASSERT_EQ(mbnsim_modem_set_temperature(modem_, step.tenths), S_OK);
        EXPECT_EQ(Notifications(), step.total) << step.tenths;
    }
    const Record last = sink_.Of(Call::EventNotification).back();
    EXPECT_EQ(last.id, MBNSIM_THERMAL_ID);
    // The payload is the temperature at the crossing, here 44 02 00 00.
    EXPECT_EQ(last.array.bytes, Le32(580));
}

TEST_F(Thermal, ModelHeatsWhileTheRadioIsOnAndCoolsWhileOff) {
    const int modem = AddModem();
    mbnsim_thermal_model model{1, 250, 700, 1000, 0};
    ASSERT_EQ(mbnsim_modem_set_thermal_model(modem, &model), S_OK);
    ASSERT_EQ(mbnsim_modem_thermal_step(modem, 1000), S_OK);
    int32_t tenths = 0;
    ASSERT_EQ(mbnsim_modem_get_temperature(modem, &tenths), S_OK);
    // 350 + (700 - 350) * (1 - e^-1) = 571.2
    EXPECT_NEAR(tenths, 571, 1);
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 0, -1), S_OK);
    // Twenty time constants leave about 321 * e^-20 of the gap, far below the tolerance, so the
    // model has settled at its lower end.
    ASSERT_EQ(mbnsim_modem_thermal_step(modem, 20000), S_OK);
    ASSERT_EQ(mbnsim_modem_get_temperature(modem, &tenths), S_OK);
    EXPECT_NEAR(tenths, 250, 1);
    // A switched-off hardware radio counts as off too.
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 1, 0), S_OK);
    // Were the radio counted as on, this step would heat from 250 to about 534.
    ASSERT_EQ(mbnsim_modem_thermal_step(modem, 1000), S_OK);
    ASSERT_EQ(mbnsim_modem_get_temperature(modem, &tenths), S_OK);
    EXPECT_NEAR(tenths, 250, 1);
}

TEST_F(ThermalWithThresholds, ARunningModelCrossesAThresholdOnItsOwn) {
    // The upper threshold lies beyond the model's 700 ceiling, so only 400 can be crossed on the
    // way up from 350.
    Program(400, 2000);
    mbnsim_thermal_model model{1, 250, 700, 20, 2};
    ASSERT_EQ(mbnsim_modem_set_thermal_model(modem_, &model), S_OK);
    EXPECT_TRUE(sink_.WaitFor(Call::EventNotification, 1));
    // Stopped before the reading. The model may have heated on after the notification, so the
    // check is a lower bound rather than an exact value.
    model.enabled = 0;
    ASSERT_EQ(mbnsim_modem_set_thermal_model(modem_, &model), S_OK);
    int32_t tenths = 0;
    ASSERT_EQ(mbnsim_modem_get_temperature(modem_, &tenths), S_OK);
    EXPECT_GE(tenths, 400);
}

} // namespace
} // namespace simtest
