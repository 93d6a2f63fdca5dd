// qavo-host: plays the QAVO framework for the DOV_WWAN action module. Loads the module by path, drives
// the simulated Mobile Broadband platform, and prints what passes between them.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include "host/status_codes.h"
#include "tools/qavo-host/action_host.h"
#include "tools/qavo-host/demo_scenario.h"
#include "tools/qavo-host/host_functions.h"
#include "tools/qavo-host/host_inbox.h"
#include "tools/qavo-host/interpreter.h"
#include "tools/qavo-host/interrupt.h"
#include "tools/qavo-host/line_reader.h"
#include "tools/qavo-host/module_loader.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/output_file.h"
#include "tools/qavo-host/rf_notification.h"
#include "tools/qavo-host/script.h"
#include "tools/qavo-host/sim_platform.h"
#ifdef QAVO_HOST_MBIM
#include "mbimplat/mbimplat.h"
#include "tools/qavo-host/mbim_modems.h"
#endif
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {
namespace {

// The help footer in Main promises these numbers to callers, together with 130 for an interrupted
// run, so a change here has to be made there too.
constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitMisuse = 2;

const std::vector<std::string> kSubcommands = {"demo", "run", "shell", "get", "set", "help"};

struct Options {
    std::string module;
    std::string platform = "sim";
    std::string traceLevelText = "2";
    uint32_t traceLevel = 2;
    bool json = false;
    bool noModem = false;
    bool modem = false;
    bool valueOnly = false;
    std::string plot;
    std::string script;
    std::string opcode;
    std::string value;
    std::string helpTopic;
    std::vector<std::string> devices; // --platform mbim: control-channel paths
    bool mbimProxy = false;           // --platform mbim: open the devices through mbim-proxy
    bool emulatedProxy = false;       // the project's proxy test: emulated modems through mbim-proxy
};

bool StdinIsTerminal() {
    return IsTerminal(stdin);
}

void Error(const std::string& message) {
    std::fprintf(stderr, "qavo-host: %s\n", message.c_str());
}

// Whether standard output and standard error are the one terminal: a failure the timeline shows on
// it is then not said a second time on standard error.
bool OutputSharesTerminalWithErrors(const Options& options) {
    if (options.json || !IsTerminal(stdout) || !IsTerminal(stderr)) {
        return false;
    }
#ifdef _WIN32
    return true;
#else
    struct stat out {};
    struct stat err {};
    return fstat(STDOUT_FILENO, &out) == 0 && fstat(STDERR_FILENO, &err) == 0 && out.st_rdev == err.st_rdev;
#endif
}

// How to call the subcommand, for the line after a misuse: "Usage: qavo-host get [OPTIONS] OPCODE".
std::string UsageOf(const CLI::App* app) {
    if (app == nullptr || app->get_parent() == nullptr) {
        return "Usage: qavo-host [OPTIONS] SUBCOMMAND ...\n'qavo-host help' lists the subcommands.\n";
    }
    const auto formatter = std::dynamic_pointer_cast<CLI::Formatter>(app->get_formatter());
    const std::string name = "qavo-host " + app->get_name();
    const std::string usage =
        formatter != nullptr ? formatter->make_usage(app, name) : "Usage: " + name + "\n";
    return usage + "'qavo-host help " + app->get_name() + "' lists its options.\n";
}

// A mistake on the command line: one qavo-host line, then how the subcommand is called.
int Misuse(const CLI::App* subcommand, const std::string& message) {
    Error(message);
    std::fputs(UsageOf(subcommand).c_str(), stderr);
    return kExitMisuse;
}

bool IsSubcommand(const std::string& word) {
    return std::find(kSubcommands.begin(), kSubcommands.end(), word) != kSubcommands.end();
}

int UnknownSubcommand(const std::string& word) {
    const std::string nearest = Nearest(word, kSubcommands);
    std::string message = "unknown subcommand " + Quoted(word);
    if (!nearest.empty()) {
        message += "; did you mean '" + nearest + "'?";
    }
    Error(message);
    std::fputs("Usage: qavo-host [OPTIONS] SUBCOMMAND ...   (demo, run, shell, get, set, help)\n"
               "'qavo-host help' says more.\n",
               stderr);
    return kExitMisuse;
}

// The first word that is not an option, skipping the values of the options that take one.
std::optional<std::string> FirstWord(int argc, char** argv) {
    // An option that takes a value has to be listed here, or its value would be read as the
    // subcommand: in "--platform mbim get" the first word would be "mbim". The joined form
    // "--platform=mbim" needs no entry, because it is one argument and is skipped whole.
    static const char* kWithValue[] = {"--module", "--platform", "--trace-level", "--plot", "--device"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
        }
        // A lone "-" is skipped as well. That does not disturb "run -", where the scan has already
        // returned "run".
        if (!arg.empty() && arg[0] == '-') {
            if (std::find(std::begin(kWithValue), std::end(kWithValue), arg) != std::end(kWithValue)) {
                ++i;
            }
            continue;
        }
        return arg;
    }
    return std::nullopt;
}

// Standard output is where the timeline and values go: a write that failed (a full disk, a closed
// pipe) turns success into failure, said on standard error.
int FinishOutput(int status, int timelineError) {
    // Cleared so that a value left by some earlier call is not reported as the reason for a failed
    // flush.
    errno = 0;
    // Output still in the buffer can fail as late as this flush, while ferror remembers a write
    // that failed earlier, so both are asked.
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout) && timelineError == 0) {
        return status;
    }
    // The timeline's own error comes first because it was recorded nearer to the failed write. EIO
    // stands in when the stream is marked bad but no errno is left to explain it.
    const int error = timelineError != 0 ? timelineError : errno != 0 ? errno : EIO;
    Error(std::string("cannot write to standard output: ") + std::strerror(error));
    // A status that already means failure or misuse is kept, so a broken pipe does not hide why
    // the command failed.
    return status == kExitOk ? kExitFailure : status;
}

// Everything a subcommand needs: the platform, the loaded module and the output, set up in that order
// and taken down in reverse.
class Session {
  public:
    // With --value the timeline is given no stream, which leaves standard output to the value that
    // RunSingle prints. The options are kept by reference and have to outlive the session.
    explicit Session(const Options& options)
        : m_Options(options), m_Timeline(options.valueOnly ? nullptr : stdout,
                                         options.json ? OutputFormat::Json : OutputFormat::Text),
          m_Sim(m_Timeline), m_Host(m_Timeline, m_Inbox) {}

    // Covers exits by exception. After Finish this is a second Close, so each step in Close has to
    // tolerate being repeated.
    ~Session() { Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    // kExitOk, or the status to exit with: a module path that loads nothing is a mistake on the
    // command line (2), anything else a failure (1), and an interruption during the start its own.
    int Start(bool plugModem) {
        std::string error;
        // The platform first: the module finds its classes when it is loaded and created.
        if (!(UsesSim() ? m_Sim.Install(error) || Fail(error) : true) ||
            !(m_Options.platform != "mbim" || StartMbim())) {
            return Interrupted() ? InterruptStatus() : kExitFailure;
        }
        const std::string path = m_Options.module.empty() ? DefaultModulePath() : m_Options.module;
        if (!m_Host.Load(path, error)) {
            Fail(error);
            return m_Options.module.empty() ? kExitFailure : kExitMisuse;
        }
        const bool started =
            (m_Host.Create(m_Options.traceLevel, error) || Fail(error)) &&
            (!plugModem || !CanPlugModems() || Modems()->AddModem(true, std::string(), error) || Fail(error));
        if (Interrupted()) {
            return InterruptStatus();
        }
        return started ? kExitOk : kExitFailure;
    }

    // ActionDestroy, then the platform; the timeline's write errors stay readable afterwards.
    void Close() {
        m_Host.Close();
        m_SimModems.UnplugAll();
        m_Sim.Uninstall();
#ifdef QAVO_HOST_MBIM
        if (m_Options.platform == "mbim") {
            if (m_MbimModems != nullptr) {
                m_MbimModems->UnplugAll();
            }
            mbimplat_uninstall();
            m_MbimLog.reset();
        }
#endif
        DetachHostFunctions();
        m_Timeline.FlushHeld(); // nothing of the module's comes after this
    }

    bool UsesSim() const {
        return m_Options.platform == "sim";
    }
    // What modem commands drive: the simulated platform, emulated MBIM modems, or (real devices, the
    // operating system's service) something that refuses them.
    ModemControl* Modems() {
        // The result is null where no modem set exists, as with --platform system, so a caller has
        // to have established the platform before dereferencing it.
        if (UsesSim()) {
            return &m_SimModems;
        }
#ifdef QAVO_HOST_MBIM
        return m_MbimModems.get();
#else
        return nullptr;
#endif
    }
    // Narrower than Modems() being non-null: real MBIM devices have a modem set too, but one that
    // cannot create modems. Start relies on this test before it dereferences Modems().
    bool CanPlugModems() {
#ifdef QAVO_HOST_MBIM
        return UsesSim() || m_EmulatedMbim;
#else
        return UsesSim();
#endif
    }
    ActionHost& Host() {
        return m_Host;
    }
    SimPlatform& Sim() {
        return m_Sim;
    }
    HostInbox& Inbox() {
        return m_Inbox;
    }
    Timeline& Output() {
        return m_Timeline;
    }

    Interpreter MakeInterpreter(const std::string& source) {
        return Interpreter(m_Host, Modems(), m_Inbox, m_Timeline, source);
    }

    // An error on standard error and, so a JSON consumer sees it too, as a record on the timeline.
    bool Fail(const std::string& message, const nlohmann::json& fields = nlohmann::json::object()) {
        Error(message);
        if (m_Options.json) {
            // A copy, because the message is added under "error"; a caller's field of that name
            // would be replaced.
            nlohmann::json record = fields;
            record["error"] = message;
            m_Timeline.Emit("FAIL", "error", message, record);
        }
        // The constant result lets a failing step be written as return Fail(...) in functions that
        // return bool.
        return false;
    }

    // Why no get or set can work on the modems given with --device (the vendor service missing), or "".
    std::string Unserved() const {
#ifdef QAVO_HOST_MBIM
        if (m_Options.platform == "mbim" && !m_EmulatedMbim) {
            return MbimMissingVendorService();
        }
#endif
        return "";
    }

    // A failure the timeline already shows as a FAIL line: said on standard error too, for whoever
    // reads only that, unless both are the one terminal.
    void Failed(const std::string& message) {
        if (!OutputSharesTerminalWithErrors(m_Options)) {
            Error(message);
        }
    }

    // Closes the module, then prints `last` (run's summary), so that it is the last line.
    int Finish(int status, const std::function<void()>& last = nullptr) {
        Close();
        if (last) {
            last();
        }
        return FinishOutput(status, m_Timeline.WriteError());
    }

  private:
    // Real MBIM devices (or the emulator's pty) through libmbim, each offered as one interface.
    bool StartMbim() {
#ifdef QAVO_HOST_MBIM
        if (mbimplat_install() != 0) {
            return Fail("the MBIM platform did not install");
        }
        m_EmulatedMbim = m_Options.devices.empty();
        if (m_EmulatedMbim) {
            m_MbimBackEnd = std::make_unique<EmulatedMbimModems>(m_Options.emulatedProxy);
        } else {
            m_MbimBackEnd = std::make_unique<RealMbimDevices>();
        }
        m_MbimModems = std::make_unique<ModemSet>(m_Timeline, *m_MbimBackEnd);
        m_MbimLog = std::make_unique<MbimLog>(m_Timeline, m_Options.traceLevel);
        if (m_EmulatedMbim) {
            return true;
        }
        const std::string refused = OpenMbimDevices(m_Options.devices, m_Options.mbimProxy);
        if (!refused.empty()) {
            return Fail(refused);
        }
        // A single get or set says it instead of its own failure, in one line.
        if (const std::string missing = MbimMissingVendorService();
            !missing.empty() && m_Options.opcode.empty()) {
            Error("warning: " + missing);
        }
        return true;
#else
        return Fail("this qavo-host was built without the MBIM platform (libmbim-glib)");
#endif
    }

    const Options& m_Options;
    Timeline m_Timeline;
    HostInbox m_Inbox;
    SimPlatform m_Sim;
    ModemSet m_SimModems{m_Timeline, m_Sim};
#ifdef QAVO_HOST_MBIM
    bool m_EmulatedMbim = false;
    std::unique_ptr<ModemBackEnd> m_MbimBackEnd;
    std::unique_ptr<ModemSet> m_MbimModems;
    std::unique_ptr<MbimLog> m_MbimLog;
#endif
    ActionHost m_Host;
};

// A parse error or unreadable script before any session exists: stderr, and a JSON record.
int ScriptMisuse(const Options& options, const std::string& message, int line) {
    Error(message);
    if (options.json) {
        // No session has been built, so a short-lived timeline writes this one record and its
        // write error is checked on the spot.
        Timeline timeline(stdout, OutputFormat::Json);
        nlohmann::json fields{{"error", message}, {"source", options.script}};
        // Callers pass 0 when the trouble belongs to no line, as with an unreadable file, and the
        // field is then left out.
        if (line > 0) {
            fields["line"] = line;
        }
        timeline.Emit("FAIL", "error", message, fields);
        return FinishOutput(kExitMisuse, timeline.WriteError());
    }
    return kExitMisuse;
}

bool ReadScript(const std::string& path, std::string& text, std::string& error) {
    if (path == "-") {
#ifdef _WIN32
        _setmode(_fileno(stdin), _O_BINARY);
#endif
        std::stringstream in;
        in << std::cin.rdbuf();
        text = in.str();
        if (std::cin.bad()) {
            error = "cannot read the script from standard input";
            return false;
        }
        return true;
    }
    std::error_code fsError;
    // Some systems let a directory be opened like a file and fail only on reading, which would
    // give a puzzling message. A missing path makes this test false and is reported by the open
    // below.
    if (std::filesystem::is_directory(std::filesystem::u8path(path), fsError)) {
        error = "cannot read " + path + ": it is a directory, not a script";
        return false;
    }
    // The stream reports failure without a reason, so errno is cleared first and read afterwards;
    // if nothing set it, the message falls back to "no such file".
    errno = 0;
    std::ifstream in(std::filesystem::u8path(path), std::ios::binary);
    if (!in) {
        error = "cannot read " + path + ": " + std::strerror(errno != 0 ? errno : ENOENT);
        return false;
    }
    std::stringstream buffer;
    buffer << in.rdbuf();
    if (in.bad()) {
        error = "cannot read " + path + ": a read error";
        return false;
    }
    text = buffer.str();
    return true;
}

// Where a script ended before its end: the line it stopped at, and whether an interruption stopped it.
struct Stop {
    int line = 0;
    bool interrupted = false;

    int Status() const {
        if (interrupted) {
            return InterruptStatus();
        }
        return line > 0 ? kExitFailure : kExitOk;
    }
};

// What run and a non-interactive shell print last: checks passed and failed and the time it took.
void Summarise(Timeline& timeline, const Interpreter& interpreter, const std::string& source,
               const Stop& stop) {
    const double seconds = timeline.Now();
    std::string text =
        Printf("%s: %d check%s passed, %d failed, %.1f s", source.c_str(), interpreter.Passed(),
               interpreter.Passed() == 1 ? "" : "s", interpreter.Failed(), seconds);
    if (stop.interrupted) {
        text += Printf("; interrupted at line %d", stop.line);
    } else if (stop.line > 0) {
        text += Printf("; stopped at line %d", stop.line);
    }
    timeline.Emit("==", "summary", text,
                  nlohmann::json{{"source", source},
                                 {"checks_passed", interpreter.Passed()},
                                 {"checks_failed", interpreter.Failed()},
                                 {"seconds", static_cast<double>(std::llround(seconds * 1000)) / 1000},
                                 {"stopped_at", stop.line > 0 ? nlohmann::json(stop.line) : nlohmann::json()},
                                 {"interrupted", stop.interrupted}});
}

int RunScript(const Options& options) {
    std::string text;
    std::string readError;
    if (!ReadScript(options.script, text, readError)) {
        return ScriptMisuse(options, readError, 0);
    }
    const std::string source = options.script == "-" ? "stdin" : options.script;
    std::vector<Command> commands;
    ParseError parseError;
    if (!ParseScript(text, commands, parseError)) {
        return ScriptMisuse(options,
                            source + ":" + std::to_string(parseError.line) + ": " + parseError.message,
                            parseError.line);
    }
    Session session(options);
    // One transcript for one script: the module's lines come in order with the script's (a terminal
    // user at the shell sees them as they arrive instead).
    session.Output().HoldOthers();
    const int started = session.Start(options.modem);
    if (started != kExitOk) {
        return session.Finish(started);
    }
    Interpreter interpreter = session.MakeInterpreter(source);
    Stop stop;
    for (const Command& command : commands) {
        std::string failure;
        const bool ok = !Interrupted() && interpreter.Execute(command, failure);
        if (Interrupted()) {
            stop = Stop{command.line, true};
            break;
        }
        if (!ok) {
            session.Failed(failure);
            stop = Stop{command.line, false};
            break;
        }
    }
    return session.Finish(stop.Status(), [&] { Summarise(session.Output(), interpreter, source, stop); });
}

int RunShell(const Options& options) {
    Session session(options);
    if (!StdinIsTerminal()) {
        session.Output().HoldOthers(); // commands from a pipe: a transcript, as a script's
    }
    const int started = session.Start(options.modem);
    if (started != kExitOk) {
        return session.Finish(started);
    }
    Interpreter interpreter = session.MakeInterpreter("shell");
    const bool interactive = StdinIsTerminal();
    if (interactive) {
        std::fprintf(stderr,
                     "qavo-host shell: one command a line, 'help' lists them, 'quit' or Ctrl-D leaves.%s\n%s",
                     LineReader::Edits() ? " Tab completes; arrow keys edit and recall lines." : "",
                     options.modem || !session.CanPlugModems()
                         ? ""
                         : "No modem is plugged in yet: 'modem add' plugs one in.\n");
    }
    // Typed, Ctrl-C stops the command and the prompt comes back; piped, the input is a script.
    SetShellMode(interactive);
    LineReader reader(session.Output(), interactive);
    int lineNumber = 0;
    std::string line;
    Stop stop;
    bool misuse = false;
    while (!Interrupted()) {
        const LineReader::Result got = reader.Read(line);
        if (got == LineReader::Result::Dropped) {
            continue;
        }
        if (got == LineReader::Result::End) {
            break;
        }
        if (++lineNumber == 1) {
            StripByteOrderMark(line);
        }
        const std::string word = line.substr(0, line.find_last_not_of(" \t\r") + 1);
        if (word == "quit" || word == "exit") {
            break;
        }
        std::optional<ParseError> error;
        const std::optional<Command> command = ParseCommand(line, lineNumber, error);
        if (error) {
            const std::string message = "shell:" + std::to_string(error->line) + ": " + error->message;
            session.Fail(message, nlohmann::json{{"line", error->line}});
            if (!interactive) {
                // Piped input is a script: a bad line is misuse, as it is for run.
                stop = Stop{lineNumber, false};
                misuse = true;
                break;
            }
            continue;
        }
        std::string failure;
        const bool ok = !command || interpreter.Execute(*command, failure);
        if (Interrupted()) {
            if (interactive && InterruptedByUser()) {
                ClearInterrupt();
                continue;
            }
            stop = Stop{lineNumber, true};
            break;
        }
        if (!ok) {
            session.Failed(failure);
            if (!interactive) {
                stop = Stop{lineNumber, false};
                break;
            }
        }
    }
    if (Interrupted() && !stop.interrupted) {
        stop = Stop{lineNumber, true}; // SIGTERM or SIGHUP at the prompt
    }
    reader.Close();
    const int status = misuse && !stop.interrupted ? kExitMisuse : stop.Status();
    if (interactive) {
        return session.Finish(status);
    }
    return session.Finish(status, [&] { Summarise(session.Output(), interpreter, "shell", stop); });
}

// The module's refusal in words, with a hint when the opcode is none it knows.
std::string Refusal(StatusCode status, const std::string& opcode, bool isSet) {
    std::string text = "the module answered " + StatusText(status);
    const bool known = std::string(KnownOpcodes(isSet)).find(opcode) != std::string::npos;
    if (status == QAVO_E_NOT_IMPLEMENTED && !known) {
        text += ": " + Quoted(opcode) + " is not an opcode it " + (isSet ? "sets" : "gets") + " (" +
                KnownOpcodes(isSet) + ")";
    }
    return text;
}

int RunSingle(const Options& options, const CLI::App* subcommand, bool isSet) {
    std::string line = (isSet ? "set " : "get ") + options.opcode + (isSet ? " " + options.value : "");
    std::optional<ParseError> error;
    const std::optional<Command> command = ParseCommand(line, 1, error);
    if (error || !command) {
        return Misuse(subcommand, subcommand->get_name() + ": " + (error ? error->message : "nothing to do"));
    }
    Session session(options);
    session.Output().HoldOthers();
    // --value --json: the value as one JSON record, and so is a failure.
    const bool valueRecord = options.valueOnly && options.json;
    Timeline valueOut(valueRecord ? stdout : nullptr, OutputFormat::Json);
    auto fail = [&](const std::string& message, const nlohmann::json& fields = nlohmann::json::object()) {
        session.Fail(message, fields);
        nlohmann::json record = fields;
        record["error"] = message;
        valueOut.Emit("FAIL", "error", message, record);
        return session.Finish(Interrupted() ? InterruptStatus() : kExitFailure);
    };
    const int started = session.Start(!options.noModem);
    if (started != kExitOk) {
        return session.Finish(started);
    }
    Interpreter interpreter = session.MakeInterpreter("command line");
    std::string failure;
    if (!interpreter.Execute(*command, failure)) {
        return fail(failure);
    }
    if (Interrupted()) {
        return session.Finish(InterruptStatus());
    }
    if (isSet) {
        const StatusCode status = interpreter.LastStatus().value_or(QAVO_OK);
        if (status != QAVO_OK) {
            return fail(Refusal(status, command->opcode, true), nlohmann::json{{"status", status}});
        }
        // The module answers QAVO_OK for a set it could not make (it starts its detection poll).
        if (const std::string unserved = session.Unserved(); !unserved.empty()) {
            return fail(unserved);
        }
        return session.Finish(kExitOk);
    }
    const Reply& reply = *interpreter.LastReply();
    if (reply.status != QAVO_OK) {
        return fail(Refusal(reply.status, command->opcode, false), nlohmann::json{{"status", reply.status}});
    }
    if (reply.dataSize == 0) {
        const std::string unserved = session.Unserved();
        return fail(unserved.empty() ? "the module answered QAVO_OK but wrote no value (no modem answered)"
                                     : unserved);
    }
    if (options.valueOnly) {
        const std::string values = ReplyValues(reply);
        if (values.empty()) {
            return fail("the reply holds no value to print" +
                        (reply.decodeError.empty() ? std::string() : ": " + reply.decodeError));
        }
        if (valueRecord) {
            valueOut.Emit("", "value", "", ReplyValueFields(reply));
            return FinishOutput(session.Finish(kExitOk), valueOut.WriteError());
        }
        std::fputs(values.c_str(), stdout);
    }
    return session.Finish(kExitOk);
}

std::string AbsolutePath(const std::string& path) {
    std::error_code fsError;
    const std::filesystem::path absolute =
        std::filesystem::absolute(std::filesystem::u8path(path), fsError).lexically_normal();
    return fsError ? path : absolute.u8string();
}

int RunDemoCommand(const Options& options, const CLI::App* subcommand) {
    if (options.platform != "sim" && !(options.platform == "mbim" && options.devices.empty())) {
        return Misuse(subcommand, options.platform == "mbim"
                                      ? "the demo drives an emulated modem: leave out --device"
                                      : "the demo needs the simulated platform (drop --platform system)");
    }
    // A plot path that cannot be written is a mistake on the command line, not something to learn
    // after the whole scenario; the check creates and truncates nothing.
    const std::string plotPath = options.plot.empty() ? std::string() : AbsolutePath(options.plot);
    if (!options.plot.empty()) {
        const std::string refused = CheckOutputFile(options.plot);
        if (!refused.empty()) {
            return Misuse(subcommand, "cannot write the plot to " + plotPath + ": " + refused);
        }
    }
    if (!options.json) {
        std::fputs(
            "qavo-host demo: the DOV_WWAN action module against a simulated modem, in under a minute.\n",
            stdout);
    }
    Session session(options);
    session.Output().HoldOthers();
    const int started = session.Start(false);
    if (started != kExitOk) {
        return session.Finish(started);
    }
    std::string svg;
    DemoOptions demo;
    demo.plot = options.plot.empty() ? nullptr : &svg;
    demo.traceLevel = options.traceLevel;
    int status = RunDemo(session.Host(), *session.Modems(), session.Inbox(), session.Output(), demo);
    Timeline& out = session.Output();
    auto note = [&out](const std::string& text) {
        out.Emit("##", "note", text, nlohmann::json{{"text", text}});
    };
    if (Interrupted()) {
        if (!options.plot.empty()) {
            note("No plot written: the demo was interrupted (" + plotPath + " is as it was).");
        }
        return session.Finish(InterruptStatus());
    }
    if (!options.plot.empty()) {
        std::string writeError;
        if (WriteFileWhole(options.plot, svg, writeError)) {
            note("Plot written to " + plotPath);
        } else {
            session.Fail("cannot write the plot to " + plotPath + ": " + writeError);
            status = kExitFailure;
        }
    }
    return session.Finish(status);
}

void AddCommonOptions(CLI::App& app, Options& options) {
    app.add_option("--module", options.module,
                   "the action module to load (default: the one built beside qavo-host); a bare file "
                   "name means the current directory")
        ->type_name("PATH");
#ifdef _WIN32
    app.add_option(
           "--platform", options.platform,
           "sim: the simulated Mobile Broadband platform in-process; system: the operating system's service")
        ->check(CLI::IsMember({"sim", "system"}));
#else
#ifdef QAVO_HOST_MBIM
    app.add_option("--platform", options.platform,
                   "sim: the simulated Mobile Broadband platform; mbim: MBIM devices through libmbim")
        ->check(CLI::IsMember({"sim", "mbim"}));
    app.add_option("--device", options.devices,
                   "with --platform mbim: an MBIM control device, /dev/cdc-wdmN (repeatable); without it "
                   "modem commands drive an emulated MBIM modem");
    app.add_flag(
        "--mbim-proxy", options.mbimProxy,
        "with --platform mbim and --device: open the devices through mbim-proxy (beside ModemManager)");
    // The project's own test of the proxy path, run in a network namespace of its own so the proxy it
    // starts ends with it; not for users, who share real devices.
    app.add_flag("--emulated-proxy", options.emulatedProxy, "")->group("");
#else
    app.add_option("--platform", options.platform,
                   "sim: the simulated Mobile Broadband platform (the only one here)")
        ->check(CLI::IsMember({"sim"}));
#endif
#endif
    app.add_option("--trace-level", options.traceLevelText,
                   "the module's trace verbosity, 0 to 4 (default 2)")
        ->type_name("LEVEL");
    app.add_flag("--json", options.json, "print the timeline as JSON Lines");
}

// CLI11 reports a bad number as "not in range"; name the word and what it should be instead. MBIM
// device options without the MBIM platform are a mistake too, and so is a module path that is not
// there (before anything starts, so nothing else is printed first).
int CheckOptions(Options& options, const CLI::App* subcommand) {
    int64_t level = 0;
    if (!ParseInteger(options.traceLevelText, level) || level < 0 || level > 4) {
        return Misuse(subcommand,
                      "--trace-level: " + Quoted(options.traceLevelText) + " is not a level from 0 to 4");
    }
    options.traceLevel = static_cast<uint32_t>(level);
    if (options.platform != "mbim" &&
        (!options.devices.empty() || options.mbimProxy || options.emulatedProxy)) {
        return Misuse(subcommand, "--device and --mbim-proxy go with --platform mbim");
    }
    if (options.mbimProxy && options.devices.empty()) {
        return Misuse(subcommand,
                      "--mbim-proxy shares a real device with ModemManager: it goes with --device");
    }
    if (!options.module.empty()) {
        std::error_code fsError;
        const std::string path = ResolveModulePath(options.module);
        const std::filesystem::file_status status =
            std::filesystem::status(std::filesystem::u8path(path), fsError);
        if (!std::filesystem::exists(status)) {
            return Misuse(subcommand, "--module " + path + ": no such file");
        }
        if (std::filesystem::is_directory(status)) {
            return Misuse(subcommand, "--module " + path + ": a folder, not a module");
        }
    }
    return kExitOk;
}

int Main(int argc, char** argv) {
#ifdef _WIN32
    // Byte-exact output under Wine and Windows alike: no CR inserted before line feeds.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    Options options;
    // Named, not taken from argv[0]: every usage line says "qavo-host", however it was started.
    CLI::App app{
        "qavo-host: plays the QAVO framework for the DOV_WWAN action module.\n"
        "Loads the module, drives a simulated modem and prints a timeline of what passes between them.",
        "qavo-host"};
    // Paths start with '/' under Wine and on POSIX hosts: never read them as Windows-style options.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("qavo-host ") + QAVO_HOST_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 failure (a failed check, the module refused), 2 misuse (a bad "
               "command line or script), 130 interrupted (143 SIGTERM, 129 SIGHUP).\n"
               "'qavo-host help SUBCOMMAND' describes one.");
    AddCommonOptions(app, options);

    CLI::App* demo =
        app.add_subcommand("demo", "a scripted scenario of under a minute: thresholds, a passive "
                                   "policy switching the radio, RF channel changes, hot-unplug");
    demo->add_option("--plot", options.plot, "also write an SVG plot of temperature, thresholds and events")
        ->type_name("FILE.svg");
    AddCommonOptions(*demo, options);

    CLI::App* run = app.add_subcommand(
        "run", "run a script of commands and print a summary; a failed check exits 1, a bad script 2");
    run->add_option("FILE", options.script, "the script ('-' reads standard input)")->required();
    run->add_flag("--modem", options.modem, "plug in a simulated modem before the first line");
    run->footer(CommandHelp());
    AddCommonOptions(*run, options);

    CLI::App* shell = app.add_subcommand(
        "shell", "type commands one by one ('help' lists them); piped input runs like 'run -'");
    shell->add_flag("--modem", options.modem, "plug in a simulated modem first (by default none, as in run)");
    shell->add_flag("--no-modem", options.noModem, "start without a modem (the default)");
    shell->footer(CommandHelp());
    AddCommonOptions(*shell, options);

    CLI::App* get = app.add_subcommand("get", "one get: _TMP, PPPS, RFCI or PPSS");
    get->add_option("OPCODE", options.opcode, "the opcode: _TMP, PPPS, RFCI or PPSS (any letter case)")
        ->required();
    get->add_flag("--value", options.valueOnly,
                  "print only the value (38; KEY : VALUE lines for RFCI and PPSS), no timeline; with "
                  "--json one record holding it");
    get->add_flag("--no-modem", options.noModem, "do not plug in a simulated modem first");
    AddCommonOptions(*get, options);

    CLI::App* set = app.add_subcommand("set", "one set: PAT0, PAT1 (degrees C) or SPPC (0 radio on, 1 off)");
    set->add_option("OPCODE", options.opcode, "the opcode: PAT0, PAT1 or SPPC (any letter case)")->required();
    set->add_option("VALUE", options.value, "the value")->required();
    set->add_flag("--no-modem", options.noModem, "do not plug in a simulated modem first");
    AddCommonOptions(*set, options);

    CLI::App* help = app.add_subcommand("help", "describe qavo-host or one subcommand: help [SUBCOMMAND]");
    help->add_option("SUBCOMMAND", options.helpTopic, "the subcommand to describe");

    // CLI11 would call an unknown word a missing subcommand; name it and offer the nearest.
    if (const std::optional<std::string> word = FirstWord(argc, argv); word && !IsSubcommand(*word)) {
        return UnknownSubcommand(*word);
    }
    try {
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForAllHelp& e) {
        return app.exit(e);
    } catch (const CLI::CallForVersion& e) {
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        const std::vector<CLI::App*> parsed = app.get_subcommands();
        const CLI::App* subcommand = parsed.empty() ? nullptr : parsed.back();
        return Misuse(subcommand, (subcommand != nullptr ? subcommand->get_name() + ": " : "") + e.what());
    }
    if (help->parsed()) {
        const std::string topic = options.helpTopic;
        if (!topic.empty() && !IsSubcommand(topic)) {
            return UnknownSubcommand(topic);
        }
        app.clear(); // help of the whole program, not of the 'help' subcommand just parsed
        const std::string text = topic.empty() ? app.help() : app.get_subcommand(topic)->help("qavo-host");
        std::fputs(text.c_str(), stdout);
        return FinishOutput(kExitOk, 0);
    }
    const std::vector<CLI::App*> parsed = app.get_subcommands();
    const CLI::App* subcommand = parsed.empty() ? nullptr : parsed.back();
    if (const int misuse = CheckOptions(options, subcommand); misuse != kExitOk) {
        return misuse;
    }
    InstallInterruptHandler();
    if (demo->parsed()) {
        return RunDemoCommand(options, demo);
    }
    if (run->parsed()) {
        return RunScript(options);
    }
    if (shell->parsed()) {
        return RunShell(options);
    }
    return RunSingle(options, subcommand, set->parsed());
}

} // namespace
} // namespace qavo::harness

int main(int argc, char** argv) {
    // Catching here guarantees that the stack is unwound, so a live Session runs its destructor
    // and closes the module. The result equals kExitFailure.
    try {
        return qavo::harness::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qavo-host: %s\n", e.what());
        return 1;
    }
}
