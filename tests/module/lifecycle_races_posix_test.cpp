// Races of the module's lifecycle that only a less obliging platform or host shows: a poll still
// finishing when a new detection timer starts, a platform that calls back inside the requesting call,
// and platform callbacks still running when the action is destroyed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "mbn/callback_gate.h"
#include "host/action_interface.h"
#include "host/host_event_delivery.h"
#include "host/host_events.h"
#include "mbn/mbn_sinks.h"
#include "ccb/lock_hold.h"
#include "platform/testing.h"
#include "tests/device/fake_radio.h"
#include "tests/module/module_fixture.h"
#include "tests/support/platform_counters.h"

namespace module_test {
namespace {

constexpr const char* kPollExit = "DeviceDetectionPollingThread exit status: 0.\n";

using qavo_test::PlatformStats;

// Waits for a condition the module offers no event for; false after a generous time-out.
template <typename Condition> bool WaitUntil(Condition condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        std::this_thread::yield();
    }
    return true;
}

using LifecycleRaces = ModuleLifecycleTest;

// A poll that found the modem has ended its timer and is on its last lines when a failed request
// starts a new timer. Stopping detection must wait for that earlier poll too, not only for the
// newest timer, or the host may unload the module under it.
TEST_F(LifecycleRaces, StoppingDetectionWaitsForAnEarlierPollStillFinishing) {
    ASSERT_GT(AddModem(), 0);
    ASSERT_TRUE(ModuleStartup());
    ASSERT_EQ(CreateDetectionTimer(), QAVO_OK);
    Host().HoldLine(kPollExit);
    ASSERT_EQ(qavo_ccb_timer_arm(&g_DetectionTimer, 1), QAVO_OK); // the poll, now
    ASSERT_TRUE(Host().WaitHoldingLine());
    ASSERT_EQ(g_DetectionTimerStarted.load(), 0u) << "the poll has ended its timer";

    std::atomic<bool> requestDone{false};
    std::atomic<bool> stopped{false};
    const LONG parkedBefore = PlatformStats().parked_srw;
    const LONG blockedBefore = PlatformStats().blocked_waits;
    std::thread failedRequest([&] {
        EXPECT_EQ(CreateDetectionTimer(), QAVO_OK);
        requestDone = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return requestDone || PlatformStats().blocked_waits > blockedBefore; }));
    std::thread destroying([&] {
        StopDetectionTimer();
        stopped = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return stopped || PlatformStats().parked_srw > parkedBefore; }));
    EXPECT_FALSE(stopped.load()) << "detection stopped while an earlier poll was still running";

    Host().ReleaseLine();
    failedRequest.join();
    destroying.join();
    EXPECT_EQ(g_DetectionTimerStarted.load(), 0u);
}

// Some platforms complete a call synchronously, on the caller's thread, inside the call: here the
// radio switch's completion arrives while the requesting thread holds the device lock. A host that
// reads the state back from inside its SendEvent must get its answer once that lock is free, not
// deadlock the requesting thread against itself.
TEST_F(LifecycleRaces, ACompletionInsideTheRequestingCallReachesAReentrantHostAfterTheRequest) {
    ASSERT_GT(AddModem(), 0);
    ASSERT_TRUE(ModuleStartup());
    static std::atomic<int> s_Answers{0};
    static std::atomic<StatusCode> s_Status{QAVO_E_UNSPECIFIED};
    s_Answers = 0;
    g_HostSendEvent = [](void*, uint32_t eventType, uint16_t, TypedBuffer*) -> StatusCode {
        if (eventType != QAVO_EVENT_PARTICIPANT_SUSPEND)
            return QAVO_OK;
        uint8_t opcode[4] = {'P', 'P', 'P', 'S'};
        uint32_t value = 0;
        TypedBuffer op{QAVO_DATA_UINT32, opcode, 4, 4};
        TypedBuffer reply{QAVO_DATA_UINT32, reinterpret_cast<uint8_t*>(&value), 4, 4};
        s_Status = ActionExecuteGet(nullptr, nullptr, nullptr, &op, nullptr, nullptr, nullptr, nullptr,
                                    nullptr, &reply);
        ++s_Answers;
        return QAVO_OK;
    };
    StartHostEventDelivery();

    CMbnSinks* sink = new CMbnSinks();
    qavo_test::FakeRadio radio;
    radio.software = MBN_RADIO_OFF;
    std::atomic<bool> returned{false};
    std::thread requesting([&] {
        const qavo::LockHold hold(&g_WwanDeviceLock); // as inside SetSoftwareRadioState
        EXPECT_EQ(sink->OnSetSoftwareRadioStateComplete(&radio, 7, S_OK), S_OK);
        returned = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return returned.load(); })) << "the callback re-entered the host, deadlocked";
    requesting.join();
    ASSERT_TRUE(WaitUntil([&] { return s_Answers.load() == 1; }));
    EXPECT_EQ(s_Status.load(), QAVO_OK);

    StopHostEventDelivery();
    sink->Release();
}

// A platform callback that is running when the action is destroyed is waited for: once ActionDestroy
// has returned, no sink method is still on its way to the host (nor can a later one reach it).
TEST_F(LifecycleRaces, DestroyWaitsForASinkMethodStillRunning) {
    CMbnSinks* sink = new CMbnSinks();
    const std::string entered = "\t *****Received OnInterfaceStateChange Event\n";
    Host().HoldLine(entered);
    std::thread platform([&] {
        EXPECT_EQ(sink->OnInterfaceStateChange(nullptr, MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_ARRIVAL), S_OK);
    });
    ASSERT_TRUE(Host().WaitHoldingLine());

    std::atomic<bool> destroyed{false};
    const LONG blockedBefore = PlatformStats().blocked_waits;
    std::thread destroying([&] {
        EXPECT_EQ(ActionDestroy(nullptr), QAVO_OK);
        destroyed = true;
    });
    ASSERT_TRUE(WaitUntil([&] { return destroyed || PlatformStats().blocked_waits > blockedBefore; }));
    EXPECT_FALSE(destroyed.load()) << "ActionDestroy returned while a sink method was in the host";
    Host().ReleaseLine();
    platform.join();
    destroying.join();

    const size_t linesAfter = Host().Lines().size();
    EXPECT_EQ(sink->OnInterfaceStateChange(nullptr, MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_REMOVAL), S_OK);
    EXPECT_EQ(Host().Lines().size(), linesAfter) << "a late callback reached the host";
    sink->Release();
}

// A host may destroy the action right after a request whose event is still on its way to it (events
// go out on the module's delivery thread, just after the call that raised them). What was raised
// before ActionDestroy still reaches the host; only what is raised during it finds no host.
TEST_F(LifecycleRaces, EventsRaisedBeforeDestroyStillReachTheHost) {
    StartHostEventDelivery(); // as ActionCreate does
    Host().HoldLine("Sending QAVO_EVENT_PARTICIPANT_SUSPEND event to QAVO\n");
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_SUSPEND, nullptr), QAVO_OK);
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_RESUME, nullptr), QAVO_OK);
    ASSERT_TRUE(Host().WaitHoldingLine()); // the first is on its way, the second still queued

    std::thread destroying([] { EXPECT_EQ(ActionDestroy(nullptr), QAVO_OK); });
    // The first event is held until the action is being destroyed.
    ASSERT_TRUE(WaitUntil([&] {
        for (const auto& registration : Host().Registrations()) {
            if (registration.flag == 0)
                return true;
        }
        return false;
    }));
    Host().ReleaseLine();
    destroying.join();

    const auto events = Host().Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, static_cast<uint32_t>(QAVO_EVENT_PARTICIPANT_SUSPEND));
    EXPECT_EQ(events[1].type, static_cast<uint32_t>(QAVO_EVENT_PARTICIPANT_RESUME));
    EXPECT_FALSE(Host().HasLine(2, "Send event pointer not available\n"));
}

// A host that keeps an event while more wait behind it: a flush with a limit gives up at the limit
// instead of waiting as long as the host does, and the events still arrive in order once the host
// lets go.
TEST_F(LifecycleRaces, AFlushGivesUpAtItsLimitWhileTheHostKeepsAnEvent) {
    StartHostEventDelivery(); // as ActionCreate does
    Host().HoldLine("Sending QAVO_EVENT_PARTICIPANT_SUSPEND event to QAVO\n");
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_SUSPEND, nullptr), QAVO_OK);
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_RESUME, nullptr), QAVO_OK);
    ASSERT_TRUE(Host().WaitHoldingLine());

    EXPECT_FALSE(FlushHostEvents(20));
    Host().ReleaseLine();
    EXPECT_TRUE(FlushHostEvents(INFINITE));
    const auto events = Host().Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, static_cast<uint32_t>(QAVO_EVENT_PARTICIPANT_SUSPEND));
    EXPECT_EQ(events[1].type, static_cast<uint32_t>(QAVO_EVENT_PARTICIPANT_RESUME));
    EXPECT_EQ(ActionDestroy(nullptr), QAVO_OK);
}

} // namespace
} // namespace module_test
