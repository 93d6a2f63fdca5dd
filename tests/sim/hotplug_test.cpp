// Hot-plug: a removed modem's objects fail every later call; its outstanding commands never complete.
#include "sim_fixture.h"

namespace simtest {
namespace {

using HotPlug = SimTest;

// Removes modems while a client still holds their COM objects, then checks those objects and the
// simulator's own bookkeeping. Objects are obtained before the removal, because a lookup by id
// fails afterwards; calls on the old objects return MBNSIM_E_REMOVED, while the lookup returns
// MBNSIM_E_NOT_FOUND. The second test gives the same interface id to a new modem and checks that
// the open session does not pass to it.
TEST_F(HotPlug, RemovedModemFailsEveryCallAndDropsOutstandingCommands) {
    const int modem = AddModem();
    const std::wstring id = IdOf(modem);
    ComRef<IMbnDeviceService> service = Service(modem);
    ComRef<IMbnRadio> radio = Radio(modem);
    ComRef<IMbnInterface> mbnInterface;
    ASSERT_EQ(interfaceManager_->GetInterface(id.c_str(), mbnInterface.put()), S_OK);
    OpenSession(service.get());

    mbnsim_fault late = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_LATE);
    // Far longer than the 5000 ms idle wait below, so a request that survived the removal would
    // make that wait time out.
    late.delay_ms = 60000;
    ASSERT_EQ(mbnsim_fault_arm(modem, &late), S_OK);
    ULONG request = 0;
    ASSERT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request), S_OK);
    mbnsim_live live{};
    mbnsim_get_live(&live);
    // Proves the query is really pending, without which the zero after the removal would mean
    // nothing.
    EXPECT_EQ(live.outstanding, 1);

    ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
    // Idle at once: the late completion is gone, not waited for.
    ASSERT_EQ(mbnsim_wait_idle(5000), 1);
    mbnsim_get_live(&live);
    EXPECT_EQ(live.outstanding, 0);
    // The request is dropped silently; there is not even a completion with an error status.
    EXPECT_TRUE(sink_.Of(Call::QueryCommandComplete).empty());

    BOOL open = FALSE;
    MBN_RADIO state = MBN_RADIO_OFF;
    BSTR text = nullptr;
    EXPECT_EQ(service->get_IsCommandSessionOpen(&open), MBNSIM_E_REMOVED);
    EXPECT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request), MBNSIM_E_REMOVED);
    EXPECT_EQ(service->SetCommand(MBNSIM_THERMAL_ID, MakeArray(ThresholdPayload(1, 2)).get(), &request),
              MBNSIM_E_REMOVED);
    EXPECT_EQ(service->OpenCommandSession(&request), MBNSIM_E_REMOVED);
    EXPECT_EQ(service->CloseCommandSession(&request), MBNSIM_E_REMOVED);
    EXPECT_EQ(service->get_InterfaceID(&text), MBNSIM_E_REMOVED);
    EXPECT_EQ(radio->get_SoftwareRadioState(&state), MBNSIM_E_REMOVED);
    EXPECT_EQ(radio->SetSoftwareRadioState(MBN_RADIO_OFF, &request), MBNSIM_E_REMOVED);
    EXPECT_EQ(mbnInterface->get_InterfaceID(&text), MBNSIM_E_REMOVED);
    // Neither failed get_InterfaceID wrote a string, so there is nothing to free.
    EXPECT_EQ(text, nullptr);
    ComRef<IMbnInterface> again;
    EXPECT_EQ(interfaceManager_->GetInterface(id.c_str(), again.put()), MBNSIM_E_NOT_FOUND);

    const std::vector<Record> states = sink_.Of(Call::InterfaceStateChange);
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].interfaceState, static_cast<ULONG>(MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_ARRIVAL));
    EXPECT_EQ(states[1].interfaceState, static_cast<ULONG>(MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_REMOVAL));
    // The removal event still carries the id, although the modem can no longer be looked up by it.
    EXPECT_EQ(states[1].interfaceId, id);
}

// A duplicate id makes mbnsim_modem_add return 0 instead of a modem number. Once the first modem
// is removed its id is free again, but its number is not given to the second.
TEST_F(HotPlug, AModemPluggedBackInIsANewDevice) {
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    config.interface_id = L"{11111111-2222-3333-4444-555555555555}";
    const int first = AddModem(&config);
    // The id is taken while the modem is present.
    EXPECT_EQ(mbnsim_modem_add(&config), 0);
    ComRef<IMbnDeviceService> oldService = Service(first);
    OpenSession(oldService.get());
    ASSERT_EQ(mbnsim_modem_remove(first), S_OK);

    const int second = AddModem(&config);
    EXPECT_NE(second, first);
    ComRef<IMbnDeviceService> newService = Service(second);
    // Starts as TRUE so that the FALSE expected below must come from the new modem.
    BOOL open = TRUE;
    EXPECT_EQ(oldService->get_IsCommandSessionOpen(&open), MBNSIM_E_REMOVED);
    ASSERT_EQ(newService->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_FALSE(open);
    // The old modem's counters stay readable.
    mbnsim_counters counters{};
    ASSERT_EQ(mbnsim_get_counters(first, &counters), S_OK);
    // The new modem shares the id but not the number, so this reads the session opened on the old
    // one.
    EXPECT_EQ(counters.sessions_opened, 1u);
}

// Many modems come and go in a long run: each removed one must not stay in memory whole, only its
// counters, and calls on its objects must still count there.
TEST_F(HotPlug, ARemovedModemIsFreedWithItsLastObjectAndKeepsOnlyItsCounters) {
    mbnsim_live live{};
    mbnsim_get_live(&live);
    const int32_t modemsBefore = live.modems;
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    EXPECT_EQ(Query(service.get(), MBNSIM_THERMAL_ID, Le32(0)).status, S_OK);
    ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
    Idle();

    // Held by the service object: still in memory, its log already gone.
    mbnsim_get_live(&live);
    EXPECT_EQ(live.modems, modemsBefore + 1);
    mbnsim_command_info info{};
    EXPECT_EQ(mbnsim_command_log(modem, 0, &info, nullptr, 0), E_INVALIDARG);
    ULONG request = 0;
    EXPECT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request), MBNSIM_E_REMOVED);

    service.reset();
    Idle();
    mbnsim_get_live(&live);
    EXPECT_EQ(live.modems, modemsBefore) << "the removed modem stays in memory";
    mbnsim_counters counters{};
    ASSERT_EQ(mbnsim_get_counters(modem, &counters), S_OK);
    EXPECT_EQ(counters.sessions_opened, 1u);
    EXPECT_EQ(counters.queries, 1u);
    EXPECT_EQ(counters.refused, 1u) << "a call on the removed modem's object counts for it";
    EXPECT_EQ(mbnsim_command_count(modem, 0, MBNSIM_THERMAL_ID), 1u);
    // The platform's own log has every call, the refused one included.
    ASSERT_EQ(mbnsim_command_log(0, 0, &info, nullptr, 0), S_OK);
    EXPECT_EQ(info.result, MBNSIM_E_REMOVED);
}

} // namespace
} // namespace simtest
