// When, on which thread and with which context handle a host receives the module's events, checked
// against the request or notification that raised each one. The host here records the thread, the
// moment (one counter shared with the requests' own entry and return) and the context of every
// SendEvent call.
#include <algorithm>
#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/module_fixture.h"

namespace ith {
namespace {

// A host request as the host saw it: when it went in and came back, and from which thread.
struct Timed {
    Status status = -1;
    uint64_t entered = 0;
    uint64_t returned = 0;
    std::thread::id thread;
};

template <typename Call> Timed TimeRequest(Call call) {
    Timed timed;
    timed.thread = std::this_thread::get_id();
    timed.entered = Recorder::Get().Tick();
    timed.status = call();
    timed.returned = Recorder::Get().Tick();
    return timed;
}

// The lines, in order, that are among `wanted`.
std::vector<std::string> LinesAmong(const std::vector<std::string>& lines,
                                    const std::vector<std::string>& wanted) {
    std::vector<std::string> found;
    for (const std::string& line : lines) {
        if (std::find(wanted.begin(), wanted.end(), line) != wanted.end())
            found.push_back(line);
    }
    return found;
}

class HostEventTiming : public ModuleTest {
  protected:
    // `event` was raised by `request` and reached the host while the request was still inside the
    // module, from the module's delivery thread, with the request's context.
    static void ExpectEventOf(const Timed& request, const HostCall& event, void* context) {
        EXPECT_GT(event.tick, request.entered);
        EXPECT_LT(event.tick, request.returned) << "the event reached the host after its request returned";
        EXPECT_NE(event.thread, request.thread) << "the host was called from the requesting thread";
        EXPECT_EQ(event.context, context);
    }

    // Every event so far came from one thread, never two at once.
    static void ExpectOneDeliveringThread() {
        const std::vector<HostCall> events = host().Events();
        for (const HostCall& event : events)
            EXPECT_EQ(event.thread, events.front().thread);
        EXPECT_EQ(host().OverlappingSends(), 0u);
    }

    Timed Get(const char* opcode, uintptr_t context) {
        HostData reply(kDataUInt32, 4);
        return TimeRequest([&] { return action.Get(opcode, reply, Context(context)); });
    }
    Timed Set(const char* opcode, uint32_t value, uintptr_t context) {
        return TimeRequest([&] { return action.Set(opcode, value, Context(context)); });
    }
};

// A request whose configuration fails (the modem lacks the vendor service) suspends the participant;
// the host has that event by the time the request returns, whichever request it was.
TEST_F(HostEventTiming, AFailedConfigurationsSuspendArrivesBeforeItsRequestReturns) {
    ASSERT_GT(AddModem(0), 0);
    ASSERT_EQ(action.Create(1), kOk);
    struct Case {
        const char* opcode;
        bool set;
        uintptr_t context;
    };
    const Case cases[] = {
        {"_TMP", false, 0xA1}, {"PPPS", false, 0xA2}, {"PAT0", true, 0xA3}, {"SPPC", true, 0xA4}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.opcode);
        const size_t before = host().EventsOf(kEventSuspend).size();
        const Timed request = c.set ? Set(c.opcode, 45, c.context) : Get(c.opcode, c.context);
        EXPECT_EQ(request.status, kOk) << "answered by the detection fallback";
        const std::vector<HostCall> suspends = host().EventsOf(kEventSuspend);
        ASSERT_EQ(suspends.size(), before + 1) << "no suspend had arrived when the request returned";
        ExpectEventOf(request, suspends.back(), Context(c.context));
    }
    ExpectOneDeliveringThread();
}

// The trace of a request whose configuration fails has one order in every run: its event's lines
// come once the device lock is released and before the fallback to detection.
TEST_F(HostEventTiming, AFailedRequestsEventLinesComeInOneOrder) {
    ASSERT_GT(AddModem(0), 0);
    ASSERT_EQ(action.Create(4), kOk);
    const std::vector<std::string> wanted = {"Function Return code 2402\n",
                                             "Sending QAVO_EVENT_PARTICIPANT_SUSPEND event to QAVO\n",
                                             "Exit status = QAVO_OK(0)\n", "ExecuteMBIMCommands failed\n"};
    for (int run = 0; run < 3; ++run) {
        host().Clear();
        ASSERT_EQ(Get("_TMP", 1).status, kOk);
        EXPECT_EQ(LinesAmong(host().Lines(), wanted), wanted) << "run " << run;
    }
}

// The host's own radio switch: its suspend or resume arrives before the set returns, whether the
// platform reports the switch by its completion alone or also by a change notification before or
// after it. Every report is one event.
TEST_F(HostEventTiming, ARadioSwitchsEventsArriveBeforeTheSetReturnsOnePerReport) {
    struct Case {
        int radioEvent;
        size_t reports;
        size_t beforeReturn; // the change notification after the completion may follow the return
    };
    const Case cases[] = {
        {MBNSIM_RADIO_EVENT_NONE, 1, 1}, {MBNSIM_RADIO_EVENT_BEFORE, 2, 2}, {MBNSIM_RADIO_EVENT_AFTER, 2, 1}};
    const int modem = AddModem();
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(1), kOk);
    ASSERT_EQ(Get("_TMP", 1).status, kOk);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radioEvent);
        mbnsim_choices choices;
        mbnsim_choices_init(&choices);
        choices.radio_event_on_set = c.radioEvent;
        ASSERT_EQ(mbnsim_set_choices(&choices), 0);
        for (const uint32_t value : {1u, 0u}) {
            const uint32_t expected = value == 0 ? kEventResume : kEventSuspend;
            const size_t before = host().EventsOf(expected).size();
            const Timed request = Set("SPPC", value, 0xC0 + value);
            EXPECT_EQ(request.status, kOk);
            std::vector<HostCall> events = host().EventsOf(expected);
            ASSERT_GE(events.size(), before + c.beforeReturn) << "the switch's event came after the set";
            ExpectEventOf(request, events[before], Context(0xC0 + value));
            ASSERT_TRUE(host().WaitForEvents(expected, before + c.reports, kEventWait));
            SettledEvents(modem);
            EXPECT_EQ(host().EventsOf(expected).size(), before + c.reports) << "not one event per report";
        }
    }
    ExpectOneDeliveringThread();
}

// A radio change made outside the module (here the hardware switch, the software state staying on)
// is reported to the host for the software state on every report, also when that state is the one
// reported last.
TEST_F(HostEventTiming, EveryOutsideRadioReportIsOneEvent) {
    const int modem = AddModem();
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(1), kOk);
    ASSERT_EQ(Get("_TMP", 1).status, kOk);
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 1, 0), 0);
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 1, 1), 0);
    ASSERT_TRUE(host().WaitForEvents(kEventResume, 2, kEventWait));
    EXPECT_EQ(host().EventsOf(kEventResume).size(), 2u);
    EXPECT_TRUE(host().EventsOf(kEventSuspend).empty());
}

// An unsolicited event reaches the host later than it is raised; it carries the context handle the
// latest request had stored when it was raised, not one a request stored meanwhile.
TEST_F(HostEventTiming, AnEventCarriesTheContextStoredWhenItWasRaised) {
    const int modem = AddModem();
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(1), kOk);
    ASSERT_EQ(Get("_TMP", 0).status, kOk);        // configured: notifications reach the module
    host().HoldEvent(kEventTempThresholdCrossed); // the host is busy with a first event
    ASSERT_EQ(mbnsim_notify_thermal(modem), 0);
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kEventWait));
    ASSERT_EQ(Get("_TMP", 0xA1).status, kOk);
    ASSERT_EQ(mbnsim_notify_thermal(modem), 0);
    ASSERT_EQ(mbnsim_wait_idle(10000), 1); // raised while 0xA1 is the latest
    ASSERT_EQ(Get("_TMP", 0xB2).status, kOk);
    host().ReleaseEvent();
    ASSERT_TRUE(host().WaitForEvents(kEventTempThresholdCrossed, 2, kEventWait));
    EXPECT_EQ(host().EventsOf(kEventTempThresholdCrossed)[1].context, Context(0xA1));
}

// A host that refuses a threshold event finds that in the log at the normal verbosity, although the
// event reached it after the notification's callback had returned.
TEST_F(HostEventTiming, ARefusedThresholdEventIsTracedAtLevelOne) {
    const int modem = AddModem();
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(1), kOk);
    ASSERT_EQ(Get("_TMP", 0).status, kOk);
    host().AnswerEventsWithStatus(kUnspecified);
    ASSERT_EQ(mbnsim_notify_thermal(modem), 0);
    ASSERT_TRUE(host().WaitForLine("\tError in sending the Thermal Event\n", kEventWait));
    host().AnswerEventsWithStatus(kOk);
    SettledEvents(modem);
    EXPECT_EQ(host().CountLine("\tError in sending the Thermal Event\n"), 1u);
}

// A host that destroys the action from inside its SendEvent and creates a new one before returning
// hears nothing more of the old instance: what it had raised and not yet delivered is dropped, and the
// new instance's events come from one thread, never beside that SendEvent.
TEST_F(HostEventTiming, ADestroyedInstancesEventsNeverReachTheNextOne) {
    const int modem = AddModem();
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(1), kOk);
    ASSERT_EQ(Get("_TMP", 0).status, kOk);
    Action next;
    host().HoldEvent(kEventTempThresholdCrossed);
    host().DestroyOnEvent(&action, kEventTempThresholdCrossed);
    host().RecreateOnEvent(&next, 1);
    ASSERT_EQ(mbnsim_notify_thermal(modem), 0);
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kEventWait));
    for (int i = 0; i < 3; ++i)
        ASSERT_EQ(mbnsim_notify_thermal(modem), 0); // queued behind the held one
    ASSERT_EQ(mbnsim_wait_idle(10000), 1);
    host().ReleaseEvent();
    Status destroyed = -1;
    ASSERT_TRUE(host().WaitForDestroyOnEvent(&destroyed, kEventWait));
    EXPECT_EQ(destroyed, kOk);
    EXPECT_EQ(host().RecreateStatus(), kOk);

    // The new instance's own event comes; the old one's three never do.
    ASSERT_EQ(next.Set("SPPC", 1), kOk);
    ASSERT_TRUE(host().WaitForEvent(kEventSuspend, kEventWait));
    EXPECT_EQ(host().EventsOf(kEventTempThresholdCrossed).size(), 1u);
    ExpectOneDeliveringThread();
    EXPECT_EQ(next.Destroy(), kOk);
}

// A host that stays inside SendEvent while the modem keeps notifying: what waits for it stays
// bounded, and when it returns it gets the latest of each kind (the latest RF status among them), with
// one line counting what it missed.
TEST_F(HostEventTiming, AHostThatFallsBehindGetsTheLatestOfEachKind) {
    const int modem = AddModem();
    ASSERT_GT(modem, 0);
    mbnsim_choices choices;
    mbnsim_choices_init(&choices);
    choices.callback_thread = MBNSIM_THREAD_FIXED; // the notifications are raised in the order sent
    ASSERT_EQ(mbnsim_set_choices(&choices), 0);
    ASSERT_EQ(action.Create(2), kOk);
    ASSERT_EQ(Get("_TMP", 0).status, kOk);
    host().HoldEvent(kEventTempThresholdCrossed);
    ASSERT_EQ(mbnsim_notify_thermal(modem), 0);
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kEventWait));
    const int notifications = 2000;
    for (int i = 0; i < notifications; ++i) {
        const uint32_t status = 1 + static_cast<uint32_t>(i % 5);
        const mbnsim_rf_channel channel = {1842500000ull + static_cast<uint64_t>(i), 20000, 3, 1300, status};
        const mbnsim_rf_channel channels[3] = {channel, channel, channel};
        ASSERT_EQ(mbnsim_modem_set_act_channels(modem, 1, channels), 0);
        ASSERT_EQ(mbnsim_notify_act(modem, nullptr), 0);
        ASSERT_EQ(mbnsim_notify_thermal(modem), 0);
    }
    ASSERT_EQ(mbnsim_wait_idle(30000), 1);
    host().ReleaseEvent();
    // The line that counts the burst follows its last event.
    const auto isDropLine = [](const HostCall& call) {
        return call.kind == HostCall::Kind::Log && call.text.rfind("\t Dropped ", 0) == 0 &&
               call.text.find(" host event(s) while the host was busy") != std::string::npos;
    };
    ASSERT_TRUE(host().WaitFor(
        [&](const std::vector<HostCall>& calls) {
            return std::any_of(calls.begin(), calls.end(), isDropLine);
        },
        kEventWait));
    const std::vector<HostCall> events = host().Events();
    EXPECT_LT(events.size(), 200u) << "the module kept what the host could not take";
    const std::vector<HostCall> statuses = host().EventsOf(kEventRfConnectionStatusChanged);
    ASSERT_FALSE(statuses.empty());
    ASSERT_EQ(statuses.back().data.size(), 4u);
    EXPECT_EQ(statuses.back().data[0], static_cast<uint8_t>(1 + (notifications - 1) % 5))
        << "the host did not get the latest RF status";
    EXPECT_EQ(events.back().event, kEventTempThresholdCrossed)
        << "the latest event was not the last delivered";
    EXPECT_FALSE(host().EventsOf(kEventRfProfileChanged).empty());
    SettledEvents(modem);
    const std::vector<HostCall> calls = host().Calls();
    EXPECT_EQ(std::count_if(calls.begin(), calls.end(), isDropLine), 1)
        << "the burst was not traced exactly once";
}

// A thermal notification whose array's bounds cannot be read is no notification the module can act
// on: nothing reaches the host for it.
TEST_F(HostEventTiming, AThermalNotificationWithUnreadableBoundsRaisesNothing) {
    const int modem = AddModem();
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(1), kOk);
    ASSERT_EQ(Get("_TMP", 0).status, kOk);
    mbnsim_array_shape shape{};
    shape.kind = MBNSIM_ARRAY_NO_BOUNDS;
    const uint8_t payload[4] = {0x5E, 0x01, 0, 0};
    ASSERT_EQ(mbnsim_notify(modem, MBNSIM_THERMAL_ID, payload, sizeof payload, &shape), 0);
    EXPECT_TRUE(SettledEvents(modem).empty());
}

} // namespace
} // namespace ith
