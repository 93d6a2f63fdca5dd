/*
 * Turns one line of harness text into a Command, or a whole script into a list of them, without
 * running anything. ParseCommand cuts the comment, splits the rest into Tokens and picks a rule by
 * the first word; ParseModem, ParseExpect and the other rules take further words in order and fill
 * the Command fields belonging to their verb. A rule that cannot go on throws Reject, which
 * ParseCommand turns into a ParseError with the line number. ParseScript repeats this line by line
 * and stops at the first error. The word lists serve the "did you mean" hints here and are also
 * open to callers.
 */
#include "tools/qavo-host/script.h"

#include <cmath>
#include <cstdlib>
#include <sstream>

#include "mbnsim/mbnsim.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/rf_notification.h"

namespace qavo::harness {

namespace {

// Used when "wait event NAME" gives no time. The help text spells the figure out by hand, so a
// change here needs the same change in CommandHelp.
constexpr uint32_t kDefaultWaitMs = 5000;

struct Named {
    const char* name;
    int value;
};

// Both Lookup in ParseFault and FaultOperationWords read this table, so an added row is parsed,
// listed in the error message and offered as a word at once. Only the OP list in CommandHelp has
// to be extended by hand.
constexpr Named kFaultOps[] = {
    {"session-open", MBNSIM_OP_SESSION_OPEN},
    {"session-close", MBNSIM_OP_SESSION_CLOSE},
    {"session-state", MBNSIM_OP_SESSION_STATE},
    {"query", MBNSIM_OP_QUERY},
    {"set", MBNSIM_OP_SET},
    {"radio-set", MBNSIM_OP_RADIO_SET},
    {"radio-get", MBNSIM_OP_RADIO_GET},
    {"enum", MBNSIM_OP_ENUM_INTERFACES},
    {"ds-context", MBNSIM_OP_DS_CONTEXT},
    {"ds-lookup", MBNSIM_OP_DS_LOOKUP},
    {"advise", MBNSIM_OP_ADVISE},
    {"get-interface", MBNSIM_OP_GET_INTERFACE},
};

// The failure codes have the top bit set and do not fit a signed int as written, and brace
// initialisation refuses such a narrowing, hence the casts. Codes without a row here can still be
// given as numbers, see Hresult.
constexpr Named kHresults[] = {
    {"S_OK", 0},
    {"E_FAIL", static_cast<int>(0x80004005u)},
    {"E_INVALIDARG", static_cast<int>(0x80070057u)},
    {"E_OUTOFMEMORY", static_cast<int>(0x8007000Eu)},
    {"E_UNEXPECTED", static_cast<int>(0x8000FFFFu)},
    {"E_PENDING", static_cast<int>(0x8000000Au)},
    {"E_NOINTERFACE", static_cast<int>(0x80004002u)},
    {"REMOVED", MBNSIM_E_REMOVED},
    {"NOT_FOUND", MBNSIM_E_NOT_FOUND},
    {"NOT_SUPPORTED", MBNSIM_E_NOT_SUPPORTED},
    {"NO_SESSION", MBNSIM_E_NO_SESSION},
    {"TIMEOUT", static_cast<int>(0x800705B4u)}, // HRESULT_FROM_WIN32(ERROR_TIMEOUT)
};

// Thrown inside the parser only, caught by ParseCommand: keeps each rule a straight line.
struct Reject {
    // Holds no line number, because the rules do not know it; ParseCommand adds it when it builds
    // the ParseError.
    std::string message;
};

// A forward-only cursor over the words of one line. A word is consumed by Take, TakeIf or Rest and
// cannot be put back, so a rule that must look before it decides uses Peek or TakeIf.
class Tokens {
  public:
    explicit Tokens(const std::string& line) {
        std::istringstream in(line);
        std::string token;
        // Extraction skips runs of spaces and tabs, so no token is empty and the original spacing
        // is not kept.
        while (in >> token) {
            m_Tokens.push_back(token);
        }
    }
    bool Done() const { return m_Next >= m_Tokens.size(); }
    // Returns a reference, so the end of the line needs a string that outlives the call; the
    // static empty one serves. Callers can compare the result without asking Done first.
    const std::string& Peek() const {
        static const std::string kNone;
        return Done() ? kNone : m_Tokens[m_Next];
    }
    // `what` completes the message "missing ...", so it is worded for the person typing the
    // command, sometimes with the list of accepted words.
    std::string Take(const char* what) {
        if (Done()) {
            throw Reject{std::string("missing ") + what};
        }
        return m_Tokens[m_Next++];
    }
    // Compares the whole word, case included, and leaves the cursor where it was on a mismatch.
    // That lets rules try one optional keyword after another.
    bool TakeIf(const char* word) {
        if (!Done() && m_Tokens[m_Next] == word) {
            ++m_Next;
            return true;
        }
        return false;
    }
    // Joins what is left with single spaces and moves to the end, so a following End passes. "echo
    // a    b" therefore yields "a b", and text for 'expect trace' is looked for with single spaces
    // too.
    std::string Rest() {
        std::string rest;
        for (; m_Next < m_Tokens.size(); ++m_Next) {
            rest += (rest.empty() ? "" : " ") + m_Tokens[m_Next];
        }
        return rest;
    }
    // Besides closing a rule, this is the else branch of the option loops: there a word is known
    // to be left, so the call throws and the loop cannot spin on a word it does not recognise.
    void End() const {
        if (!Done()) {
            throw Reject{"unexpected " + Quoted(m_Tokens[m_Next])};
        }
    }

  private:
    std::vector<std::string> m_Tokens;
    size_t m_Next = 0;
};

// Both bounds are inclusive. A malformed number and one out of range give the same message, so
// `what` should name the kind of value expected.
int64_t Integer(const std::string& text, const char* what, int64_t low, int64_t high) {
    int64_t value = 0;
    if (!ParseInteger(text, value) || value < low || value > high) {
        throw Reject{Quoted(text) + " is not a valid " + what};
    }
    return value;
}

uint32_t U32(const std::string& text, const char* what) {
    // The range check comes first, which makes the cast lossless; "-1" is rejected here and does
    // not wrap to 4294967295.
    return static_cast<uint32_t>(Integer(text, what, 0, UINT32_MAX));
}

double Celsius(const std::string& text) {
    char* end = nullptr;
    const double value = std::strtod(text.c_str(), &end);
    // strtod stops at the first character it cannot use, so anything left over, as in "50C", fails
    // the *end test. An empty text would pass that test and needs its own. NaN compares false with
    // both limits, so only isfinite keeps it out.
    if (text.empty() || end == nullptr || *end != '\0' || !std::isfinite(value) || value < -273 ||
        value > 1000) {
        throw Reject{Quoted(text) + " is not a temperature in degrees Celsius"};
    }
    return value;
}

int32_t Tenths(double celsius) {
    // Rounds to the nearest tenth where a plain cast would cut off: 50.06 becomes 501, 50.04
    // becomes 500. Celsius limits its result to -273 to 1000, so the tenths stay within -2730 to
    // 10000 and fit the type.
    return static_cast<int32_t>(std::lround(celsius * 10.0));
}

// Matches the exact name, case included. The list of names is put together only on a miss, so the
// message follows the table without further care.
int Lookup(const Named* table, size_t count, const std::string& text, const char* what) {
    for (size_t i = 0; i < count; ++i) {
        if (text == table[i].name) {
            return table[i].value;
        }
    }
    std::string names;
    for (size_t i = 0; i < count; ++i) {
        names += std::string(i == 0 ? "" : ", ") + table[i].name;
    }
    throw Reject{"unknown " + std::string(what) + " " + Quoted(text) + " (one of: " + names + ")"};
}

int32_t Hresult(const std::string& text) {
    int64_t value = 0;
    // Takes both spellings of a 32-bit code: 0x80004005 reads as 2147500037 and becomes
    // -2147467259, and that negative number typed directly gives the same result. A number outside
    // 32 bits falls through to Lookup and is refused there as an unknown name.
    if (ParseInteger(text, value) && value >= INT32_MIN && value <= UINT32_MAX) {
        return static_cast<int32_t>(static_cast<uint32_t>(value));
    }
    return Lookup(kHresults, std::size(kHresults), text, "HRESULT");
}

// "; did you mean 'X'?" when one of `candidates` is near `word`, else "".
std::string Suggestion(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string nearest = Nearest(word, candidates);
    return nearest.empty() ? std::string() : "; did you mean '" + nearest + "'?";
}

uint32_t Event(const std::string& text) {
    uint32_t event = 0;
    if (!ParseEvent(text, event)) {
        throw Reject{"unknown event " + Quoted(text) + Suggestion(text, EventShortNames())};
    }
    return event;
}

// The module's opcodes in any letter case are those opcodes; another four characters go to the module
// as they are, which is how a script checks that the module refuses them.
std::string Opcode(const std::string& text, bool set) {
    const std::string known = KnownOpcode(text);
    if (!known.empty()) {
        return known;
    }
    // Counts bytes, and runs only after the known opcodes were tried. `set` merely chooses which
    // opcodes the message lists; it does not stop a get opcode from being used with set.
    if (text.size() != 4) {
        throw Reject{"opcode " + Quoted(text) + " is not four characters (" + KnownOpcodes(set) + ")"};
    }
    return text;
}

// "40..50" gives low 40 and high 50; "7" gives 7 for both, so NumberMatch::Matches needs no
// separate case for a single value. Negative bounds work as well, as in "-5..-1".
NumberMatch Number(const std::string& text) {
    const size_t dots = text.find("..");
    NumberMatch match;
    if (dots == std::string::npos) {
        match.low = match.high = Integer(text, "number", INT64_MIN, INT64_MAX);
        return match;
    }
    match.low = Integer(text.substr(0, dots), "number", INT64_MIN, INT64_MAX);
    match.high = Integer(text.substr(dots + 2), "number", INT64_MIN, INT64_MAX);
    if (match.low > match.high) {
        throw Reject{"range " + Quoted(text) + " is empty"};
    }
    return match;
}

void ParseGet(Tokens& t, Command& c) {
    c.verb = Command::Verb::Get;
    c.opcode = Opcode(t.Take("opcode"), false);
    // Options may come in any order, and a repeated one overwrites the earlier value. Those left
    // out keep the defaults of GetOptions.
    while (!t.Done()) {
        if (t.TakeIf("type")) {
            c.getOptions.type = U32(t.Take("type value"), "data type");
        } else if (t.TakeIf("size")) {
            c.getOptions.size = static_cast<uint32_t>(Integer(t.Take("size"), "buffer size", 0, 1 << 20));
        } else {
            t.End();
        }
    }
}

void ParseSet(Tokens& t, Command& c) {
    c.verb = Command::Verb::Set;
    c.opcode = Opcode(t.Take("opcode"), true);
    // The range spans signed and unsigned 32-bit notation, so -1 and 4294967295 are both accepted.
    // They stay different numbers in the 64-bit field; nothing is folded here.
    c.value = Integer(t.Take("value"), "32-bit value", INT32_MIN, UINT32_MAX);
    // Unlike in ParseGet, this is a single optional pair at the end. Without it c.size stays
    // empty, which differs from an explicit size of 0.
    if (t.TakeIf("size")) {
        c.size = static_cast<uint32_t>(Integer(t.Take("size"), "buffer size", 0, 1 << 20));
    }
    t.End();
}

void ParseEventCommand(Tokens& t, Command& c) {
    c.verb = Command::Verb::Event;
    // "verbosity" is tried before event names and must be followed by a level. For other events
    // the data is optional, and leaving it out keeps c.data empty, which is distinct from sending
    // 0.
    if (t.TakeIf("verbosity")) {
        c.event = kEventLogVerbosityChanged;
        c.data = U32(t.Take("verbosity level"), "verbosity level");
    } else {
        c.event = Event(t.Take("event name"));
        if (!t.Done()) {
            c.data = U32(t.Take("event data"), "32-bit event data");
        }
    }
    t.End();
}

void ParseFault(Tokens& t, Command& c) {
    // Has to be tested before the operation is looked up, since "clear" is not in kFaultOps and
    // would be rejected as an unknown operation.
    if (t.TakeIf("clear")) {
        c.verb = Command::Verb::ModemFaultClear;
        t.End();
        return;
    }
    c.verb = Command::Verb::ModemFault;
    FaultSpec& f = c.fault;
    f.op = Lookup(kFaultOps, std::size(kFaultOps), t.Take("operation"), "operation");
    const std::string kind =
        t.Take("fault kind (refuse, fail, never, late, malformed, short-echo, corrupt-echo)");
    // Each kind consumes its own arguments and sets only its own fields; the rest of the FaultSpec
    // stays 0. A new kind needs a branch here and its word in both messages and in CommandHelp.
    if (kind == "refuse") {
        f.kind = MBNSIM_FAULT_REFUSE;
        f.result = Hresult(t.Take("HRESULT"));
    } else if (kind == "fail") {
        f.kind = MBNSIM_FAULT_FAIL_STATUS;
        f.result = Hresult(t.Take("HRESULT"));
    } else if (kind == "never") {
        f.kind = MBNSIM_FAULT_NEVER_COMPLETE;
    } else if (kind == "late") {
        f.kind = MBNSIM_FAULT_LATE;
        f.delayMs = U32(t.Take("delay in ms"), "delay in ms");
    } else if (kind == "malformed") {
        f.kind = MBNSIM_FAULT_MALFORMED;
        const std::string shape = t.Take("array shape (null, no-bounds, two-dim, ui4, lbound N)");
        if (shape == "null") {
            f.arrayKind = MBNSIM_ARRAY_NULL;
        } else if (shape == "no-bounds") {
            f.arrayKind = MBNSIM_ARRAY_NO_BOUNDS;
        } else if (shape == "two-dim") {
            f.arrayKind = MBNSIM_ARRAY_TWO_DIM;
        } else if (shape == "ui4") {
            f.arrayKind = MBNSIM_ARRAY_VECTOR;
            f.arrayVartype = 19;
        } else if (shape == "lbound") {
            f.arrayKind = MBNSIM_ARRAY_VECTOR;
            // The bound is signed, so "lbound -1" is valid. This shape sets no arrayVartype, which
            // stays 0, unlike "ui4" above.
            f.arrayLowerBound =
                static_cast<int32_t>(Integer(t.Take("lower bound"), "lower bound", INT32_MIN, INT32_MAX));
        } else {
            throw Reject{"unknown array shape " + Quoted(shape) +
                         " (null, no-bounds, two-dim, ui4, lbound N)"};
        }
    } else if (kind == "short-echo") {
        f.kind = MBNSIM_FAULT_SHORT_ECHO;
        f.echoLength = U32(t.Take("echo length"), "echo length");
    } else if (kind == "corrupt-echo") {
        f.kind = MBNSIM_FAULT_CORRUPT_ECHO;
        f.corruptIndex = U32(t.Take("byte index"), "byte index");
    } else {
        throw Reject{"unknown fault kind " + Quoted(kind) +
                     " (refuse, fail, never, late, malformed, short-echo, corrupt-echo)"};
    }
    // Reached only when the kind has all its arguments, so "nth" and "count" must come last, in
    // either order. When omitted they stay 0.
    while (!t.Done()) {
        if (t.TakeIf("nth")) {
            f.nth = U32(t.Take("call number"), "call number");
        } else if (t.TakeIf("count")) {
            f.count = U32(t.Take("call count"), "call count");
        } else {
            t.End();
        }
    }
}

void ParseModel(Tokens& t, Command& c) {
    c.verb = Command::Verb::ModemModel;
    if (t.TakeIf("off")) {
        // The other model fields keep their defaults here. For "on" the flag needs no assignment,
        // because ThermalModelSpec starts out enabled.
        c.model.enabled = false;
        t.End();
        return;
    }
    if (!t.TakeIf("on")) {
        throw Reject{"expected 'on' or 'off' after 'modem model'"};
    }
    while (!t.Done()) {
        if (t.TakeIf("load")) {
            c.model.loadC = Celsius(t.Take("load temperature"));
        } else if (t.TakeIf("ambient")) {
            c.model.ambientC = Celsius(t.Take("ambient temperature"));
        } else if (t.TakeIf("tau")) {
            // The lower bound is 1, so a time constant of zero never gets into a Command.
            c.model.timeConstantMs = static_cast<uint32_t>(
                Integer(t.Take("time constant in ms"), "time constant in ms", 1, UINT32_MAX));
        } else if (t.TakeIf("tick")) {
            c.model.tickMs = U32(t.Take("tick in ms"), "tick in ms");
        } else {
            t.End();
        }
    }
}

void ParseNotify(Tokens& t, Command& c) {
    const std::string what = t.Take("notification (thermal, rf, raw)");
    if (what == "thermal") {
        c.verb = Command::Verb::ModemNotifyThermal;
    } else if (what == "rf") {
        c.verb = Command::Verb::ModemNotifyRf;
        while (!t.Done()) {
            RfChannel channel;
            std::string error;
            if (!ParseRfChannel(t.Take("channel"), channel, error)) {
                throw Reject{error};
            }
            c.channels.push_back(channel);
        }
        // Checked after the loop, so a malformed channel is reported before a wrong number of
        // them: four channels with a typo in the last give the message about the typo.
        if (c.channels.empty() || c.channels.size() > kRfChannelCount) {
            throw Reject{"'modem notify rf' takes one to three channels FREQ[:SPREAD[:V1[:V2[:STATUS]]]]"};
        }
    } else if (what == "raw") {
        c.verb = Command::Verb::ModemNotifyRaw;
        c.eventId = U32(t.Take("event id"), "event id");
        std::string error;
        // Rest gathers the remaining words, so a payload may be written as "0100AB" or "01 00 AB".
        if (!ParseHexBytes(t.Rest(), c.bytes, error)) {
            throw Reject{"payload: " + error};
        }
    } else {
        throw Reject{"unknown notification " + Quoted(what) + " (thermal, rf, raw)"};
    }
    t.End();
}

// Tells a modem reference from a command word: "2" and "{...}" are references, "temp" is not, and
// neither are 0 and negative numbers. Peek yields an empty token at the end of the line, so
// front() must stay behind the empty test.
bool IsModemRef(const std::string& token) {
    int64_t number = 0;
    return (ParseInteger(token, number) && number > 0) || (!token.empty() && token.front() == '{');
}

void ParseModem(Tokens& t, Command& c) {
    // "modem 2 temp 50" or "modem {GUID} temp 50" picks one of several modems.
    if (IsModemRef(t.Peek())) {
        c.modemRef = t.Take("modem");
    }
    const std::string what = t.Take("modem command (add, remove, temp, model, radio, notify, fault)");
    // A reference in front is refused for the two commands that do not act on an existing single
    // modem. The second test peeks, because ParseFault still has to consume "clear" itself.
    if (what == "add" && !c.modemRef.empty()) {
        throw Reject{"'modem add' takes the new modem's id after 'add'"};
    }
    if (what == "fault" && t.Peek() == "clear" && !c.modemRef.empty()) {
        throw Reject{"'modem fault clear' disarms the faults of every modem; it takes no modem"};
    }
    if (what == "add") {
        c.verb = Command::Verb::ModemAdd;
        while (!t.Done()) {
            if (t.TakeIf("--no-service")) {
                c.vendorService = false;
            } else if (c.modemId.empty()) {
                c.modemId = t.Take("interface id");
                // A braced GUID has 36 characters plus two braces, hence 38. Only length and
                // braces are tested; the characters between them are not looked at. A second id
                // ends up in the branch below and is rejected.
                if (c.modemId.size() != 38 || c.modemId.front() != '{' || c.modemId.back() != '}') {
                    throw Reject{"interface id " + Quoted(c.modemId) + " is not a braced GUID"};
                }
            } else {
                t.End();
            }
        }
    } else if (what == "remove") {
        c.verb = Command::Verb::ModemRemove;
    } else if (what == "temp") {
        c.verb = Command::Verb::ModemTemp;
        c.tenths = Tenths(Celsius(t.Take("temperature")));
    } else if (what == "model") {
        ParseModel(t, c);
    } else if (what == "radio") {
        c.verb = Command::Verb::ModemRadio;
        const std::string which = t.Take("sw or hw");
        if (which != "sw" && which != "hw") {
            throw Reject{"expected 'sw' or 'hw', got " + Quoted(which)};
        }
        c.hardware = which == "hw";
        const std::string state = t.Take("on or off");
        if (state != "on" && state != "off") {
            throw Reject{"expected 'on' or 'off', got " + Quoted(state)};
        }
        c.on = state == "on";
    } else if (what == "notify") {
        ParseNotify(t, c);
    } else if (what == "fault") {
        ParseFault(t, c);
    } else {
        throw Reject{"unknown modem command " + Quoted(what) +
                     " (add, remove, temp, model, radio, notify, fault)" +
                     Suggestion(what, ModemCommandWords())};
    }
    // Closes the simple commands above. ParseModel, ParseNotify and ParseFault have already used
    // up or rejected the rest, so for them this passes.
    t.End();
}

void ParseExpect(Tokens& t, Command& c) {
    const std::string what = t.Take("what to expect (status, value, event, no-event, trace)");
    if (what == "status") {
        c.verb = Command::Verb::ExpectStatus;
        const std::string status = t.Take("status");
        if (!ParseStatus(status, c.status)) {
            throw Reject{"unknown status " + Quoted(status)};
        }
    } else if (what == "value") {
        c.verb = Command::Verb::ExpectValue;
        const std::string first = t.Take("value");
        if (first == "none") {
            c.path = "none";
        } else if (t.Done()) {
            c.number = Number(first);
        } else {
            c.path = first;
            const std::string expected = t.Take("value");
            auto endsWith = [&c](const std::string& tail) {
                // The strict comparison requires something before the suffix: "state0.name" counts
                // as a text field, ".name" alone does not. It also keeps the subtraction below
                // from wrapping for short paths.
                return c.path.size() > tail.size() &&
                       c.path.compare(c.path.size() - tail.size(), tail.size(), tail) == 0;
            };
            if (endsWith(".name") || endsWith(".field7")) {
                c.expectedText = expected;
            } else {
                c.number = Number(expected);
            }
        }
    } else if (what == "event" || what == "no-event") {
        c.verb = what == "event" ? Command::Verb::ExpectEvent : Command::Verb::ExpectNoEvent;
        c.event = Event(t.Take("event name"));
        // Only 'event' takes data. After 'no-event' the word "data" is left over, and End rejects
        // it.
        if (c.verb == Command::Verb::ExpectEvent && t.TakeIf("data")) {
            c.data = U32(t.Take("event data"), "32-bit event data");
        }
    } else if (what == "trace") {
        c.verb = Command::Verb::ExpectTrace;
        c.expectedText = t.Rest();
        // An empty text is contained in any trace line, so such an expectation would prove nothing
        // and is refused.
        if (c.expectedText.empty()) {
            throw Reject{"missing text for 'expect trace'"};
        }
    } else {
        throw Reject{"unknown expectation " + Quoted(what) + " (status, value, event, no-event, trace)" +
                     Suggestion(what, ExpectationWords())};
    }
    t.End();
}

} // namespace

// Only feeds suggestions and callers; ParseCommand does not dispatch from it. A new command needs
// a branch there as well as a word here. The static list lives until the program ends, so the
// returned reference may be kept.
const std::vector<std::string>& CommandWords() {
    static const std::vector<std::string> kWords = {"get",    "set",  "event", "modem", "sleep", "wait",
                                                    "expect", "echo", "help",  "quit",  "exit"};
    return kWords;
}

const std::vector<std::string>& ModemCommandWords() {
    static const std::vector<std::string> kWords = {"add",   "remove", "temp", "model",
                                                    "radio", "notify", "fault"};
    return kWords;
}

const std::vector<std::string>& ExpectationWords() {
    static const std::vector<std::string> kWords = {"status", "value", "event", "no-event", "trace"};
    return kWords;
}

// Returned by value, since the list is built from kFaultOps on each call, unlike the static lists
// above.
std::vector<std::string> FaultOperationWords() {
    std::vector<std::string> words;
    for (const Named& op : kFaultOps) {
        words.emplace_back(op.name);
    }
    return words;
}

// Writes the same notation that Number reads, so "40..50" comes back as "40..50" and a single
// value as one number.
std::string NumberMatch::Text() const {
    return low == high ? std::to_string(low) : std::to_string(low) + ".." + std::to_string(high);
}

// Three outcomes: a Command; nullopt with `error` empty for a line with nothing to run; nullopt
// with `error` set for a bad one. Callers must look at `error` to tell the last two apart.
std::optional<Command> ParseCommand(const std::string& rawLine, int lineNumber,
                                    std::optional<ParseError>& error) {
    error.reset();
    // The cut ignores context, so '#' cannot appear in echo or trace text either. Without a '#',
    // find returns npos and substr keeps the whole line. Cutting before trimming also drops the
    // blanks in front of a comment.
    std::string line = rawLine.substr(0, rawLine.find('#'));
    const size_t first = line.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) {
        return std::nullopt;
    }
    line = line.substr(first, line.find_last_not_of(" \t\r\n") - first + 1);
    Command c;
    c.line = lineNumber;
    c.text = line;
    Tokens t(line);
    const std::string verb = t.Take("command");
    try {
        if (verb == "get") {
            ParseGet(t, c);
        } else if (verb == "set") {
            ParseSet(t, c);
        } else if (verb == "event") {
            ParseEventCommand(t, c);
        } else if (verb == "modem") {
            ParseModem(t, c);
        } else if (verb == "sleep") {
            c.verb = Command::Verb::Sleep;
            // Capped at 3600000 ms, one hour, like the time-out of 'wait' below.
            c.ms = static_cast<uint32_t>(Integer(t.Take("milliseconds"), "time in ms", 0, 3600000));
            t.End();
        } else if (verb == "wait") {
            c.verb = Command::Verb::WaitEvent;
            if (!t.TakeIf("event")) {
                throw Reject{"expected 'wait event NAME [MS]'"};
            }
            c.event = Event(t.Take("event name"));
            c.ms =
                t.Done()
                    ? kDefaultWaitMs
                    : static_cast<uint32_t>(Integer(t.Take("time-out in ms"), "time-out in ms", 0, 3600000));
            t.End();
        } else if (verb == "expect") {
            ParseExpect(t, c);
        } else if (verb == "echo") {
            c.verb = Command::Verb::Echo;
            c.expectedText = t.Rest();
        } else if (verb == "help") {
            c.verb = Command::Verb::Help;
            c.expectedText = t.Rest();
        } else {
            const std::string nearest = Nearest(verb, CommandWords());
            throw Reject{"unknown command " + Quoted(verb) +
                         (nearest.empty() ? " (try 'help')" : "; did you mean '" + nearest + "'?")};
        }
    } catch (const Reject& reject) {
        // The half-filled Command is dropped here, so callers never see one from a rejected line.
        error = ParseError{lineNumber, reject.message};
        return std::nullopt;
    }
    return c;
}

void StripByteOrderMark(std::string& text) {
    // compare clamps to the length of the text, so a text shorter than three bytes simply does not
    // match.
    if (text.compare(0, 3, "\xEF\xBB\xBF") == 0) {
        text.erase(0, 3);
    }
}

// On failure `commands` still holds what was parsed before the bad line, so callers must go by the
// result. On success `error` is left as it was.
bool ParseScript(const std::string& source, std::vector<Command>& commands, ParseError& error) {
    commands.clear();
    std::string text = source;
    StripByteOrderMark(text);
    std::istringstream in(text);
    std::string line;
    int number = 0;
    while (std::getline(in, line)) {
        // Counts blank and comment lines too, starting at 1, so reported numbers match what an
        // editor shows. getline leaves the '\r' of Windows line ends in place; ParseCommand trims
        // it.
        ++number;
        std::optional<ParseError> lineError;
        std::optional<Command> command = ParseCommand(line, number, lineError);
        if (lineError) {
            error = *lineError;
            return false;
        }
        if (command) {
            commands.push_back(std::move(*command));
        }
    }
    return true;
}

// Points to a string literal, so the caller has nothing to free. The text is not derived from the
// parser: keywords, limits and defaults changed in the rules above must be changed here as well.
const char* CommandHelp() {
    return R"(Commands (one a line; '#' starts a comment):
  get OPCODE [type T] [size N]    ask the module: _TMP temperature, PPPS radio state, RFCI RF channels,
                                  PPSS performance states (type/size override the response record;
                                  T: 3 UINT32 (_TMP, PPPS), 4 UINT64, 7 BLOCK (RFCI), 8 STRING,
                                  32 TABLE (PPSS))
  set OPCODE VALUE [size N]       PAT0/PAT1 thresholds in degrees C, SPPC 0 radio on / 1 radio off
  event verbosity N               tell the module its new trace verbosity (QAVO_EVENT_LOG_VERBOSITY_CHANGED)
  event NAME [DATA]               send any event to the module, with one u32 of data or none
  modem add [--no-service] [ID]   plug in a simulated modem (a fresh GUID unless ID is given);
                                  --no-service: without the vendor thermal device service
  modem remove                    hot-unplug the modem
  modem temp C                    set the modem temperature (crossing a threshold notifies)
  modem model on [load C] [ambient C] [tau MS] [tick MS]
                                  heat toward load while the radio is on, cool toward ambient when off
  modem model off                 stop the thermal model (the temperature stays)
  modem radio sw|hw on|off        switch the radio from outside the module
  modem notify thermal            the modem reports a crossed threshold
  modem notify rf CH [CH [CH]]    new RF channels, CH = FREQ[:SPREAD[:V1[:V2[:STATUS]]]]
  modem notify raw ID HEX         any device-service notification with a hex payload
  modem fault OP KIND [nth N] [count N]
                                  OP: session-open session-close session-state query set radio-set
                                      radio-get enum ds-context ds-lookup advise get-interface
                                  KIND: refuse HRESULT | fail HRESULT | never | late MS |
                                        malformed null|no-bounds|two-dim|ui4|lbound N |
                                        short-echo N | corrupt-echo N
  modem fault clear               disarm every fault
  modem N CMD ...                 with several modems plugged in, CMD acts on modem N (as numbered
  modem {ID} CMD ...              when it was added) or on the one with that interface id
  sleep MS                        let time pass (the thermal model runs meanwhile)
  wait event NAME [MS]            wait for an event from the module (default 5000 ms)
  expect status S                 status of the last get/set/event (QAVO_OK, E_NEED_LARGER_BUFFER, 1300)
  expect value [PATH] V           value of the last get; V a number or a range A..B; PATH for RFCI
                                  chK.frequency|spread|value1|value2|status, for PPSS stateK.FIELD
                                  (performance power latency linear control raw_performance name
                                  reserved, or field1 to field8), states; 'size' the reply's DataSize
  expect value none               the last get wrote no value
  expect event NAME [data V]      the module sent NAME since the last action (each event counts once)
  expect no-event NAME            ... and did not send NAME
  expect trace TEXT               a trace line since the last action contains TEXT
  echo TEXT                       print a note on the timeline
  help                            this text (in the shell, 'quit' or end of input leaves)
Events and statuses are named in full (QAVO_EVENT_PARTICIPANT_SUSPEND) or without their prefix
(PARTICIPANT_SUSPEND, E_NEED_LARGER_BUFFER), or by number.
)";
}

} // namespace qavo::harness
