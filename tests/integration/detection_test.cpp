// While no modem answers: requests fall back to the detection timer, which polls every 10 s (the
// product's interval, never shortened here) until the modem answers. The tests that need a poll wait
// for one real interval each; they are kept few.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "platform/win.h"
#include "tests/support/module_fixture.h"

namespace ith {
namespace {

constexpr const char* kTimerAlreadyStarted = "Timer Already Started\n";
constexpr const char* kPollEnded = "DeviceDetectionPollingThread exit status: 0.\n";

uint32_t SessionsOpened(int modem) {
    mbnsim_counters counters{};
    mbnsim_get_counters(modem, &counters);
    return counters.sessions_opened;
}

TEST_F(ModuleTest, WithoutAnyInterfaceTmpAnswersOkWithoutAValueAndStartsTheTimerOnce) {
    ASSERT_EQ(action.Create(4), kOk);

    HostData reply(kDataUInt32, 4, 0xAA);
    reply.record.DataSize = 9;
    EXPECT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.bytes, std::vector<uint8_t>(4, 0xAA));
    EXPECT_EQ(reply.record.DataSize, 9u);
    EXPECT_EQ(host().CountLine("ExecuteMBIMCommands failed\n"), 1u);
    EXPECT_FALSE(host().HasLine(kTimerAlreadyStarted));

    EXPECT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(host().CountLine(kTimerAlreadyStarted), 1u);
    // Sets fall back the same way.
    EXPECT_EQ(action.Set("PAT0", 40), kOk);
    EXPECT_EQ(action.Set("SPPC", 1), kOk);
    EXPECT_EQ(host().CountLine(kTimerAlreadyStarted), 3u);
    EXPECT_EQ(reply.bytes, std::vector<uint8_t>(4, 0xAA));
}

TEST_F(ModuleTest, AModemThatDoesNotAnswerSuspendsTheParticipantAndRfciFailsWithoutATimer) {
    ASSERT_GT(AddModem(/*hasVendorService=*/0), 0);
    ASSERT_EQ(action.Create(4), kOk);

    HostData channels(kDataBlock, 180, 0xAA);
    EXPECT_EQ(action.Get("RFCI", channels), kPrimitiveActionFailure);
    EXPECT_EQ(channels.bytes, std::vector<uint8_t>(180, 0xAA));
    EXPECT_FALSE(host().HasLine("ExecuteMBIMCommands failed\n"));
    ASSERT_TRUE(host().WaitForEvents(kEventSuspend, 1, kEventWait));
    ASSERT_EQ(host().EventsOf(kEventSuspend).size(), 1u);
    EXPECT_FALSE(host().EventsOf(kEventSuspend)[0].hasData);

    HostData reply(kDataUInt32, 4, 0xAA);
    EXPECT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.bytes, std::vector<uint8_t>(4, 0xAA));
    EXPECT_FALSE(host().HasLine(kTimerAlreadyStarted)) << "RFCI did not start the timer, _TMP did";
    ASSERT_TRUE(host().WaitForEvents(kEventSuspend, 2, kEventWait));
    EXPECT_EQ(host().EventsOf(kEventSuspend).size(), 2u);
    EXPECT_EQ(action.Get("PPPS", reply), kOk);
    EXPECT_EQ(host().CountLine(kTimerAlreadyStarted), 1u);
}

TEST_F(ModuleTest, AModemThatAppearsIsFoundByThePollWhichTellsTheHostOnceAndEnds) {
    ASSERT_EQ(action.Create(3), kOk);
    HostData reply(kDataUInt32, 4, 0xAA);
    ASSERT_EQ(action.Get("_TMP", reply, Context(0x77)), kOk);
    const int modem = AddModem();
    ASSERT_GT(modem, 0);

    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kPollWait));
    ASSERT_TRUE(host().WaitForLine(kPollEnded, kEventWait));
    const std::vector<HostCall> found = host().EventsOf(kEventTempThresholdCrossed);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_FALSE(found[0].hasData);
    EXPECT_EQ(found[0].context, Context(0x77));
    EXPECT_EQ(found[0].domain, kDomainId);

    // The device is configured now and answers at once.
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), 35u);

    // The timer has ended: the next failing request starts a new cycle instead of finding it running.
    ASSERT_EQ(mbnsim_modem_remove(modem), 0);
    host().Clear();
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_TRUE(host().HasLine("ExecuteMBIMCommands failed\n"));
    EXPECT_FALSE(host().HasLine(kTimerAlreadyStarted));
}

TEST_F(ModuleTest, DestroyWhileAPollRunsWaitsForItAndTheHostHearsNothingAfterwards) {
    ASSERT_EQ(action.Create(4), kOk);
    HostData reply(kDataUInt32, 4);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);

    // Every completion of this modem takes a while, so the poll is still busy with it when the
    // host destroys the action.
    const int modem = AddModem(1, 350, /*latencyMs=*/1500);
    ASSERT_GT(modem, 0);
    ASSERT_TRUE(WaitUntil([&] { return SessionsOpened(modem) > 0; }, kPollWait)) << "the poll began";

    ASSERT_EQ(action.Destroy(), kOk);
    // The poll ran to its end before ActionDestroy returned: the timer's thread is gone with every
    // handle of the module, the probe and the temperature query were both issued, and the poll's
    // success event was not delivered.
    EXPECT_EQ(LiveHandles(), m_HandlesBefore);
    EXPECT_EQ(mbnsim_command_count(modem, 0, MBNSIM_THERMAL_ID), 2u);
    EXPECT_TRUE(host().EventsOf(kEventTempThresholdCrossed).empty());
    EXPECT_FALSE(host().HasLine(kPollEnded));

    // Nothing reaches the host any more, not even level 1.
    EXPECT_EQ(LoadedModule::Get().GetActionInterface()(nullptr), kParameterIsNull);
    OpcodeRecord op("PAT0");
    EXPECT_EQ(
        action.set()(nullptr, nullptr, nullptr, &op.record, nullptr, nullptr, nullptr, nullptr, nullptr),
        kParameterIsNull);
    EXPECT_EQ(host().LateCalls(), 0u);
}

TEST_F(ModuleTest, DestroyWhileThePollDeliversItsEventWaitsUntilTheHostHasTakenIt) {
    ASSERT_EQ(action.Create(1), kOk);
    HostData reply(kDataUInt32, 4);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    ASSERT_GT(AddModem(), 0);

    // The poll has found the modem, ended its timer and is inside the host's SendEvent.
    host().HoldEvent(kEventTempThresholdCrossed);
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kPollWait));
    const long blockedBefore = BlockedWaits();

    std::atomic<uint64_t> destroyedAt{0};
    std::thread hostThread([&] {
        EXPECT_EQ(action.Destroy(), kOk);
        destroyedAt = host().Tick();
    });
#if !defined(_WIN32)
    // ActionDestroy blocks on the poll instead of returning past it.
    ASSERT_TRUE(WaitUntil([&] { return destroyedAt != 0 || BlockedWaits() > blockedBefore; }));
    EXPECT_EQ(destroyedAt.load(), 0u) << "ActionDestroy returned while the poll was still in the host";
#else
    (void)blockedBefore;
#endif
    host().ReleaseEvent();
    hostThread.join();
    EXPECT_LT(host().HeldEventReturnedAt(), destroyedAt.load());
    EXPECT_EQ(LiveHandles(), m_HandlesBefore);
}

TEST_F(ModuleTest, CreateOnASingleThreadedApartmentFailsAndGetsFallBackToATimerThatEndsAtOnce) {
    ASSERT_GT(AddModem(), 0); // present, but the module has no device object to reach it with
    Status created = kOk;
    std::thread hostThread([&] {
        ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED)));
        created = action.Create(3);
        CoUninitialize();
    });
    hostThread.join();
    EXPECT_EQ(created, kUnspecified);
    EXPECT_TRUE(host().HasLine("\nInitialization failed.\n"));
    EXPECT_EQ(LiveHandles(), m_HandlesBefore) << "the failed create left a thread of its own running";

    HostData reply(kDataUInt32, 4, 0xAA);
    EXPECT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_TRUE(host().HasLine("\n g_WwanDevice is NULL.\n"));
    EXPECT_EQ(reply.bytes, std::vector<uint8_t>(4, 0xAA));

    ASSERT_TRUE(host().WaitForLine(kPollEnded, kPollWait));
    EXPECT_TRUE(host().EventsOf(kEventTempThresholdCrossed).empty());
    EXPECT_FALSE(host().HasLine("DeviceDetectionPollingThread:  ConfigureWirelessDevices() failed, starting "
                                "re-connection process.\n"));
}

} // namespace
} // namespace ith
