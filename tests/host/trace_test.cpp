/*
 * Exercises the trace function from its wide format string to the 8-bit record handed to the host.
 * The fixture installs a capturing function as the host's log writer and opens the verbosity; each
 * test then traces some lines and compares the copies that arrived. The writer pointer, the
 * verbosity and the capture list are globals, so the fixture sets them before each test and puts
 * the pointer and verbosity back afterwards.
 */
#include "host/trace.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

// Holds its own copy of the text and sizes, so the checks do not depend on the host record after
// the write call has returned.
struct CapturedLine {
    std::string text;
    uint32_t level;
    uint32_t type;
    uint32_t bufferSize;
    uint32_t dataSize;
    bool zeroAfterText; // every byte the record reports, past the terminator, is zero
};

// Guards g_Captured, which several tracing threads append to at once. SetUp clears the list
// without it, which relies on no tracer running between tests.
std::mutex g_CaptureMutex;
std::vector<CapturedLine> g_Captured;

StatusCode CaptureWriteLog(TypedBuffer* message, uint32_t level) {
    CapturedLine line{};
    const char* bytes = reinterpret_cast<const char*>(message->Buffer);
    // The scan is bounded by BufferSize, so a record without a terminator yields the full size
    // instead of a read past the buffer.
    const size_t length = strnlen(bytes, message->BufferSize);
    line.text.assign(bytes, length);
    line.level = level;
    line.type = message->Type;
    line.bufferSize = message->BufferSize;
    line.dataSize = message->DataSize;
    // Starts as false when the text fills all of DataSize, so a missing terminator fails the check
    // even though the loop has nothing to visit. For "0123456789" in a 1024-byte record the loop
    // looks at bytes 10 to 1023.
    line.zeroAfterText = length < message->DataSize;
    for (size_t i = length; i < message->DataSize; ++i)
        line.zeroAfterText = line.zeroAfterText && bytes[i] == '\0';
    std::lock_guard<std::mutex> lock(g_CaptureMutex);
    g_Captured.push_back(line);
    return QAVO_OK;
}

class TraceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_Captured.clear();
        // With verbosity 4, levels 1 to 4 all reach the capture, so a test that does not change it
        // sees every line it traces.
        g_HostWriteLog = &CaptureWriteLog;
        g_TraceVerbosity = 4;
    }
    void TearDown() override {
        g_HostWriteLog = nullptr;
        g_TraceVerbosity = 1;
    }
    // Returns a copy made under the lock, so callers can walk the lines without holding the mutex
    // that CaptureWriteLog needs.
    static std::vector<CapturedLine> Lines() {
        std::lock_guard<std::mutex> lock(g_CaptureMutex);
        return g_Captured;
    }
};

TEST_F(TraceTest, LineReachesTheHostAsFormattedWithNothingAdded) {
    // In these wide formats %S takes 8-bit text and %s takes wide text. The values on the third
    // line separate the integer forms: 4000000000 does not fit a signed 32-bit integer and -5
    // needs one.
    TraceMessage(3, L"%S opcode:%d\n", "ActionExecuteGet", 1347245151);
    TraceMessage(2, L"\tno line feed %s", L"wide");
    TraceMessage(1, L"%x|%u|%d", 0x2000100u, 4000000000u, -5);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0].text, "ActionExecuteGet opcode:1347245151\n");
    EXPECT_EQ(lines[0].level, 3u);
    EXPECT_EQ(lines[1].text, "\tno line feed wide");
    EXPECT_EQ(lines[1].level, 2u);
    EXPECT_EQ(lines[2].text, "2000100|4000000000|-5");
}

TEST_F(TraceTest, StatusAndEventNamesShowAsText) {
    const StatusCode status = QAVO_E_IFACE_DISABLED;
    TraceMessage(4, L"Exit status = %s(%d)\n", StatusCodeNameW(status), status);
    TraceMessage(4, L"event: %S \n", EventTypeName(QAVO_EVENT_LOG_VERBOSITY_CHANGED));
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, "Exit status = QAVO_E_IFACE_DISABLED(3400)\n");
    EXPECT_EQ(lines[1].text, "event: QAVO_EVENT_LOG_VERBOSITY_CHANGED \n");
}

TEST_F(TraceTest, RecordIsAStringOfFixedSizeWhateverTheLineLength) {
    TraceMessage(1, L"0123456789");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].type, static_cast<uint32_t>(QAVO_DATA_STRING));
    EXPECT_EQ(lines[0].bufferSize, 1024u);
    EXPECT_EQ(lines[0].dataSize, 1024u);
    EXPECT_EQ(lines[0].text, "0123456789");
    EXPECT_TRUE(lines[0].zeroAfterText);
}

TEST_F(TraceTest, LevelAgainstVerbosityIsASignedComparison) {
    struct Case {
        int32_t verbosity;
        std::vector<uint32_t> reaching; // of levels 1..4
    };
    // Read as unsigned, 0xFFFFFFFF would let every level through; as signed it is -1 and lets none
    // through. Verbosity 7 shows that values above the highest level simply admit all four.
    const Case cases[] = {
        {1, {1}},          {3, {1, 2, 3}}, {4, {1, 2, 3, 4}},
        {7, {1, 2, 3, 4}}, {0, {}},        {static_cast<int32_t>(0xFFFFFFFFu), {}},
        {INT32_MIN, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.verbosity);
        {
            // The inner block releases the lock before tracing starts. CaptureWriteLog takes the
            // same non-recursive mutex on this thread, so holding it across TraceMessage would
            // deadlock.
            std::lock_guard<std::mutex> lock(g_CaptureMutex);
            g_Captured.clear();
        }
        g_TraceVerbosity = c.verbosity;
        for (int32_t level = 1; level <= 4; ++level)
            TraceMessage(level, L"line %d", level);
        std::vector<uint32_t> reached;
        for (const auto& line : Lines())
            reached.push_back(line.level);
        EXPECT_EQ(reached, c.reaching);
    }
}

TEST_F(TraceTest, LongLineIsCutTo1023Characters) {
    const std::wstring longText(3000, L'x');
    // The 1024-byte record keeps one byte for the terminator, which leaves 1023 characters. In the
    // second line the x's already use them up, so nothing of "tail" appears.
    TraceMessage(1, L"%s", longText.c_str());
    TraceMessage(1, L"%s%s", longText.c_str(), L"tail");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0].text, std::string(1023, 'x'));
    EXPECT_EQ(lines[1].text, std::string(1023, 'x'));
}

TEST_F(TraceTest, WideCharacterWithoutAnEightBitFormIsReplaced) {
    // The character has no ASCII form; it must cost exactly one '?' and leave its neighbours in
    // place, not end or drop the line.
    TraceMessage(1, L"a%sb", L"\x20AC");
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_EQ(lines[0].text, "a?b");
}

// Each argument carries its kind: text of the other width still prints as that text (the host's
// "%s" lines show 8-bit names), and a missing argument or an integer under %s prints nothing.
TEST_F(TraceTest, ArgumentsAreNeverReadAsAnotherKind) {
    TraceMessage(1, L"Exit status = %s(%d)\n", StatusCodeName(QAVO_E_UNSPECIFIED), QAVO_E_UNSPECIFIED);
    TraceMessage(1, L"[%S]", L"wide under %S");
    TraceMessage(1, L"[%d][%s]", 5);
    TraceMessage(1, L"[%s]", 7);
    const auto lines = Lines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0].text, "Exit status = QAVO_E_UNSPECIFIED(1003)\n");
    EXPECT_EQ(lines[1].text, "[wide under %S]");
    EXPECT_EQ(lines[2].text, "[5][]");
    EXPECT_EQ(lines[3].text, "[]");
}

TEST_F(TraceTest, WithoutWriteLogFunctionLinesAreDropped) {
    // Level 1 passes the fixture's verbosity of 4, so the missing function is the one thing that
    // can stop this line.
    g_HostWriteLog = nullptr;
    TraceMessage(1, L"dropped");
    EXPECT_TRUE(Lines().empty());
}

// Host threads change the verbosity and clear the write-log function while other threads trace: each
// line is judged by one consistent read, and nothing races (the tsan build checks the latter).
TEST_F(TraceTest, ConcurrentTracingWhileVerbosityChanges) {
    std::atomic<bool> stop{false};
    std::vector<std::thread> tracers;
    for (int t = 0; t < 4; ++t) {
        tracers.emplace_back([&stop, t] {
            while (!stop.load())
                TraceMessage(2, L"thread %d", t);
        });
    }
    // Level 2 is blocked at verbosity 1 and passes at 4, so every store flips the outcome for the
    // tracers. The last pass, i = 1999, leaves it at 4.
    for (int i = 0; i < 2000; ++i)
        g_TraceVerbosity = (i % 2 == 0) ? 1 : 4;
    g_HostWriteLog = nullptr;
    g_HostWriteLog = &CaptureWriteLog;
    // The tracers hold a reference to stop, so they must be joined before it goes out of scope.
    // Joining first also means the list is complete when it is read. No line count is checked,
    // because it depends on scheduling.
    stop = true;
    for (auto& thread : tracers)
        thread.join();
    for (const auto& line : Lines()) {
        ASSERT_EQ(line.level, 2u);
        ASSERT_EQ(line.text.rfind("thread ", 0), 0u);
    }
}

} // namespace
