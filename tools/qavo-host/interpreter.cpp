/*
 * Executes one command at a time and keeps the state that later expectations are checked against.
 * An action first moves the event and trace windows to the present, then runs and lets the
 * simulated platform settle; expectations and waits that follow read the inbox from those windows,
 * and the last reply and status from the members. Results go to the timeline and the pass and fail
 * counts, while a failure also returns as text to the caller. Because expectations refer to the
 * latest action, the order of commands matters.
 */
#include "tools/qavo-host/interpreter.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <optional>

#include "host/status_codes.h"
#include "tools/qavo-host/interrupt.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/visible_wait.h"

namespace qavo::harness {

namespace {

// Upper bound in milliseconds on how long Act lets the simulated platform settle. Reaching it is
// not treated as a failure of the command.
constexpr uint32_t kSettleTimeoutMs = 6000;

// Decides which commands open a new window for expectations. A new verb that Act handles must be
// listed here too: otherwise it lands in the default branch of Execute, which does nothing and
// reports success.
bool IsAction(Command::Verb verb) {
    switch (verb) {
    case Command::Verb::Get:
    case Command::Verb::Set:
    case Command::Verb::Event:
    case Command::Verb::ModemAdd:
    case Command::Verb::ModemRemove:
    case Command::Verb::ModemTemp:
    case Command::Verb::ModemModel:
    case Command::Verb::ModemRadio:
    case Command::Verb::ModemNotifyThermal:
    case Command::Verb::ModemNotifyRf:
    case Command::Verb::ModemNotifyRaw:
    case Command::Verb::ModemFault:
    case Command::Verb::ModemFaultClear:
        return true;
    default:
        return false;
    }
}

// Splits "ch1.frequency" into index 1 and "frequency" after checking the prefix.
bool SplitPath(const std::string& path, const std::string& prefix, size_t& index, std::string& field) {
    // The three extra characters are the digit, the dot and at least one character of field name.
    // So "ch1.f" is long enough and "ch1." is refused.
    if (path.compare(0, prefix.size(), prefix) != 0 || path.size() < prefix.size() + 3) {
        return false;
    }
    const char digit = path[prefix.size()];
    // Exactly one digit is read, which limits the index to 0 to 9. For "state2.power" the digit is
    // at position 5, the dot at 6 and the field starts at 7. The caller still has to check the
    // index against what the reply holds.
    if (digit < '0' || digit > '9' || path[prefix.size() + 1] != '.') {
        return false;
    }
    index = static_cast<size_t>(digit - '0');
    field = path.substr(prefix.size() + 2);
    return true;
}

} // namespace

Interpreter::Interpreter(ActionHost& host, ModemControl* sim, HostInbox& inbox, Timeline& timeline,
                         std::string source)
    : m_Host(host), m_Sim(sim), m_Inbox(inbox), m_Timeline(timeline), m_Source(std::move(source)) {}

bool Interpreter::Execute(const Command& command, std::string& failure) {
    std::string why;
    bool ok = true;
    if (IsAction(command.verb)) {
        // The windows are taken before the action runs, so whatever arrives during the call itself
        // already counts. If 12 events came before, the window is 12 and the first event of this
        // action has number 12.
        m_EventWindow = m_Inbox.EventCount();
        m_TraceWindow = m_Inbox.TraceCount();
        // No expectation reaches back past the latest action, so everything before the new windows
        // can be released.
        m_Inbox.Release(m_EventWindow, m_TraceWindow);
        ok = Act(command, why);
    } else {
        switch (command.verb) {
        case Command::Verb::Sleep:
            ok = Sleep(command, why);
            break;
        case Command::Verb::WaitEvent:
            ok = WaitEvent(command, why);
            break;
        case Command::Verb::ExpectStatus:
            // Modem commands leave the status alone, so after one of them this still checks the
            // latest get, set or event.
            if (!m_LastStatus) {
                ok = false;
                why = "no get, set or event came before it";
            } else if (*m_LastStatus != command.status) {
                ok = false;
                why = "expected " + StatusText(command.status) + ", got " + StatusText(*m_LastStatus);
            }
            Report(command, ok, why);
            break;
        case Command::Verb::ExpectValue:
            ok = ExpectValue(command, why);
            Report(command, ok, why);
            break;
        case Command::Verb::ExpectEvent:
        case Command::Verb::ExpectNoEvent:
            ok = ExpectEvent(command, why);
            Report(command, ok, why);
            break;
        case Command::Verb::ExpectTrace:
            ok = ExpectTrace(command, why);
            Report(command, ok, why);
            break;
        case Command::Verb::Echo:
            m_Timeline.Emit("##", "note", command.expectedText,
                            nlohmann::json{{"text", command.expectedText}});
            break;
        case Command::Verb::Help:
            // Help is for the person at the keyboard, never part of the timeline on standard output.
            std::fputs(CommandHelp(), stderr);
            break;
        default:
            break;
        }
    }
    if (!ok) {
        // These verbs have already written their outcome to the timeline, through Report or their
        // own wait record. A verb that starts reporting for itself belongs in this list, or its
        // failure appears twice.
        const bool reported =
            command.verb == Command::Verb::WaitEvent || command.verb == Command::Verb::Sleep ||
            command.verb == Command::Verb::ExpectStatus || command.verb == Command::Verb::ExpectValue ||
            command.verb == Command::Verb::ExpectEvent || command.verb == Command::Verb::ExpectNoEvent ||
            command.verb == Command::Verb::ExpectTrace;
        if (!reported) {
            // A refused command gets its own line, so the timeline (and its JSON) tells why a run stopped.
            m_Timeline.Emit(
                "FAIL", "error", Shown(command.text, 80) + ": " + why,
                nlohmann::json{{"line", command.line}, {"command", command.text}, {"error", why}});
        }
        // The caller gets this text for each failure, reported or not, for example "shell:3: "
        // followed by the command and the reason.
        failure = m_Source + ":" + std::to_string(command.line) + ": " + Shown(command.text, 80) + ": " + why;
    }
    return ok;
}

bool Interpreter::Act(const Command& command, std::string& why) {
    switch (command.verb) {
    case Command::Verb::Get:
        // Only a get replaces the stored reply. After a get and then a set, the status is that of
        // the set while value expectations still read the get.
        m_LastReply = m_Host.Get(command.opcode, command.getOptions);
        m_LastStatus = m_LastReply->status;
        break;
    case Command::Verb::Set:
        m_LastStatus = m_Host.Set(command.opcode, command.value, command.size);
        break;
    case Command::Verb::Event:
        m_LastStatus = m_Host.SendEvent(command.event, command.data);
        break;
    default:
        // A refused modem command returns before the settling wait, and its reason reaches the
        // timeline through Execute.
        if (!Modem(command, why)) {
            return false;
        }
        break;
    }
    // The platform delivers what an action set off (notifications, radio changes, completions) on its
    // own threads: let it finish, so the next expectation sees the module's reaction, or its absence,
    // for certain. Late completions armed by a fault end the wait at the time-out at worst.
    if (m_Sim != nullptr) {
        m_Sim->WaitIdle(kSettleTimeoutMs);
    }
    return true;
}

bool Interpreter::Modem(const Command& command, std::string& why) {
    // Checked ahead of the switch because each branch that acts dereferences m_Sim.
    if (m_Sim == nullptr) {
        why = "modem commands need the simulated platform (run without --platform system)";
        return false;
    }
    const std::string& ref = command.modemRef;
    switch (command.verb) {
    case Command::Verb::ModemAdd:
        return m_Sim->AddModem(command.vendorService, command.modemId, why);
    case Command::Verb::ModemRemove:
        return m_Sim->RemoveModem(ref, why);
    case Command::Verb::ModemTemp:
        return m_Sim->SetTemperature(ref, command.tenths, why);
    case Command::Verb::ModemModel:
        return m_Sim->SetThermalModel(ref, command.model, why);
    case Command::Verb::ModemRadio:
        return m_Sim->SetRadio(ref, command.hardware, command.on, why);
    case Command::Verb::ModemNotifyThermal:
        return m_Sim->NotifyThermal(ref, why);
    case Command::Verb::ModemNotifyRf:
        return m_Sim->NotifyRf(ref, command.channels, why);
    case Command::Verb::ModemNotifyRaw:
        return m_Sim->NotifyRaw(ref, command.eventId, command.bytes, why);
    case Command::Verb::ModemFault:
        return m_Sim->ArmFault(ref, command.fault, command.text.substr(command.text.find("fault") + 6), why);
    case Command::Verb::ModemFaultClear:
        // Takes no modem reference and has no failure to pass on.
        m_Sim->ClearFaults();
        return true;
    default:
        why = "not a modem command";
        return false;
    }
}

bool Interpreter::ExpectValue(const Command& command, std::string& why) const {
    if (!m_LastReply) {
        why = "no get came before it";
        return false;
    }
    const Reply& reply = *m_LastReply;
    const std::string& path = command.path;
    // Shared ending of the numeric paths: it compares with the wanted number and fills in the
    // reason on a mismatch, so callers can return its result directly.
    auto number = [&](uint64_t actual) {
        if (command.number.Matches(static_cast<int64_t>(actual))) {
            return true;
        }
        why = "expected " + command.number.Text() + ", got " + std::to_string(actual);
        return false;
    };
    if (path == "none") {
        // Looks at the size alone, whatever the status or shape, so a get that failed without
        // returning data satisfies it as well.
        if (reply.dataSize == 0) {
            return true;
        }
        why = "the reply holds " + std::to_string(reply.dataSize) + " bytes";
        return false;
    }
    if (path == "size") {
        return number(reply.dataSize);
    }
    if (path.empty()) {
        // An empty path means the whole reply as one number, which only the scalar shape has. The
        // status goes into the message because a failed get is a likely cause.
        if (reply.shape != Reply::Shape::Scalar) {
            why = "the last get (" + reply.opcode + ", " + StatusText(reply.status) + ") has no single value";
            return false;
        }
        return number(reply.scalar);
    }
    size_t index = 0;
    std::string field;
    // A path that does not fit the pattern, such as "ch12.status", falls through to the later
    // tests and ends as an unknown path.
    if (SplitPath(path, "ch", index, field)) {
        if (reply.shape != Reply::Shape::Rfci) {
            why = "the last get has no RF channels";
            return false;
        }
        if (index >= kRfChannelCount) {
            why = "there are three channels, ch0 to ch2";
            return false;
        }
        const RfChannel& c = reply.rfci[index];
        if (field == "frequency") {
            return number(c.frequency);
        }
        if (field == "spread") {
            return number(c.spread);
        }
        if (field == "value1") {
            return number(c.value1);
        }
        if (field == "value2") {
            return number(c.value2);
        }
        if (field == "status") {
            return number(c.status);
        }
        why = "unknown channel field " + Quoted(field) + " (frequency, spread, value1, value2, status)";
        return false;
    }
    // The shape is tested before the state list is used, so a reply of another kind gets this
    // reason instead of a misleading "there are 0 states".
    if (reply.shape != Reply::Shape::Ppss && (path == "states" || path.compare(0, 5, "state") == 0)) {
        why = "the last get has no performance states";
        return false;
    }
    if (path == "states") {
        return number(reply.ppss.size());
    }
    if (SplitPath(path, "state", index, field)) {
        if (index >= reply.ppss.size()) {
            why = "there are " + std::to_string(reply.ppss.size()) + " states";
            return false;
        }
        const PerformanceState& s = reply.ppss[index];
        // The name is text, so it is compared with expectedText here and never reaches the numeric
        // lookup below.
        if (field == "name" || field == "field7") {
            if (s.name == command.expectedText) {
                return true;
            }
            why = "expected \"" + command.expectedText + "\", got \"" + s.name + "\"";
            return false;
        }
        uint64_t value = 0;
        // PpssField returns false for a field it does not know, which keeps an unknown name apart
        // from a field whose value is 0.
        if (PpssField(s, field, value)) {
            return number(value);
        }
        why = "unknown state field " + Quoted(field) +
              " (performance, power, latency, linear, control, raw_performance, name, reserved)";
        return false;
    }
    why = "unknown value path " + Quoted(path);
    return false;
}

bool Interpreter::ExpectEvent(const Command& command, std::string& why) {
    const uint32_t wanted = command.event;
    const std::optional<uint32_t> data = command.data;
    auto match = [wanted, data](const ReceivedEvent& e) {
        // Without wanted data, the type alone decides. With it, an event that carries no readable
        // value does not match, since an empty optional never equals a filled one.
        return e.type == wanted && (!data || e.Value() == data);
    };
    if (command.verb == Command::Verb::ExpectNoEvent) {
        // Events already consumed by a wait or an expectation are skipped. If an action causes two
        // equal events and one was expected, this still fails on the second.
        if (const std::optional<ReceivedEvent> e = m_Inbox.PeekEvent(m_EventWindow, match)) {
            why = Printf("it arrived at %.3f s", e->at);
            return false;
        }
        return true;
    }
    // The deadline is now, so this does not wait for later events; Act has already given the
    // simulated platform time to settle. The match is consumed, so expecting the same event twice
    // needs two arrivals.
    if (m_Inbox.TakeEvent(m_EventWindow, match, HostInbox::Clock::now())) {
        return true;
    }
    why = "no such event since the last action";
    // This list includes consumed events, so the wanted type can appear in it when an earlier
    // check already took that event.
    const std::vector<ReceivedEvent> seen = m_Inbox.EventsSince(m_EventWindow);
    if (!seen.empty()) {
        why += "; received:";
        for (const ReceivedEvent& e : seen) {
            why += " " + std::string(EventTypeName(e.type));
            if (const std::optional<uint32_t> value = e.Value()) {
                why += "(" + std::to_string(*value) + ")";
            }
        }
    }
    return false;
}

bool Interpreter::ExpectTrace(const Command& command, std::string& why) const {
    // Trace lines are not consumed, so several expectations may match the same line, in any order.
    for (const ReceivedTrace& trace : m_Inbox.TracesSince(m_TraceWindow)) {
        if (trace.text.find(command.expectedText) != std::string::npos) {
            return true;
        }
    }
    why = "no trace line since the last action contains it (is the verbosity high enough?)";
    return false;
}

bool Interpreter::WaitEvent(const Command& command, std::string& why) {
    const uint32_t wanted = command.event;
    const std::string name = EventText(wanted);
    WaitRecord record(m_Timeline, "wait",
                      nlohmann::json{{"line", command.line},
                                     {"event", wanted},
                                     {"event_name", EventTypeName(wanted)},
                                     {"timeout_ms", command.ms}});
    record.Open("waiting up to " + std::to_string(command.ms) + " ms for " + name);
    const auto deadline = HostInbox::Clock::now() + std::chrono::milliseconds(command.ms);
    auto match = [wanted](const ReceivedEvent& e) { return e.type == wanted; };
    std::optional<ReceivedEvent> taken;
    const WaitOutcome outcome =
        WaitVisibly(m_Timeline, EventTypeName(wanted), deadline, [&](HostInbox::Clock::time_point sliceEnd) {
            // Each slice searches from the action's window, not from the start of the wait, so an
            // event that arrived before this command satisfies it at once if nothing consumed it.
            taken = m_Inbox.TakeEvent(m_EventWindow, match, sliceEnd);
            return taken.has_value();
        });
    const std::string waited = std::to_string(record.ElapsedMs()) + " ms";
    switch (outcome) {
    // taken is dereferenced below, which relies on this outcome being returned only after the
    // callback reported true. An event whose line is 0 has no held timeline entry to refer to, so
    // UINT64_MAX is passed in its place.
    case WaitOutcome::Done:
        ++m_Passed;
        // The timeline shows the awaited event, and what came before it, ahead of this line.
        record.Close("ok", name + " after " + waited, WaitStateName(outcome),
                     nlohmann::json{{"passed", true}}, true, taken->line != 0 ? taken->line : UINT64_MAX);
        return true;
    case WaitOutcome::TimedOut:
        ++m_Failed;
        why = "no " + name + " within " + std::to_string(command.ms) + " ms";
        record.Close("FAIL", Shown(command.text, 80) + ": " + why, WaitStateName(outcome),
                     nlohmann::json{{"passed", false}, {"detail", why}});
        return false;
    // Both counts stay as they are, yet the result is false, so Execute still hands the caller a
    // failure text.
    case WaitOutcome::Interrupted:
        break;
    }
    // Neither passed nor failed: nobody let it finish.
    why = "interrupted after " + waited;
    record.Close("wait", Shown(command.text, 80) + ": " + why, WaitStateName(outcome));
    return false;
}

bool Interpreter::Sleep(const Command& command, std::string& why) {
    WaitRecord record(m_Timeline, "sleep", nlohmann::json{{"line", command.line}, {"sleep_ms", command.ms}});
    record.Open("sleeping " + std::to_string(command.ms) + " ms");
    // Sleeping does not move the windows: events and trace lines that arrive meanwhile still
    // belong to the latest action and can be expected afterwards. A sleep changes neither count,
    // whether it finishes or is interrupted.
    if (SleepVisibly(m_Timeline, std::to_string(command.ms) + " ms to pass", command.ms)) {
        record.Close("wait", "", "done", nlohmann::json::object(), false);
        return true;
    }
    why = "interrupted after " + std::to_string(record.ElapsedMs()) + " ms";
    record.Close("wait", Shown(command.text, 80) + ": " + why, WaitStateName(WaitOutcome::Interrupted));
    return false;
}

void Interpreter::Report(const Command& command, bool passed, const std::string& detail) {
    // Waits keep the same two counts themselves, so WaitEvent must not also come through here or
    // it would be counted twice.
    passed ? ++m_Passed : ++m_Failed;
    m_Timeline.Emit(
        passed ? "ok" : "FAIL", "expect", Shown(command.text, 80) + (passed ? "" : ": " + detail),
        nlohmann::json{
            {"line", command.line}, {"expect", command.text}, {"passed", passed}, {"detail", detail}});
}

} // namespace qavo::harness
