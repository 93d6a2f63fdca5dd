// A host that answers an event with a request on the thread that delivered it, before its SendEvent
// returns: the temperature on a threshold event, the radio state on suspend or resume, the channels on
// an RF event. The module must serve those requests whatever it is doing meanwhile.
#include <thread>

#include "tests/support/module_fixture.h"

namespace ith {
namespace {

constexpr std::chrono::milliseconds kNoDeadlock{60000};

class ReentrantHost : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        modem = AddModem();
        ASSERT_GT(modem, 0);
        ASSERT_EQ(action.Create(3), kOk);
        HostData reply(kDataUInt32, 4);
        ASSERT_EQ(action.Get("_TMP", reply), kOk); // configured before the host starts answering
        host().AnswerEventsWith(&action);
    }
    void TearDown() override {
        host().AnswerEventsWith(nullptr);
        ModuleTest::TearDown();
    }

    uint32_t Queries() const {
        mbnsim_counters counters{};
        mbnsim_get_counters(modem, &counters);
        return counters.queries;
    }

    int modem = 0;
};

// The request holds the device lock while it waits for its answer; when the answer never comes it
// fails and disconnects, and the platform's Unadvise waits for the running notification callback. That
// callback must not be the one that is inside the host, waiting for the same lock.
TEST_F(ReentrantHost, ATemperatureReadOnAThresholdEventSurvivesARequestThatFailsAndDisconnects) {
    mbnsim_fault lost{};
    lost.op = MBNSIM_OP_QUERY;
    lost.kind = MBNSIM_FAULT_NEVER_COMPLETE;
    lost.count = 1;
    ASSERT_EQ(mbnsim_fault_arm(modem, &lost), 0);
    const uint32_t queriesBefore = Queries();

    FinishesWithin(
        [&] {
            std::thread failing([&] {
                HostData reply(kDataUInt32, 4);
                EXPECT_EQ(action.Get("_TMP", reply), kOk); // answered by the detection fallback
            });
            // The failing request has issued its query and waits for it, holding the device lock.
            EXPECT_TRUE(WaitUntil([&] { return Queries() > queriesBefore; }));
            EXPECT_EQ(mbnsim_notify_thermal(modem), 0);
            failing.join();
        },
        kNoDeadlock, "a failing request beside a host reading the temperature on a threshold event");

    EXPECT_TRUE(host().HasLine("ExecuteMBIMCommands failed\n"));
    ASSERT_TRUE(host().WaitForAnswers(1, kPollWait));
    const Answer answer = host().Answers()[0];
    EXPECT_EQ(answer.event, kEventTempThresholdCrossed);
    EXPECT_EQ(answer.opcode, "_TMP");
    EXPECT_EQ(answer.status, kOk);
    EXPECT_EQ(answer.value, 35u) << "the host's read configured the modem again and got the value";
}

// The switch's completion tells the host before it lets the waiting switch go on; a host reading the
// state back then must neither stall the switch into its time-out nor see it reported as failed.
TEST_F(ReentrantHost, ARadioStateReadOnSuspendAndResumeLetsTheSwitchSucceed) {
    FinishesWithin([&] { EXPECT_EQ(action.Set("SPPC", 1), kOk); }, kNoDeadlock, "radio off");
    ASSERT_TRUE(host().WaitForAnswers(1, kEventWait));
    FinishesWithin([&] { EXPECT_EQ(action.Set("SPPC", 0), kOk); }, kNoDeadlock, "radio on");
    ASSERT_TRUE(host().WaitForAnswers(2, kEventWait));

    EXPECT_FALSE(host().HasLine("\t WaitForSingleObject Failed for OnSetSoftwareRadioStateComplete\n"))
        << "the switch waited out its time-out while the host read the state";
    EXPECT_EQ(host().CountLine("Command \"SetSoftwareRadioState\" completed successfully.\n"), 2u);
    EXPECT_FALSE(host().HasLine("ExecuteMBIMCommands failed\n")) << "a confirmed switch reported as failed";
    const std::vector<Answer> answers = host().Answers();
    ASSERT_EQ(answers.size(), 2u);
    EXPECT_EQ(answers[0].event, kEventSuspend);
    EXPECT_EQ(answers[0].opcode, "PPPS");
    EXPECT_EQ(answers[0].status, kOk);
    EXPECT_EQ(answers[0].value, 0u) << "the radio reads back as off";
    EXPECT_EQ(answers[1].event, kEventResume);
    EXPECT_EQ(answers[1].status, kOk);
    EXPECT_EQ(answers[1].value, 1u);
}

TEST_F(ReentrantHost, ChannelsReadOnAnRfEventAreTheNotifiedOnes) {
    const mbnsim_rf_channel channels[3] = {{1842500000ull, 20000, 3, 1300, 1},
                                           {1842500000ull, 20000, 3, 1300, 1},
                                           {1842500000ull, 20000, 3, 1300, 1}};
    ASSERT_EQ(mbnsim_modem_set_act_channels(modem, 1, channels), 0);
    ASSERT_EQ(mbnsim_notify_act(modem, nullptr), 0);
    ASSERT_TRUE(host().WaitForAnswers(2, kEventWait));
    for (const Answer& answer : host().Answers()) {
        EXPECT_EQ(answer.opcode, "RFCI");
        EXPECT_EQ(answer.status, kOk);
    }
}

// A host may let the action go from inside its SendEvent, on the module's own delivery thread: the
// destroy must not wait for that thread, and a later action must get its events again.
TEST_F(ModuleTest, AHostDestroyingTheActionFromInsideSendEventNeitherHangsNorSilencesTheNextAction) {
    ASSERT_GT(AddModem(), 0);
    ASSERT_EQ(action.Create(3), kOk);
    host().DestroyOnEvent(&action, kEventSuspend);
    ASSERT_EQ(action.Set("SPPC", 1), kOk);
    Status destroyed = -1;
    ASSERT_TRUE(host().WaitForDestroyOnEvent(&destroyed, kNoDeadlock))
        << "ActionDestroy inside SendEvent did not return";
    EXPECT_EQ(destroyed, kOk);
    EXPECT_EQ(host().LateCalls(), 0u) << "the host heard from the action it had let go";

    host().Clear(); // a new action, heard from again
    Action next;
    ASSERT_EQ(next.Create(3), kOk);
    ASSERT_EQ(next.Set("SPPC", 0), kOk);
    EXPECT_TRUE(host().WaitForEvent(kEventResume, kEventWait)) << "the next action's event never came";
    EXPECT_EQ(next.Destroy(), kOk);
}

} // namespace
} // namespace ith
