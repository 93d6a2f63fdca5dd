// The command language: what each line means, and that a bad line is refused with its number.
#include <gtest/gtest.h>

#include "mbnsim/mbnsim.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/script.h"
#include "tools/qavo-host/shell_completion.h"

namespace qavo::harness {
namespace {

// Feeds single lines and whole scripts to the command parser and checks either the fields of the
// resulting Command or the line number and text of the refusal. Parse serves the lines that must
// be accepted: it hands ParseCommand the line number 7, reports any error as a test failure, and
// falls back to a default Command so that the caller's field checks still run instead of throwing
// on an empty optional. Tests of refusals call ParseCommand or ParseScript directly, with numbers
// of their own. The spelling, completion and quoting helpers are checked by themselves, and no
// test leaves state behind for another.
Command Parse(const std::string& line) {
    std::optional<ParseError> error;
    std::optional<Command> command = ParseCommand(line, 7, error);
    EXPECT_FALSE(error.has_value()) << line << ": " << (error ? error->message : "");
    EXPECT_TRUE(command.has_value()) << line;
    return command.value_or(Command{});
}

TEST(ScriptTest, RequestsAndEvents) {
    // The kept text has lost the blanks at both ends and the comment, while the line number is the
    // 7 that Parse passes in.
    Command c = Parse("  get RFCI size 100 type 3   # comment");
    EXPECT_EQ(c.verb, Command::Verb::Get);
    EXPECT_EQ(c.opcode, "RFCI");
    EXPECT_EQ(c.getOptions.size, 100u);
    EXPECT_EQ(c.getOptions.type, 3u);
    EXPECT_EQ(c.text, "get RFCI size 100 type 3");
    EXPECT_EQ(c.line, 7);

    // A size that was not given stays unset instead of becoming 0, so the two cases can be told
    // apart.
    c = Parse("set PAT0 -5");
    EXPECT_EQ(c.verb, Command::Verb::Set);
    EXPECT_EQ(c.value, -5);
    EXPECT_FALSE(c.size.has_value());

    // An event may be given by a short word of the command language or by its constant's name
    // without the prefix; both end up as the number.
    c = Parse("event verbosity 4");
    EXPECT_EQ(c.event, 34u);
    EXPECT_EQ(c.data, 4u);

    c = Parse("event RF_PROFILE_CHANGED");
    EXPECT_EQ(c.event, 32u);
    EXPECT_FALSE(c.data.has_value());
}

TEST(ScriptTest, ModemCommands) {
    Command c = Parse("modem add --no-service {5D1A9C3E-7B2F-4E61-A0C4-93B8F2D6E157}");
    EXPECT_EQ(c.verb, Command::Verb::ModemAdd);
    EXPECT_FALSE(c.vendorService);
    EXPECT_EQ(c.modemId, "{5D1A9C3E-7B2F-4E61-A0C4-93B8F2D6E157}");

    // Temperatures are kept as whole tenths of a degree, so 45.5 becomes 455 and -3 becomes -30.
    EXPECT_EQ(Parse("modem temp 45.5").tenths, 455);
    EXPECT_EQ(Parse("modem temp -3").tenths, -30);

    c = Parse("modem model on load 70 tau 5000");
    EXPECT_TRUE(c.model.enabled);
    EXPECT_DOUBLE_EQ(c.model.loadC, 70);
    EXPECT_EQ(c.model.timeConstantMs, 5000u);
    EXPECT_FALSE(Parse("modem model off").model.enabled);

    // The word hw sets the hardware flag, and the last word is the switch position; the two are
    // stored apart.
    c = Parse("modem radio hw off");
    EXPECT_TRUE(c.hardware);
    EXPECT_FALSE(c.on);

    // The fields of a channel are joined by colons and the later ones may be left out: the second
    // channel here is a frequency alone.
    c = Parse("modem notify rf 1842500:20000:3:1300:1 2140000");
    ASSERT_EQ(c.channels.size(), 2u);
    EXPECT_EQ(c.channels[1].frequency, 2140000u);

    // After the event id each pair of hex digits is one byte, so four pairs give four bytes. The
    // table of bad lines below has the single digit 0 refused as an odd number.
    c = Parse("modem notify raw 0x2000010 01 00 00 00");
    EXPECT_EQ(c.eventId, 0x2000010u);
    EXPECT_EQ(c.bytes.size(), 4u);

    // The result is a signed 32-bit number, so it is cast before it is compared with the unsigned
    // form of E_FAIL.
    c = Parse("modem fault query fail E_FAIL nth 2 count 1");
    EXPECT_EQ(c.fault.op, MBNSIM_OP_QUERY);
    EXPECT_EQ(c.fault.kind, MBNSIM_FAULT_FAIL_STATUS);
    EXPECT_EQ(static_cast<uint32_t>(c.fault.result), 0x80004005u);
    EXPECT_EQ(c.fault.nth, 2u);
    EXPECT_EQ(c.fault.count, 1u);

    c = Parse("modem fault set short-echo 48");
    EXPECT_EQ(c.fault.kind, MBNSIM_FAULT_SHORT_ECHO);
    EXPECT_EQ(c.fault.echoLength, 48u);
    // An HRESULT may also be written in hex. With its top bit set it must come out as the negative
    // number of the same bits.
    EXPECT_EQ(Parse("modem fault session-open refuse 0x80070005").fault.result,
              static_cast<int32_t>(0x80070005u));
    EXPECT_EQ(Parse("modem fault clear").verb, Command::Verb::ModemFaultClear);
}

TEST(ScriptTest, ModemCommandsNameTheirModem) {
    // An empty modemRef means that the line named no modem.
    EXPECT_EQ(Parse("modem temp 40").modemRef, "");
    // The word after 'modem' is taken as a reference here and the command follows it. The
    // reference stays text, so a number and a braced GUID share one field.
    Command c = Parse("modem 2 temp 40");
    EXPECT_EQ(c.verb, Command::Verb::ModemTemp);
    EXPECT_EQ(c.modemRef, "2");
    EXPECT_EQ(c.tenths, 400);
    c = Parse("modem {5D1A9C3E-7B2F-4E61-A0C4-93B8F2D6E157} fault query never");
    EXPECT_EQ(c.verb, Command::Verb::ModemFault);
    EXPECT_EQ(c.modemRef, "{5D1A9C3E-7B2F-4E61-A0C4-93B8F2D6E157}");
    EXPECT_EQ(Parse("modem 3 remove").modemRef, "3");
    // The id after 'add' is the new modem's, not a choice among those plugged in.
    c = Parse("modem add {5D1A9C3E-7B2F-4E61-A0C4-93B8F2D6E157}");
    EXPECT_EQ(c.modemRef, "");
    EXPECT_EQ(c.modemId, "{5D1A9C3E-7B2F-4E61-A0C4-93B8F2D6E157}");
}

TEST(ScriptTest, WaitsAndExpectations) {
    // The full constant name is accepted as well as the short one, and a wait without a time gets
    // 5000 ms.
    Command c = Parse("wait event QAVO_EVENT_PARTICIPANT_SUSPEND");
    EXPECT_EQ(c.event, 5u);
    EXPECT_EQ(c.ms, 5000u);
    EXPECT_EQ(Parse("wait event 16 12000").ms, 12000u);

    // Status names are found in any letter case; this one is 1300.
    c = Parse("expect status e_need_larger_buffer");
    EXPECT_EQ(c.status, 1300);

    // Both ends of a range belong to it: 40 and 50 match, 51 does not. With a single word that is
    // a number or range, the path stays empty.
    c = Parse("expect value 40..50");
    EXPECT_TRUE(c.path.empty());
    EXPECT_TRUE(c.number.Matches(40));
    EXPECT_TRUE(c.number.Matches(50));
    EXPECT_FALSE(c.number.Matches(51));

    // The number needs more than 32 bits. Cut to 32 bits it would be 2, and the match would fail.
    c = Parse("expect value ch0.frequency 0x100000002");
    EXPECT_EQ(c.path, "ch0.frequency");
    EXPECT_TRUE(c.number.Matches(0x100000002LL));

    EXPECT_EQ(Parse("expect value state1.control 1").path, "state1.control");
    // An expected value that is not a number is kept as text, whatever the field is called.
    EXPECT_EQ(Parse("expect value state1.field7 State").expectedText, "State");
    c = Parse("expect value state1.name State");
    EXPECT_EQ(c.expectedText, "State");
    // A lone word that is not a number is taken as the path, with nothing to compare it with.
    EXPECT_EQ(Parse("expect value none").path, "none");

    // Data of 0 is a real expectation, unlike data that was left out.
    c = Parse("expect event RF_CONNECTION_STATUS_CHANGED data 0");
    EXPECT_EQ(c.event, 33u);
    EXPECT_EQ(c.data, 0u);
    EXPECT_EQ(Parse("expect no-event 6").verb, Command::Verb::ExpectNoEvent);
    // Everything after 'trace' is one text, its inner spaces included.
    EXPECT_EQ(Parse("expect trace Timer Already Started").expectedText, "Timer Already Started");
}

TEST(ScriptTest, BadLinesAreRefusedWithAReason) {
    // Each reason is only a part of the expected message, so the wording around it may change.
    // Some lines sit right at a limit: 4294967296 is 2 to the power of 32, one more than 32 bits
    // can hold, and 9..1 is a range whose ends are the wrong way round.
    const struct {
        const char* line;
        const char* reason;
    } cases[] = {
        {"frobnicate", "unknown command 'frobnicate'"},
        {"get TMP", "not four characters"},
        {"get _TMP size", "missing size"},
        {"set PAT0", "missing value"},
        {"set PAT0 4294967296", "not a valid 32-bit value"},
        {"set PAT0 45 extra", "unexpected 'extra'"},
        {"event NOT_AN_EVENT", "unknown event"},
        {"modem add {not-a-guid}", "not a braced GUID"},
        {"modem temp hot", "not a temperature"},
        {"modem radio sw maybe", "expected 'on' or 'off'"},
        {"modem notify rf", "one to three channels"},
        {"modem notify rf 1 2 3 4", "one to three channels"},
        {"modem notify raw 5 0", "odd number"},
        {"modem fault teleport refuse E_FAIL", "unknown operation 'teleport'"},
        {"modem fault query explode", "unknown fault kind"},
        {"modem fault query refuse E_NOPE", "unknown HRESULT"},
        {"wait 100", "wait event NAME"},
        {"expect status NOT_A_STATUS", "unknown status"},
        {"expect value 9..1", "is empty"},
        {"expect trace", "missing text"},
        {"expect weather", "unknown expectation"},
        {"modem 2 add", "after 'add'"},
        {"modem 2 fault clear", "every modem"},
        {"modem 0 temp 40", "unknown modem command '0'"},
        // A word one or two edits from a known one is named; a swap of two letters is one edit.
        {"gte _TMP", "unknown command 'gte'; did you mean 'get'?"},
        {"wiat event PARTICIPANT_SUSPEND", "did you mean 'wait'?"},
        {"expect stauts OK", "did you mean 'status'?"},
        {"modem tmep 40", "did you mean 'temp'?"},
        {"wait event PARTICIPANT_SUSPNED", "did you mean 'PARTICIPANT_SUSPEND'?"},
        {"get _tm", "not four characters (_TMP, PPPS, RFCI, PPSS)"},
        {"set pat", "not four characters (PAT0, PAT1, SPPC)"},
    };
    for (const auto& c : cases) {
        // Declared anew for each case, so a message from the line before cannot satisfy the
        // checks.
        std::optional<ParseError> error;
        EXPECT_FALSE(ParseCommand(c.line, 3, error).has_value()) << c.line;
        // Must stop the test on failure, because the next lines dereference the error.
        ASSERT_TRUE(error.has_value()) << c.line;
        EXPECT_EQ(error->line, 3);
        EXPECT_NE(error->message.find(c.reason), std::string::npos) << c.line << " -> " << error->message;
    }
}

TEST(ScriptTest, OpcodesAreTheModulesInAnyLetterCase) {
    // A known opcode is stored in the module's own spelling, however it was typed.
    EXPECT_EQ(Parse("get _tmp").opcode, "_TMP");
    EXPECT_EQ(Parse("get rfci").opcode, "RFCI");
    EXPECT_EQ(Parse("set sppc 1").opcode, "SPPC");
    // Four other characters go to the module as written: a script checks that it refuses them.
    EXPECT_EQ(Parse("set abcd 1").opcode, "abcd");
}

TEST(ScriptTest, SuggestionsCountASwapAsOneEdit) {
    // Exchanging L and P counts once; as two replaced letters it would be 2.
    EXPECT_EQ(EditDistance("HEPL", "HELP"), 1u);
    EXPECT_EQ(EditDistance("RNU", "RUN"), 1u);
    EXPECT_EQ(EditDistance("SHELL", "SHELL"), 0u);
    EXPECT_EQ(EditDistance("", "GET"), 3u);
    const std::vector<std::string> subcommands = {"demo", "run", "shell", "get", "set", "help"};
    // Getting from 'hepl' to 'shell' takes an added s and a p turned into l, against one swap for
    // 'help'.
    EXPECT_EQ(Nearest("hepl", subcommands), "help") << "not 'shell', two edits away";
    // Letter case is ignored in the comparison, but the answer is spelled as in the list.
    EXPECT_EQ(Nearest("RUN", subcommands), "run");
    // No word close enough gives an empty string, which callers must read as no suggestion.
    EXPECT_EQ(Nearest("xyzzy", subcommands), "");
    EXPECT_EQ(Nearest("x", subcommands), "") << "a word of one letter is near everything short";
}

TEST(ScriptTest, TabCompletesWhatCanStandThere) {
    // The text before the word decides which words may stand there, and the word itself is the
    // part typed so far, matched in any letter case. Whole vectors are compared, so the order of
    // the offers counts too. A modem reference is stepped over: after 'modem 2 ' the modem
    // commands are offered. Free text, as after 'echo', offers nothing.
    const struct {
        const char* before;
        const char* word;
        std::vector<std::string> expected;
    } cases[] = {
        {"", "ex", {"expect", "exit"}},
        {"", "mo", {"modem"}},
        {"get ", "rf", {"RFCI"}},
        {"get ", "", {"_TMP", "PPPS", "RFCI", "PPSS"}},
        {"set ", "pa", {"PAT0", "PAT1"}},
        {"wait ", "", {"event"}},
        {"wait event ", "participant_su", {"PARTICIPANT_SUSPEND"}},
        {"expect no-event ", "RF_PROF", {"RF_PROFILE_CHANGED"}},
        {"expect status ", "E_NEED_L", {"E_NEED_LARGER_BUFFER"}},
        {"event ", "verb", {"verbosity"}},
        {"modem ", "no", {"notify"}},
        {"modem 2 ", "te", {"temp"}},
        {"modem notify ", "", {"thermal", "rf", "raw"}},
        {"modem radio ", "h", {"hw"}},
        {"modem radio hw ", "o", {"on", "off"}},
        {"modem fault ", "radio-", {"radio-set", "radio-get"}},
        {"modem fault query ", "n", {"never"}},
        {"modem fault query fail ", "E_F", {"E_FAIL"}},
        {"echo ", "", {}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(Completions(c.before, c.word), c.expected) << "'" << c.before << "' + '" << c.word << "'";
    }
}

TEST(ScriptTest, ScriptStopsAtTheFirstBadLineAndNamesIt) {
    std::vector<Command> commands;
    ParseError error;
    // Comments and blank lines yield no command but still count as lines: the header is 1, the
    // blank 2, get 3 and expect 4. The carriage return before a line end must not become part of
    // the opcode.
    ASSERT_TRUE(ParseScript("# header\n\nget _TMP\r\nexpect value 42\n", commands, error));
    ASSERT_EQ(commands.size(), 2u);
    EXPECT_EQ(commands[1].line, 4);

    EXPECT_FALSE(ParseScript("get _TMP\nget PPPS\nbogus line\nget RFCI\n", commands, error));
    EXPECT_EQ(error.line, 3);
}

TEST(ScriptTest, AByteOrderMarkIsSkipped) {
    std::vector<Command> commands;
    ParseError error;
    // A hex escape takes in every hex digit that follows it. It ends here because g is not one; a
    // command beginning with a to f would need the literal split in two.
    ASSERT_TRUE(ParseScript("\xEF\xBB\xBFget _TMP\n", commands, error)) << error.message;
    ASSERT_EQ(commands.size(), 1u);
    EXPECT_EQ(commands[0].opcode, "_TMP");
    // Only at the very start: inside a line it is just a bad byte.
    EXPECT_FALSE(ParseScript("get _TMP\n\xEF\xBB\xBFget _TMP\n", commands, error));
    EXPECT_EQ(error.line, 2);
}

TEST(ScriptTest, MessagesShowTokensShortAndEscaped) {
    // A binary file or one huge token: the message stays one short printable line.
    const std::string huge(50u << 20, 'A');
    std::optional<ParseError> error;
    EXPECT_FALSE(ParseCommand(huge, 1, error).has_value());
    ASSERT_TRUE(error.has_value());
    // The excerpt keeps a failure from printing the whole 50 MB token.
    EXPECT_LT(error->message.size(), 200u) << error->message.substr(0, 200);
    // The message gives the token's full length, 50 times 1048576, even though it shows only a
    // piece.
    EXPECT_NE(error->message.find("(52428800 bytes)"), std::string::npos) << error->message;

    // Holds the escape sequence that clears a terminal, so printing it raw would act on the screen
    // of whoever reads the message.
    EXPECT_FALSE(ParseCommand("get \x01\x1b[2J\x7f\xff!", 1, error).has_value());
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->message.find("'\\x01\\x1B[2J\\x7F\\xFF!'"), std::string::npos) << error->message;
    // Bytes from 0x80 up fail this check whether char is signed or not: they are either negative
    // or above 0x7f.
    for (const char ch : error->message) {
        EXPECT_TRUE(ch >= 0x20 && ch < 0x7f) << static_cast<int>(ch);
    }
    EXPECT_EQ(Quoted("ok"), "'ok'");
    // The backslash is escaped too, so that typed text looking like an escape cannot be confused
    // with an escaped byte.
    EXPECT_EQ(Shown("a\\b"), "a\\x5Cb");
}

} // namespace
} // namespace qavo::harness
