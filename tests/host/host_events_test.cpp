// Event exchange with the host: what reaches the host's functions, with which arguments, and which
// lines are traced on the way.
#include "host/host_events.h"

#include "host/host_event_delivery.h"

#include <gtest/gtest.h>

#include "tests/support/host_recorder.h"

namespace {

using qavo_test::HostRecorderTest;

// Adds nothing but a suite name. The tests overwrite the g_Host globals and the verbosity without
// restoring them, so they depend on the base fixture to set them up again for each test.
class HostEventsTest : public HostRecorderTest {};

TEST_F(HostEventsTest, SendPassesContextTypeDomainAndACopyOfTheData) {
    int context = 0;
    g_HostContext = &context;
    uint32_t status = 2;
    TypedBuffer data{QAVO_DATA_UINT32, reinterpret_cast<uint8_t*>(&status), 4, 4};

    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED, &data), QAVO_OK);
    status = 7; // the raiser's buffer is its own again as soon as the send returns
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_SUSPEND, nullptr), QAVO_OK);

    const auto events = Host().Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].context, &context);
    EXPECT_EQ(events[0].type, 33u);
    EXPECT_EQ(events[0].domain, 12356);
    ASSERT_TRUE(events[0].hasData);
    EXPECT_EQ(events[0].dataType, QAVO_DATA_UINT32);
    EXPECT_EQ(events[0].dataBufferSize, 4u);
    EXPECT_EQ(events[0].dataSize, 4u);
    EXPECT_NE(events[0].dataBuffer, reinterpret_cast<uint8_t*>(&status));
    EXPECT_EQ(events[0].bytes, (std::vector<uint8_t>{2, 0, 0, 0}));
    EXPECT_FALSE(events[1].hasData);
    EXPECT_TRUE(Host().HasLine(4, "Sending QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED event to QAVO\n"));
    EXPECT_TRUE(Host().HasLine(4, "Exit status = QAVO_OK(0)\n"));
}

TEST_F(HostEventsTest, EventBeforeAnyRequestCarriesNullContext) {
    // g_HostContext is left as the fixture set it. A null context does not hold the event back; it
    // is passed on as it is.
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED, nullptr), QAVO_OK);
    const auto events = Host().Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].context, nullptr);
}

// The host takes an event later than it is raised: it carries the context handle stored when it was
// raised, not the one a later request stored meanwhile.
TEST_F(HostEventsTest, AnEventCarriesTheContextOfTheMomentItWasRaised) {
    int first = 0;
    int second = 0;
    Host().HoldLine("Sending QAVO_EVENT_PARTICIPANT_SUSPEND event to QAVO\n");
    ASSERT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_SUSPEND, nullptr), QAVO_OK);
    ASSERT_TRUE(Host().WaitHoldingLine()); // the delivery is busy with the first event
    g_HostContext = &first;
    ASSERT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_RESUME, nullptr), QAVO_OK);
    g_HostContext = &second;
    Host().ReleaseLine();

    const auto events = Host().Events();
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].context, nullptr);
    EXPECT_EQ(events[1].context, &first);
}

// The host's answer is known only once the delivery has made the call: it is traced there, with the
// refusal line of a caller that gives one.
TEST_F(HostEventsTest, TheHostsStatusIsTracedWhereItBecomesKnown) {
    Host().SetSendResult(QAVO_E_EVENT_NOT_FOUND);
    EXPECT_EQ(SendQavoEventTracingRefusal(QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED, nullptr, L"refused\n"),
              QAVO_OK);
    const auto lines = Host().Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].text, "Exit status = QAVO_E_EVENT_NOT_FOUND(3500)\n");
    EXPECT_EQ(lines[2].level, 1u);
    EXPECT_EQ(lines[2].text, "refused\n");

    // A status the host's table does not know still passes through untouched.
    Host().Reset();
    Host().SetSendResult(static_cast<StatusCode>(4242));
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_RESUME, nullptr), QAVO_OK);
    EXPECT_TRUE(Host().HasLine(4, "Exit status = NA(4242)\n"));

    // An accepted event has no refusal line.
    Host().Reset();
    EXPECT_EQ(SendQavoEventTracingRefusal(QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED, nullptr, L"refused\n"),
              QAVO_OK);
    EXPECT_FALSE(Host().HasLine(1, "refused\n"));
}

// Without an instance that takes events (before ActionCreate, after ActionDestroy, in between) an
// event goes nowhere, with the lines of a send without a send function, even while a host function is
// still recorded: no raising thread ever calls the host itself.
TEST_F(HostEventsTest, WithoutARunningInstanceAnEventIsDroppedWithItsLines) {
    StopHostEventDelivery();
    EXPECT_EQ(SendQavoEventTracingRefusal(QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED, nullptr, L"refused\n"),
              QAVO_E_IFACE_DISABLED);
    EXPECT_TRUE(Host().Events().empty());
    const auto lines = Host().Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "Send event pointer not available\n");
    EXPECT_EQ(lines[1].text, "Exit status = QAVO_E_IFACE_DISABLED(3400)\n");
    EXPECT_EQ(lines[2].text, "refused\n");
}

TEST_F(HostEventsTest, NoSendFunctionIsIfaceDisabledWithExitLine) {
    g_HostSendEvent = nullptr;
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_SUSPEND, nullptr), QAVO_E_IFACE_DISABLED);
    // No status is read from this call, so the trace is where its failure shows.
    RaiseQavoEvent(QAVO_EVENT_RF_PROFILE_CHANGED, nullptr);

    EXPECT_TRUE(Host().Events().empty());
    const auto lines = Host().Lines();
    // Two lines from each of the two calls. The exact count also proves that no "Sending" line is
    // written when there is no function to send with. ASSERT stops the test before the indexing
    // below could run past the end.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].level, 2u);
    EXPECT_EQ(lines[0].text, "Send event pointer not available\n");
    EXPECT_EQ(lines[1].level, 4u);
    EXPECT_EQ(lines[1].text, "Exit status = QAVO_E_IFACE_DISABLED(3400)\n");
    // The raise form writes the same lines without their line feeds.
    EXPECT_EQ(lines[2].level, 2u);
    EXPECT_EQ(lines[2].text, "Send event pointer not available");
    EXPECT_EQ(lines[3].level, 4u);
    EXPECT_EQ(lines[3].text, "Exit status = QAVO_E_IFACE_DISABLED(3400)");
}

TEST_F(HostEventsTest, RaiseSendsLikeSendWithBareLines) {
    RaiseQavoEvent(QAVO_EVENT_RF_PROFILE_CHANGED, nullptr);
    const auto events = Host().Events();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].type, 32u);
    EXPECT_EQ(events[0].domain, 12356);
    const auto lines = Host().Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Sending QAVO_EVENT_RF_PROFILE_CHANGED event to QAVO");
    EXPECT_EQ(lines[1].text, "Exit status = QAVO_OK(0)");
}

TEST_F(HostEventsTest, DetailLinesStayBelowVerbosity) {
    // The two lines of a failed send have levels 2 and 4, so verbosity 1 drops both. The returned
    // status must not depend on what is traced.
    g_TraceVerbosity = 1;
    g_HostSendEvent = nullptr;
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_SUSPEND, nullptr), QAVO_E_IFACE_DISABLED);
    EXPECT_TRUE(Host().Lines().empty());
}

TEST_F(HostEventsTest, RegisterAndUnregisterCallHostWithFlag) {
    // The host answers the two calls differently, so each returned status can only be the one the
    // host gave for that call.
    Host().SetRegisterResult(QAVO_E_NOT_SUPPORTED);
    EXPECT_EQ(RegisterQavoEvent(50, QAVO_EVENT_LOG_VERBOSITY_CHANGED), QAVO_E_NOT_SUPPORTED);
    Host().SetRegisterResult(QAVO_OK);
    EXPECT_EQ(UnregisterQavoEvent(50, QAVO_EVENT_LOG_VERBOSITY_CHANGED), QAVO_OK);

    const auto regs = Host().Registrations();
    ASSERT_EQ(regs.size(), 2u);
    EXPECT_EQ(regs[0].actionType, 50u);
    EXPECT_EQ(regs[0].eventType, 34u);
    // Both directions go through the same host function; the flag alone tells them apart, 1 to
    // register and 0 to unregister.
    EXPECT_EQ(regs[0].flag, 1);
    EXPECT_EQ(regs[1].flag, 0);
    // The space before the line feed is part of the expected text.
    EXPECT_TRUE(Host().HasLine(4, "WWAN DOV is registering for event: QAVO_EVENT_LOG_VERBOSITY_CHANGED \n"));
    EXPECT_TRUE(
        Host().HasLine(4, "WWAN DOV is unregistering for event: QAVO_EVENT_LOG_VERBOSITY_CHANGED \n"));
}

TEST_F(HostEventsTest, NoRegisterFunctionIsUnspecified) {
    g_HostRegisterEvent = nullptr;
    // A missing register function gives a different status from a missing send function, which is
    // QAVO_E_IFACE_DISABLED. Each call leaves one level 1 line and does not announce the
    // registration first.
    EXPECT_EQ(RegisterQavoEvent(50, QAVO_EVENT_LOG_VERBOSITY_CHANGED), QAVO_E_UNSPECIFIED);
    EXPECT_EQ(UnregisterQavoEvent(50, QAVO_EVENT_LOG_VERBOSITY_CHANGED), QAVO_E_UNSPECIFIED);
    const auto lines = Host().Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].level, 1u);
    EXPECT_EQ(lines[0].text, "Event registration function pointer not initialized");
    EXPECT_EQ(lines[1].level, 1u);
    EXPECT_EQ(lines[1].text, "Trying to unregister but event registration function pointer not initialized");
}

TEST_F(HostEventsTest, NothingReachesAHostThatIsGone) {
    // With the log function gone too, the error paths that normally trace must skip the write and
    // still return their usual statuses.
    g_HostWriteLog = nullptr;
    g_HostSendEvent = nullptr;
    g_HostRegisterEvent = nullptr;
    EXPECT_EQ(SendQavoEvent(QAVO_EVENT_PARTICIPANT_SUSPEND, nullptr), QAVO_E_IFACE_DISABLED);
    EXPECT_EQ(UnregisterQavoEvent(50, QAVO_EVENT_LOG_VERBOSITY_CHANGED), QAVO_E_UNSPECIFIED);
    EXPECT_TRUE(Host().Events().empty());
    EXPECT_TRUE(Host().Lines().empty());
    EXPECT_TRUE(Host().Registrations().empty());
}

} // namespace
