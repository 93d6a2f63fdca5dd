// The host's record of events: each event matches one wait, and a wait sees events that arrive on
// other threads.
#include <gtest/gtest.h>

#include <thread>

#include "tools/qavo-host/host_inbox.h"
#include "tools/qavo-host/names.h"

namespace qavo::harness {
namespace {

using std::chrono::milliseconds;

// Checks HostInbox, which numbers events and traces from 0 in order of arrival and lets a caller
// wait for one from a given number onwards until a deadline. Taking an event uses it up, peeking
// does not, and Release drops old entries without changing the numbering. Two tests add entries
// from a second thread while the main one waits. The last test covers turning status and event
// names into numbers and back.
ReceivedEvent Event(EventType type) {
    ReceivedEvent e;
    e.type = type;
    return e;
}

// Builds the predicate for one event type. It captures the type by value, so it stays valid after
// this function returns.
auto Is(EventType type) {
    return [type](const ReceivedEvent& e) { return e.type == type; };
}

TEST(HostInboxTest, EachEventIsTakenOnceAndInOrder) {
    HostInbox inbox;
    inbox.AddEvent(Event(5));
    inbox.AddEvent(Event(16));
    inbox.AddEvent(Event(5));
    // A deadline of now means the calls below only look at what has already arrived and do not
    // block.
    const auto now = HostInbox::Clock::now();
    const std::optional<ReceivedEvent> first = inbox.TakeEvent(0, Is(5), now);
    ASSERT_TRUE(first);
    EXPECT_EQ(first->seq, 0u);
    const std::optional<ReceivedEvent> second = inbox.TakeEvent(0, Is(5), now);
    ASSERT_TRUE(second);
    // The second event of type 5 has number 2, since the 16 between them took number 1. That is
    // also why a search from 2 misses the 16 below.
    EXPECT_EQ(second->seq, 2u);
    EXPECT_FALSE(inbox.TakeEvent(0, Is(5), now));
    EXPECT_FALSE(inbox.TakeEvent(2, Is(16), now)) << "events before the window do not count";
    EXPECT_TRUE(inbox.PeekEvent(0, Is(16)));
    EXPECT_TRUE(inbox.TakeEvent(0, Is(16), now));
}

TEST(HostInboxTest, WaitSeesAnEventFromAnotherThread) {
    HostInbox inbox;
    std::thread sender([&] {
        inbox.AddEvent(Event(6)); // not the one waited for
        inbox.AddEvent(Event(33));
    });
    // The ten seconds are only an upper limit; the call returns once event 33 is there. Event 6
    // comes first and must not end the wait.
    const std::optional<ReceivedEvent> e =
        inbox.TakeEvent(0, Is(33), HostInbox::Clock::now() + milliseconds(10000));
    // Joined before the assertion: a failed ASSERT leaves the test, and destroying a thread that
    // is still joinable ends the program.
    sender.join();
    ASSERT_TRUE(e);
    EXPECT_EQ(e->type, 33u);
}

TEST(HostInboxTest, WaitEndsAtItsDeadline) {
    HostInbox inbox;
    const auto start = HostInbox::Clock::now();
    EXPECT_FALSE(inbox.TakeEvent(0, Is(16), start + milliseconds(50)));
    // Only the lower limit is checked, because a busy machine may wake the thread later.
    EXPECT_GE(HostInbox::Clock::now() - start, milliseconds(50));
}

TEST(HostInboxTest, TraceWaitMatchesText) {
    HostInbox inbox;
    std::thread writer([&] {
        inbox.AddTrace(ReceivedTrace{0, 0, 3, "DeviceDetectionPollingThread exit status: 0.\n"});
    });
    EXPECT_TRUE(inbox.WaitTrace(0, "exit status", HostInbox::Clock::now() + milliseconds(10000)));
    writer.join();
    // The only trace has number 0, so a search from 1 finds nothing.
    EXPECT_FALSE(inbox.WaitTrace(1, "exit status", HostInbox::Clock::now()));
}

// A long session: what a script can still wait for stays, of the rest only a bounded window.
TEST(HostInboxTest, KeepsWhatCanBeWaitedForAndABoundedWindowOfTheRest) {
    HostInbox inbox;
    const size_t total = 10 * HostInbox::kKeptBefore;
    for (size_t i = 0; i < total; ++i) {
        // Even numbers get type 5 and odd ones type 6.
        inbox.AddEvent(Event(i % 2 == 0 ? 5 : 6));
        inbox.AddTrace(ReceivedTrace{0, 0, 3, "line " + std::to_string(i)});
    }
    const size_t window = total - 3; // the latest action came before the last three
    inbox.Release(window, window);
    EXPECT_EQ(inbox.EventCount(), total) << "numbering runs over the whole session";
    EXPECT_EQ(inbox.HeldEvents(), HostInbox::kKeptBefore + 3);
    EXPECT_LE(inbox.HeldTraces(), HostInbox::kKeptTracesBefore + 3);
    // The window covers the last three numbers. Since total is even, total - 2 is the only one of
    // them with type 5.
    const std::optional<ReceivedEvent> waited = inbox.TakeEvent(window, Is(5), HostInbox::Clock::now());
    ASSERT_TRUE(waited);
    EXPECT_GE(waited->seq, window);
    // The oldest event still held is exactly kKeptBefore places before the window.
    EXPECT_EQ(inbox.EventsSince(0).front().seq, window - HostInbox::kKeptBefore);
    EXPECT_TRUE(inbox.WaitTrace(window, "line " + std::to_string(total - 1), HostInbox::Clock::now()));
    // New arrivals after the window are all kept.
    for (size_t i = 0; i < total; ++i) {
        inbox.AddEvent(Event(16));
    }
    // Release is not called again, so nothing is dropped, however many arrive.
    EXPECT_EQ(inbox.HeldEvents(), HostInbox::kKeptBefore + 3 + total);
    EXPECT_EQ(inbox.EventsSince(total).size(), total);
}

TEST(NamesTest, StatusesAndEventsByNameShortNameOrNumber) {
    const struct {
        const char* text;
        int32_t status;
    } statuses[] = {{"QAVO_OK", 0},
                    {"ok", 0},
                    {"E_NEED_LARGER_BUFFER", 1300},
                    {"QAVO_E_REQ_SIZE_TYPE_MISTMATCH", 1302},
                    {"2402", 2402},
                    {"0x3E8", 1000},
                    {"-1", -1}};
    for (const auto& s : statuses) {
        // Starts at 7, which no row expects, so a parse that reports success without writing a
        // result is noticed.
        int32_t status = 7;
        EXPECT_TRUE(ParseStatus(s.text, status)) << s.text;
        EXPECT_EQ(status, s.status) << s.text;
    }
    int32_t status = 0;
    EXPECT_FALSE(ParseStatus("NA", status));
    EXPECT_FALSE(ParseStatus("E_NOT_A_THING", status));

    const struct {
        const char* text;
        uint32_t event;
    } events[] = {{"QAVO_EVENT_PARTICIPANT_SUSPEND", 5},
                  {"participant_resume", 6},
                  {"LOG_VERBOSITY_CHANGED", 34},
                  {"106", 106}};
    for (const auto& e : events) {
        uint32_t event = 0;
        EXPECT_TRUE(ParseEvent(e.text, event)) << e.text;
        EXPECT_EQ(event, e.event) << e.text;
    }
    uint32_t event = 0;
    // Part of a name is not enough: the short form drops only the QAVO_EVENT_ prefix.
    EXPECT_FALSE(ParseEvent("SUSPEND", event));
    EXPECT_EQ(StatusText(1300), "QAVO_E_NEED_LARGER_BUFFER (1300)");
    EXPECT_EQ(EventText(22), "NA (22)");
}

} // namespace
} // namespace qavo::harness
