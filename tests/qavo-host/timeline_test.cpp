// The timeline's one order: what the module writes on its own threads comes out where the script's
// own lines put it, whichever thread got there first.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include "tools/qavo-host/timeline.h"

namespace qavo::harness {
namespace {

// The text column of every line written, time stamps and tags aside.
std::vector<std::string> Texts(std::FILE* file) {
    // Writing left the position at the end, and a stream must be repositioned between writing and
    // reading.
    std::rewind(file);
    std::vector<std::string> texts;
    // A longer line would come back as two entries.
    char line[512];
    while (std::fgets(line, sizeof line, file) != nullptr) {
        std::string text(line);
        // The prefix takes 8 + 2 + 4 + 1 = 15 characters; the search skips any padding after them.
        text = text.substr(text.find_first_not_of(' ', 15)); // after "%8.3f  %-4s "
        texts.push_back(text.substr(0, text.find('\n')));
    }
    return texts;
}

TEST(Timeline, AnotherThreadsLinesWaitForTheScriptsNextOneAndAWaitsAwaitedLine) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        Timeline timeline(file, OutputFormat::Text);
        timeline.HoldOthers();
        timeline.Emit("sim", "sim", "notified", {});
        // Joining at once fixes the order of arrival, yet the line still comes from another thread
        // and is held.
        std::thread([&] { timeline.Emit("ev", "event", "came before the wait", {}); }).join();
        // Goes out ahead of the held line.
        timeline.EmitLeavingHeld("wait", "wait", "waiting", {});
        uint64_t awaited = 0;
        std::thread([&] {
            awaited = timeline.Emit("ev", "event", "awaited", {});
            timeline.Emit("ev", "event", "after it", {});
        }).join();
        ASSERT_NE(awaited, 0u) << "held entries are numbered";
        // Writes the held lines up to and including this number; "after it" stays held.
        timeline.FlushHeld(awaited);
        timeline.EmitLeavingHeld("ok", "wait", "arrived", {});
        // A plain Emit first writes what is still held, so "after it" precedes this line.
        timeline.Emit("->", "request", "next line", {});
        std::thread([&] { timeline.Emit("t2", "trace", "at the end", {}); }).join();
        // Without a number, everything held is written.
        timeline.FlushHeld();
    }
    EXPECT_EQ(Texts(file), (std::vector<std::string>{"notified", "waiting", "came before the wait", "awaited",
                                                     "arrived", "after it", "next line", "at the end"}));
    std::fclose(file);
}

TEST(Timeline, WithoutHoldingEveryLineGoesOutAsItComes) {
    std::FILE* file = std::tmpfile();
    ASSERT_NE(file, nullptr);
    {
        Timeline timeline(file, OutputFormat::Text);
        timeline.Emit("->", "request", "first", {});
        // Starts at 1 so that the 0 checked below must come from Emit, which numbers only held
        // lines.
        uint64_t number = 1;
        std::thread([&] { number = timeline.Emit("ev", "event", "second", {}); }).join();
        EXPECT_EQ(number, 0u);
        timeline.EmitLeavingHeld("wait", "wait", "third", {});
    }
    EXPECT_EQ(Texts(file), (std::vector<std::string>{"first", "second", "third"}));
    std::fclose(file);
}

} // namespace
} // namespace qavo::harness
