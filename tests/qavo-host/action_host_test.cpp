// The harness against a stand-in module: loading and the record checks, decoded replies, what the
// host functions record, and script expectations that pass and fail with their line named.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

#include <nlohmann/json.hpp>

#include "tools/qavo-host/action_host.h"
#include "tools/qavo-host/host_functions.h"
#include "tools/qavo-host/interpreter.h"
#include "tools/qavo-host/interrupt.h"
#include "tools/qavo-host/module_loader.h"

namespace qavo::harness {
namespace {

// Drives ActionHost with a fake action module loaded from a shared library, and checks what comes
// out on the timeline. The fixture joins a temporary file, a Timeline writing to it, an inbox and
// the host; what the module sends back lands in the inbox and on the timeline. Tests either call
// Get and Set directly or run script text through ParseScript and an Interpreter, then read the
// file back. The host must be opened before it is used, and closed before the file. The JSON tests
// reuse all this with another output format and parse each line.
std::string FakeModulePath() {
#ifdef _WIN32
    return ProgramDirectory() + "\\fake_action_module.dll";
#else
    // The library is in a lib folder beside the program's folder, so the path climbs one level
    // first; on Windows it is in the program's own folder.
    return ProgramDirectory() + "/../lib/libfake_action_module.so";
#endif
}

// Sets an environment variable, or removes it when value is null. _putenv_s does not accept a null
// pointer, so null is replaced before that call.
void SetEnv(const char* name, const char* value) {
#ifdef _WIN32
    _putenv_s(name, value == nullptr ? "" : value);
#else
    if (value == nullptr) {
        unsetenv(name);
    } else {
        setenv(name, value, 1);
    }
#endif
}

class ActionHostTest : public ::testing::Test {
  protected:
    explicit ActionHostTest(OutputFormat format = OutputFormat::Text)
        : m_File(std::tmpfile()), m_Timeline(m_File, format), m_Host(m_Timeline, m_Inbox) {}

    ~ActionHostTest() override {
        // Close makes the module write its ActionDestroy line, so it has to run while m_File is
        // still open. Some tests have already closed the host or never opened it, so Close must
        // also accept those states.
        m_Host.Close();
        DetachHostFunctions();
        std::fclose(m_File);
    }

    // Returns void because ASSERT_TRUE can only be used in a function that returns nothing.
    void Open(uint32_t traceLevel = 3) {
        std::string error;
        ASSERT_TRUE(m_Host.Open(FakeModulePath(), traceLevel, error)) << error;
    }

    std::string Output() {
        // A C stream must be flushed or repositioned between writing and reading. The loop then
        // reads up to end of file, after which writing is allowed again; the destructor's Close
        // relies on that when a test reads the output with the host still open.
        std::fflush(m_File);
        std::rewind(m_File);
        std::string text;
        char buffer[4096];
        size_t n = 0;
        while ((n = std::fread(buffer, 1, sizeof(buffer), m_File)) > 0) {
            text.append(buffer, n);
        }
        return text;
    }

    // Runs script lines through the interpreter; returns the first failure, or "" when all passed.
    std::string RunScript(const std::string& text) {
        std::vector<Command> commands;
        ParseError error;
        // The whole text is parsed before the first command runs, so a syntax error on the last
        // line means nothing was executed.
        if (!ParseScript(text, commands, error)) {
            return "parse: " + error.message;
        }
        // Each call gets a new interpreter, so no latest action carries over from an earlier
        // script, while the host and inbox are shared by all scripts of a test. The null argument
        // leaves it without a simulated platform, which is why "modem temp 40" is refused.
        Interpreter interpreter(m_Host, nullptr, m_Inbox, m_Timeline, "test.qh");
        for (const Command& command : commands) {
            std::string failure;
            if (!interpreter.Execute(command, failure)) {
                return failure;
            }
        }
        return {};
    }

    // Members are built in this order, whatever the initializer list says: the timeline needs the
    // file, and the host needs both the timeline and the inbox.
    std::FILE* m_File;
    Timeline m_Timeline;
    HostInbox m_Inbox;
    ActionHost m_Host;
};

TEST_F(ActionHostTest, OpensLikeTheFrameworkAndRegistersTheModule) {
    Open();
    EXPECT_STREQ(m_Host.Record().Name, "FAKE");
    EXPECT_EQ(m_Host.Record().ActionType, 50u);
    EXPECT_TRUE(m_Inbox.IsRegistered(kEventLogVerbosityChanged));
    m_Host.Close();
    EXPECT_FALSE(m_Inbox.IsRegistered(kEventLogVerbosityChanged));
    // Read after Close, so that the lines of creation, registration and destruction are all in the
    // text.
    const std::string out = Output();
    EXPECT_NE(out.find("ActionCreate: QAVO_OK (0)"), std::string::npos) << out;
    EXPECT_NE(out.find("module registers for QAVO_EVENT_LOG_VERBOSITY_CHANGED (34)"), std::string::npos)
        << out;
    EXPECT_NE(out.find("ActionDestroy: QAVO_OK (0)"), std::string::npos) << out;
}

TEST_F(ActionHostTest, RefusesAModuleThatWritesHostBytes) {
    SetEnv("FAKE_MODULE_BREAK_RECORD", "1");
    std::string error;
    const bool opened = m_Host.Open(FakeModulePath(), 2, error);
    // The variable belongs to the process, so it is cleared right after the one Open that needs it
    // and before any check. Left set, it would affect later tests in the same run.
    SetEnv("FAKE_MODULE_BREAK_RECORD", nullptr);
    EXPECT_FALSE(opened);
    EXPECT_NE(error.find("host bytes 12-15 were changed"), std::string::npos) << error;
    EXPECT_FALSE(m_Host.IsOpen());
}

TEST_F(ActionHostTest, ReportsAMissingModuleByPath) {
    std::string error;
    EXPECT_FALSE(m_Host.Open("no-such-dir/no_module.so", 2, error));
    // The absolute path tried, with the platform's own separators.
    EXPECT_NE(error.find("no-such-dir"), std::string::npos) << error;
    EXPECT_NE(error.find("no_module.so"), std::string::npos) << error;
}

TEST_F(ActionHostTest, DecodesEveryReply) {
    Open();
    Reply r = m_Host.Get("_TMP");
    EXPECT_EQ(r.shape, Reply::Shape::Scalar);
    EXPECT_EQ(r.scalar, 42u);

    r = m_Host.Get("RFCI");
    ASSERT_EQ(r.shape, Reply::Shape::Rfci);
    // 0x100000002 is 4294967298, one more than fits 32 bits plus 2: a decoder that kept only the
    // low half would give 2. The same number is looked for in the printed text below.
    EXPECT_EQ(r.rfci[0].frequency, 0x0000000100000002ULL);
    EXPECT_EQ(r.rfci[2].spread, 22u);

    r = m_Host.Get("PPSS");
    ASSERT_EQ(r.shape, Reply::Shape::Ppss);
    ASSERT_EQ(r.ppss.size(), 2u);
    EXPECT_EQ(r.ppss[1].name, "State");

    // The second option limits the reply buffer to 100 bytes. A full reply takes 180: three
    // channels of five items, 12 bytes each.
    r = m_Host.Get("RFCI", GetOptions{std::nullopt, 100u});
    EXPECT_EQ(r.status, 1300);
    EXPECT_NE(DescribeReply(r).find("needs 180 bytes, had 100"), std::string::npos) << DescribeReply(r);

    // A call can succeed and still write nothing, so status 0 alone does not mean there is a value
    // to read.
    r = m_Host.Get("NOVL");
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.dataSize, 0u);
    EXPECT_NE(DescribeReply(r).find("no value written"), std::string::npos);

    EXPECT_EQ(m_Host.Get("ABCD").status, 1000);
    const std::string out = Output();
    EXPECT_NE(out.find("42 °C"), std::string::npos) << out;
    EXPECT_NE(out.find("channel 0: frequency 4294967298"), std::string::npos) << out;
    EXPECT_NE(out.find("t2   Invalid Opcode returning 0"), std::string::npos) << out;
}

TEST_F(ActionHostTest, EventsComeBackWithTheHostContextAndTheirData) {
    Open();
    EXPECT_EQ(m_Host.Set("SPPC", 1), 0);
    EXPECT_EQ(m_Host.Set("PAT0", 45), 0);
    // Read at once, without waiting: both events must already be in the inbox when Set returns.
    // Numbering starts at 0, so this asks for everything received since the start, and the exact
    // count of 2 also shows that opening the module added no event.
    const std::vector<ReceivedEvent> events = m_Inbox.EventsSince(0);
    ASSERT_EQ(events.size(), 2u);
    EXPECT_EQ(events[0].type, 5u);
    EXPECT_EQ(events[0].context, HostContextHandle());
    EXPECT_EQ(events[0].domain, kDomainId);
    EXPECT_FALSE(events[0].hasData);
    EXPECT_EQ(events[1].type, 33u);
    EXPECT_EQ(events[1].Value(), 45u);
}

TEST_F(ActionHostTest, ScriptExpectationsPass) {
    Open(2);
    // Checking a value does not use up the reply: the three lines after "get PPSS" all look at the
    // same one. The range 40..45 is met by the module's 42.
    EXPECT_EQ(RunScript("get _TMP\n"
                        "expect status OK\n"
                        "expect value 40..45\n"
                        "get RFCI\n"
                        "expect value ch0.frequency 0x100000002\n"
                        "get PPSS\n"
                        "expect value states 2\n"
                        "expect value state0.field1 100\n"
                        "expect value state1.name State\n"
                        "get NOVL\n"
                        "expect value none\n"
                        "set SPPC 1\n"
                        "expect event PARTICIPANT_SUSPEND\n"
                        "expect no-event PARTICIPANT_RESUME\n"
                        "event verbosity 3\n"
                        "set PAT1 60\n"
                        "wait event RF_CONNECTION_STATUS_CHANGED 1000\n"
                        "expect trace Successfully Set thresholds\n"),
              "");
}

TEST_F(ActionHostTest, FailedExpectationNamesItsLine) {
    Open();
    const struct {
        const char* script;
        const char* failure;
    } cases[] = {
        {"get _TMP\n# two\nexpect value 41\n", "test.qh:3: expect value 41: expected 41, got 42"},
        {"get _TMP\nexpect status E_NEED_LARGER_BUFFER\n",
         "test.qh:2: expect status E_NEED_LARGER_BUFFER: expected QAVO_E_NEED_LARGER_BUFFER (1300), got "
         "QAVO_OK (0)"},
        {"set SPPC 0\nexpect event PARTICIPANT_SUSPEND\n", "received: QAVO_EVENT_PARTICIPANT_RESUME"},
        // Each event answers one expectation only.
        {"set SPPC 1\nexpect event PARTICIPANT_SUSPEND\nexpect event PARTICIPANT_SUSPEND\n", "test.qh:3:"},
        // An event from before the latest action does not count.
        {"set SPPC 1\nget _TMP\nexpect event PARTICIPANT_SUSPEND\n", "test.qh:3:"},
        {"set SPPC 1\nexpect no-event PARTICIPANT_SUSPEND\n", "test.qh:2:"},
        {"get _TMP\nexpect value ch0.frequency 1\n", "has no RF channels"},
        {"expect status OK\n", "no get, set or event came before it"},
        {"set PAT0 40\nwait event PARTICIPANT_RESUME 50\n",
         "no QAVO_EVENT_PARTICIPANT_RESUME (6) within 50 ms"},
        {"modem temp 40\n", "need the simulated platform"},
    };
    // The cases share one inbox. The PARTICIPANT_RESUME that "set SPPC 0" causes is never claimed,
    // yet the later wait for that event must still time out, because its window opens at its own
    // "set PAT0 40".
    for (const auto& c : cases) {
        const std::string failure = RunScript(c.script);
        EXPECT_NE(failure.find(c.failure), std::string::npos) << c.script << " -> '" << failure << "'";
    }
}

TEST_F(ActionHostTest, WaitsAndSleepsShowOnTheTimeline) {
    Open();
    // The script is meant to fail on its last line: SPPC 1 brings the suspend event but no resume,
    // so one wait succeeds and the other runs out its 20 ms.
    EXPECT_NE(RunScript("sleep 1\n"
                        "set SPPC 1\n"
                        "wait event PARTICIPANT_SUSPEND 1000\n"
                        "wait event PARTICIPANT_RESUME 20\n"),
              "");
    const std::string out = Output();
    EXPECT_NE(out.find("wait sleeping 1 ms"), std::string::npos) << out;
    EXPECT_NE(out.find("wait waiting up to 1000 ms for QAVO_EVENT_PARTICIPANT_SUSPEND (5)"),
              std::string::npos)
        << out;
    EXPECT_NE(out.find("ok   QAVO_EVENT_PARTICIPANT_SUSPEND (5) after"), std::string::npos) << out;
    EXPECT_NE(
        out.find("FAIL wait event PARTICIPANT_RESUME 20: no QAVO_EVENT_PARTICIPANT_RESUME (6) within 20 ms"),
        std::string::npos)
        << out;
}

// Ctrl-C ends a wait and a sleep at once, and both alike: neither passed nor failed, and no FAIL line.
TEST_F(ActionHostTest, CountsChecksAndStopsAWaitOrSleepOnCtrlCAlike) {
    Open();
    std::vector<Command> commands;
    ParseError error;
    ASSERT_TRUE(ParseScript("get _TMP\nexpect value 42\nexpect value 41\nwait event PARTICIPANT_RESUME "
                            "600000\nsleep 600000\n",
                            commands, error));
    // The commands are executed one at a time on a single interpreter, since RunScript would stop
    // at the first failure and its counts would be lost.
    Interpreter interpreter(m_Host, nullptr, m_Inbox, m_Timeline, "test.qh");
    std::string failure;
    EXPECT_TRUE(interpreter.Execute(commands[0], failure));
    EXPECT_TRUE(interpreter.Execute(commands[1], failure));
    EXPECT_FALSE(interpreter.Execute(commands[2], failure));
    for (const int line : {4, 5}) {
        RequestInterrupt(); // as Ctrl-C does: the ten-minute wait ends at once
        const bool waited = interpreter.Execute(commands[static_cast<size_t>(line - 1)], failure);
        // The request stays set until cleared; without this it could cut short waits in later
        // tests.
        ClearInterrupt();
        EXPECT_FALSE(waited);
        EXPECT_NE(failure.find("test.qh:" + std::to_string(line) + ": "), std::string::npos) << failure;
        EXPECT_NE(failure.find(": interrupted after "), std::string::npos) << failure;
    }
    // Only the two value checks count: 42 passes and 41 fails. The get adds to neither number, and
    // the two interrupted commands add nothing either, although Execute returned false for them.
    EXPECT_EQ(interpreter.Passed(), 1);
    EXPECT_EQ(interpreter.Failed(), 1);
    const std::string out = Output();
    EXPECT_NE(out.find("wait wait event PARTICIPANT_RESUME 600000: interrupted after"), std::string::npos)
        << out;
    EXPECT_NE(out.find("wait sleep 600000: interrupted after"), std::string::npos) << out;
    EXPECT_EQ(out.find("FAIL wait"), std::string::npos) << out;
    EXPECT_EQ(out.find("FAIL sleep"), std::string::npos) << out;
}

TEST_F(ActionHostTest, LongCommandsAreCutInMessages) {
    Open();
    const std::string failure = RunScript("get _TMP\nexpect trace " + std::string(5000, 'x') + "\n");
    EXPECT_NE(failure.find("test.qh:2: expect trace xxx"), std::string::npos) << failure.substr(0, 200);
    // The length given is that of the whole command: 13 characters of "expect trace " plus 5000 of
    // text. The message names this size while staying under 300 bytes itself.
    EXPECT_NE(failure.find("(5013 bytes)"), std::string::npos) << failure.substr(0, 300);
    EXPECT_LT(failure.size(), 300u);
}

// Runs the same fixture with JSON output, so Output() holds one JSON object per line.
class JsonTimelineTest : public ActionHostTest {
  protected:
    JsonTimelineTest() : ActionHostTest(OutputFormat::Json) {}
};

TEST_F(JsonTimelineTest, EveryLineIsAJsonObjectWithTimeAndKind) {
    Open(3);
    m_Host.Get("RFCI");
    m_Host.Set("SPPC", 1);
    m_Host.Close();
    const std::string out = Output();
    size_t lines = 0;
    bool sawEvent = false;
    bool sawTrace = false;
    for (size_t start = 0; start < out.size();) {
        const size_t end = out.find('\n', start);
        // The last record must end in a newline too. This also protects the step below, where end
        // + 1 would otherwise wrap to 0 and start the loop again.
        ASSERT_NE(end, std::string::npos);
        const nlohmann::json line = nlohmann::json::parse(out.substr(start, end - start));
        EXPECT_TRUE(line.contains("t"));
        // Must stop the test when it fails: line is const, and reading a missing key with [] on a
        // const JSON object is undefined.
        ASSERT_TRUE(line.contains("kind"));
        sawEvent = sawEvent || (line["kind"] == "event" && line["event"] == 5 &&
                                line["event_name"] == "QAVO_EVENT_PARTICIPANT_SUSPEND");
        sawTrace = sawTrace || (line["kind"] == "trace" && line["level"] == 3);
        if (line["kind"] == "reply" && line["opcode"] == "RFCI") {
            EXPECT_EQ(line["channels"][0]["frequency"], 0x0000000100000002ULL);
        }
        ++lines;
        start = end + 1;
    }
    EXPECT_GT(lines, 5u);
    EXPECT_TRUE(sawEvent);
    EXPECT_TRUE(sawTrace);
}

TEST_F(JsonTimelineTest, AFieldNamedKindNeverReplacesTheRecordsKind) {
    // Both extra fields clash with ones the timeline writes itself, and its own values must win.
    // The host is never opened here, so the output is this single record and can be parsed whole.
    m_Timeline.Emit("sim", "sim", "fault armed", nlohmann::json{{"kind", 7}, {"t", -1}});
    const nlohmann::json line = nlohmann::json::parse(Output());
    EXPECT_EQ(line["kind"], "sim");
    EXPECT_GE(line["t"].get<double>(), 0.0);
}

// Splits the output into lines and parses each one; text that is not valid JSON throws and so
// fails the test.
std::vector<nlohmann::json> Records(const std::string& out) {
    std::vector<nlohmann::json> records;
    for (size_t start = 0; start < out.size();) {
        const size_t end = out.find('\n', start);
        EXPECT_NE(end, std::string::npos);
        if (end == std::string::npos) {
            // ASSERT cannot be used in a function that returns a value, so the loop is left by
            // hand. Going on with npos would set start to 0 and repeat for ever.
            break;
        }
        records.push_back(nlohmann::json::parse(out.substr(start, end - start)));
        start = end + 1;
    }
    return records;
}

// Every wait and sleep that opens ends with a record of its outcome, a failed wait included.
TEST_F(JsonTimelineTest, EveryWaitHasAClosingRecord) {
    Open();
    EXPECT_NE(RunScript("sleep 1\nset SPPC 1\nwait event PARTICIPANT_SUSPEND 1000\n"
                        "wait event PARTICIPANT_RESUME 10\n"),
              "");
    const std::vector<nlohmann::json> records = Records(Output());
    const struct {
        const char* kind;
        int line;
        const char* state;
    } closings[] = {{"sleep", 1, "done"}, {"wait", 3, "arrived"}, {"wait", 4, "timed_out"}};
    for (const auto& closing : closings) {
        int opened = 0;
        int closed = 0;
        for (const nlohmann::json& r : records) {
            if (r["kind"] != closing.kind || r.value("line", 0) != closing.line) {
                continue;
            }
            opened += r["state"] == "waiting" ? 1 : 0;
            // A wait that closed with a different outcome, or without its waited time, leaves this
            // at 0; one that closed twice makes it 2.
            closed += r["state"] == closing.state && r.contains("waited_ms") ? 1 : 0;
        }
        EXPECT_EQ(opened, 1) << closing.kind << " at line " << closing.line;
        EXPECT_EQ(closed, 1) << closing.kind << " at line " << closing.line;
    }
}

// A field name means one thing in every record: the event is its number, a name is _name.
TEST_F(JsonTimelineTest, OneMeaningPerFieldName) {
    Open();
    // The last command fails on purpose, so that a failed check is among the records examined.
    EXPECT_EQ(RunScript("get _TMP\nset PAT0 45\nevent verbosity 3\nset SPPC 1\n"
                        "wait event PARTICIPANT_SUSPEND 1000\nexpect value none\n"),
              "test.qh:6: expect value none: the reply holds 4 bytes");
    // Closing first brings the records of the module's shutdown into the check as well.
    m_Host.Close();
    size_t events = 0;
    for (const nlohmann::json& r : Records(Output())) {
        if (r.contains("event")) {
            ++events;
            EXPECT_TRUE(r["event"].is_number_unsigned()) << r.dump();
            EXPECT_TRUE(r["event_name"].is_string()) << r.dump();
        }
        if (r.contains("passed")) {
            EXPECT_TRUE(r["passed"].is_boolean()) << r.dump();
        }
        if (r.contains("value")) {
            EXPECT_TRUE(r["value"].is_number()) << r.dump();
        }
    }
    // The checks above apply only where a field occurs, so this lower limit shows that they really
    // ran.
    EXPECT_GE(events, 5u) << "register, request, event and wait records all name an event";
}

} // namespace
} // namespace qavo::harness
