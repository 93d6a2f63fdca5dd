// qavo-host: plays the QAVO framework for the DOV_WWAN action module. Loads the module by path, drives
// the simulated Mobile Broadband platform, and prints what passes between them.
#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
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

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitMisuse = 2;

constexpr const char* kSubcommands[] = {"demo", "run", "shell", "get", "set", "help"};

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
    bool mbimProxy = false;           // --platform mbim: open through mbim-proxy
};

bool StdinIsTerminal() {
    return IsTerminal(stdin);
}

void Error(const std::string& message) {
    std::fprintf(stderr, "qavo-host: %s\n", message.c_str());
}

// The edit distance, to offer the subcommand a mistyped word was probably meant to be.
size_t Distance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        row[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

bool IsSubcommand(const std::string& word) {
    return std::find(std::begin(kSubcommands), std::end(kSubcommands), word) != std::end(kSubcommands);
}

int UnknownSubcommand(const std::string& word) {
    std::string nearest;
    size_t best = 3; // farther than two edits is no suggestion
    for (const char* name : kSubcommands) {
        const size_t d = Distance(word.substr(0, 64), name);
        if (d < best) {
            best = d;
            nearest = name;
        }
    }
    std::string message = "unknown subcommand " + Quoted(word);
    if (!nearest.empty()) {
        message += "; did you mean '" + nearest + "'?";
    }
    Error(message + "\nSubcommands: demo, run, shell, get, set, help. 'qavo-host help' says more.");
    return kExitMisuse;
}

// The first word that is not an option, skipping the values of the options that take one.
std::optional<std::string> FirstWord(int argc, char** argv) {
    static const char* kWithValue[] = {"--module", "--platform", "--trace-level", "--plot", "--device"};
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--") {
            return i + 1 < argc ? std::optional<std::string>(argv[i + 1]) : std::nullopt;
        }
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
    errno = 0;
    const bool flushed = std::fflush(stdout) == 0;
    if (flushed && !std::ferror(stdout) && timelineError == 0) {
        return status;
    }
    const int error = timelineError != 0 ? timelineError : errno != 0 ? errno : EIO;
    Error(std::string("cannot write to standard output: ") + std::strerror(error));
    return status == kExitOk ? kExitFailure : status;
}

// Everything a subcommand needs: the platform, the loaded module and the output, set up in that order
// and taken down in reverse.
class Session {
  public:
    explicit Session(const Options& options)
        : m_Options(options), m_Timeline(options.valueOnly ? nullptr : stdout,
                                         options.json ? OutputFormat::Json : OutputFormat::Text),
          m_Sim(m_Timeline), m_Host(m_Timeline, m_Inbox) {}

    ~Session() { Close(); }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Start(bool plugModem) {
        std::string error;
        if (UsesSim() && !m_Sim.Install(error)) {
            return Fail(error);
        }
        if (m_Options.platform == "mbim" && !StartMbim()) {
            return false;
        }
        const std::string path = m_Options.module.empty() ? DefaultModulePath() : m_Options.module;
        if (!m_Host.Open(path, m_Options.traceLevel, error)) {
            return Fail(error);
        }
        if (plugModem && CanPlugModems() && !Modems()->AddModem(true, std::string(), error)) {
            return Fail(error);
        }
        return true;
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
    }

    bool UsesSim() const {
        return m_Options.platform == "sim";
    }
    // What modem commands drive: the simulated platform, emulated MBIM modems, or (real devices, the
    // operating system's service) something that refuses them.
    ModemControl* Modems() {
        if (UsesSim()) {
            return &m_SimModems;
        }
#ifdef QAVO_HOST_MBIM
        return m_MbimModems.get();
#else
        return nullptr;
#endif
    }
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
            nlohmann::json record = fields;
            record["error"] = message;
            m_Timeline.Emit("FAIL", "error", message, record);
        }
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

    int Finish(int status) {
        const int error = m_Timeline.WriteError();
        Close();
        return FinishOutput(status, error);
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
            m_MbimBackEnd = std::make_unique<EmulatedMbimModems>(m_Options.mbimProxy);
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
        Timeline timeline(stdout, OutputFormat::Json);
        nlohmann::json fields{{"error", message}, {"source", options.script}};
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
    if (std::filesystem::is_directory(std::filesystem::u8path(path), fsError)) {
        error = "cannot read " + path + ": it is a directory, not a script";
        return false;
    }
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

// What run and a non-interactive shell print last: checks passed and failed and the time it took.
void Summarise(Session& session, const Interpreter& interpreter, const std::string& source, int stoppedAt,
               bool interrupted) {
    const double seconds = session.Output().Now();
    std::string text =
        Printf("%s: %d check%s passed, %d failed, %.1f s", source.c_str(), interpreter.Passed(),
               interpreter.Passed() == 1 ? "" : "s", interpreter.Failed(), seconds);
    if (interrupted) {
        text += Printf("; interrupted at line %d", stoppedAt);
    } else if (stoppedAt > 0) {
        text += Printf("; stopped at line %d", stoppedAt);
    }
    session.Output().Emit(
        interpreter.Failed() > 0 || stoppedAt > 0 ? "FAIL" : "==", "summary", text,
        nlohmann::json{{"source", source},
                       {"passed", interpreter.Passed()},
                       {"failed", interpreter.Failed()},
                       {"seconds", static_cast<double>(std::llround(seconds * 1000)) / 1000},
                       {"stopped_at", stoppedAt > 0 ? nlohmann::json(stoppedAt) : nlohmann::json()},
                       {"interrupted", interrupted}});
}

// The outcome of a command that failed: Ctrl-C ends the run with its own status.
int Stopped(Session& session) {
    if (Interrupted()) {
        Error("interrupted; closing the module");
        return session.Finish(kExitInterrupted);
    }
    return session.Finish(kExitFailure);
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
    if (!session.Start(options.modem)) {
        return session.Finish(kExitFailure);
    }
    Interpreter interpreter = session.MakeInterpreter(source);
    for (const Command& command : commands) {
        std::string failure;
        if (!interpreter.Execute(command, failure)) {
            Error(failure);
            Summarise(session, interpreter, source, command.line, Interrupted());
            return Stopped(session);
        }
    }
    Summarise(session, interpreter, source, 0, false);
    return session.Finish(kExitOk);
}

int RunShell(const Options& options) {
    Session session(options);
    if (!session.Start(options.modem)) {
        return session.Finish(kExitFailure);
    }
    Interpreter interpreter = session.MakeInterpreter("shell");
    const bool interactive = StdinIsTerminal();
    if (interactive) {
        std::fprintf(stderr,
                     "qavo-host shell: one command a line, 'help' lists them, 'quit' or Ctrl-D leaves.%s\n"
                     "No modem is plugged in yet: 'modem add' plugs one in.\n",
                     LineReader::Edits() ? " Arrow keys edit and recall lines." : "");
    }
    LineReader reader(session.Output(), interactive);
    int lineNumber = 0;
    std::string line;
    while (!Interrupted() && reader.Read(line)) {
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
                Summarise(session, interpreter, "shell", lineNumber, false);
                return session.Finish(kExitMisuse);
            }
            continue;
        }
        std::string failure;
        if (command && !interpreter.Execute(*command, failure)) {
            Error(failure);
            if (!interactive || Interrupted()) {
                Summarise(session, interpreter, "shell", lineNumber, Interrupted());
                return Stopped(session);
            }
        }
    }
    if (Interrupted()) {
        return Stopped(session);
    }
    if (!interactive) {
        Summarise(session, interpreter, "shell", 0, false);
    }
    return session.Finish(kExitOk);
}

int RunSingle(const Options& options, bool isSet) {
    if (options.opcode.size() != 4) {
        Error("opcode " + Quoted(options.opcode) +
              " is not four characters (_TMP, PPPS, RFCI, PPSS, PAT0, PAT1, SPPC)");
        return kExitMisuse;
    }
    std::string line = (isSet ? "set " : "get ") + options.opcode + (isSet ? " " + options.value : "");
    std::optional<ParseError> error;
    const std::optional<Command> command = ParseCommand(line, 1, error);
    if (error || !command) {
        Error(error ? error->message : "nothing to do");
        return kExitMisuse;
    }
    Session session(options);
    if (!session.Start(!options.noModem)) {
        return session.Finish(kExitFailure);
    }
    Interpreter interpreter = session.MakeInterpreter("command line");
    std::string failure;
    if (!interpreter.Execute(*command, failure)) {
        session.Fail(failure);
        return session.Finish(kExitFailure);
    }
    if (isSet) {
        const StatusCode status = interpreter.LastStatus().value_or(QAVO_OK);
        if (status != QAVO_OK) {
            session.Fail("the module answered " + StatusText(status), nlohmann::json{{"status", status}});
            return session.Finish(kExitFailure);
        }
        // The module answers QAVO_OK for a set it could not make (it starts its detection poll).
        if (const std::string unserved = session.Unserved(); !unserved.empty()) {
            session.Fail(unserved);
            return session.Finish(kExitFailure);
        }
        return session.Finish(kExitOk);
    }
    const Reply& reply = *interpreter.LastReply();
    if (reply.status != QAVO_OK) {
        session.Fail("the module answered " + StatusText(reply.status),
                     nlohmann::json{{"status", reply.status}});
        return session.Finish(kExitFailure);
    }
    if (reply.dataSize == 0) {
        const std::string unserved = session.Unserved();
        session.Fail(unserved.empty() ? "the module answered QAVO_OK but wrote no value (no modem answered)"
                                      : unserved);
        return session.Finish(kExitFailure);
    }
    if (options.valueOnly) {
        const std::string values = ReplyValues(reply);
        if (values.empty()) {
            session.Fail("the reply holds no value to print" +
                         (reply.decodeError.empty() ? std::string() : ": " + reply.decodeError));
            return session.Finish(kExitFailure);
        }
        std::fputs(values.c_str(), stdout);
    }
    return session.Finish(kExitOk);
}

int RunDemoCommand(const Options& options) {
    if (options.platform != "sim" && !(options.platform == "mbim" && options.devices.empty())) {
        Error(options.platform == "mbim" ? "the demo drives an emulated modem: leave out --device"
                                         : "the demo needs the simulated platform (drop --platform system)");
        return kExitMisuse;
    }
    // The plot's file is opened before the demo runs: a path that cannot be written is a mistake
    // on the command line, not something to learn after the whole scenario.
    std::ofstream plot;
    std::string plotPath;
    if (!options.plot.empty()) {
        std::error_code fsError;
        const std::filesystem::path wanted = std::filesystem::u8path(options.plot);
        plotPath = std::filesystem::absolute(wanted, fsError).lexically_normal().u8string();
        if (fsError) {
            plotPath = options.plot;
        }
        errno = 0;
        plot.open(wanted, std::ios::binary | std::ios::trunc);
        if (!plot) {
            Error("cannot write the plot to " + plotPath + ": " + std::strerror(errno != 0 ? errno : EACCES));
            return kExitMisuse;
        }
    }
    if (!options.json) {
        std::fputs(
            "qavo-host demo: the DOV_WWAN action module against a simulated modem, in under a minute.\n",
            stdout);
    }
    Session session(options);
    if (!session.Start(false)) {
        return session.Finish(kExitFailure);
    }
    DemoOptions demo;
    demo.plot = options.plot.empty() ? nullptr : &plot;
    demo.plotPath = plotPath;
    demo.traceLevel = options.traceLevel;
    const int status = RunDemo(session.Host(), *session.Modems(), session.Inbox(), session.Output(), demo);
    if (Interrupted()) {
        return Stopped(session);
    }
    return session.Finish(status);
}

void AddCommonOptions(CLI::App& app, Options& options) {
    app.add_option("--module", options.module,
                   "the action module to load (default: the one built beside qavo-host); a bare file "
                   "name means the current directory");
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
    app.add_flag("--mbim-proxy", options.mbimProxy,
                 "with --platform mbim: open devices through mbim-proxy (beside ModemManager)");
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
// device options without the MBIM platform are a mistake too.
bool CheckOptions(Options& options) {
    int64_t level = 0;
    if (!ParseInteger(options.traceLevelText, level) || level < 0 || level > 4) {
        Error("--trace-level: " + Quoted(options.traceLevelText) + " is not a level from 0 to 4");
        return false;
    }
    options.traceLevel = static_cast<uint32_t>(level);
    if (options.platform != "mbim" && (!options.devices.empty() || options.mbimProxy)) {
        Error("--device and --mbim-proxy go with --platform mbim");
        return false;
    }
    return true;
}

int Main(int argc, char** argv) {
#ifdef _WIN32
    // Byte-exact output under Wine and Windows alike: no CR inserted before line feeds.
    _setmode(_fileno(stdout), _O_BINARY);
    _setmode(_fileno(stderr), _O_BINARY);
#endif
    Options options;
    CLI::App app{
        "qavo-host: plays the QAVO framework for the DOV_WWAN action module.\n"
        "Loads the module, drives a simulated modem and prints a timeline of what passes between them."};
    // Paths start with '/' under Wine and on POSIX hosts: never read them as Windows-style options.
    app.allow_windows_style_options(false);
    app.set_version_flag("--version", std::string("qavo-host ") + QAVO_HOST_VERSION);
    app.require_subcommand(1);
    app.footer("Exit status: 0 success, 1 failure (a failed check, the module refused), 2 misuse (a bad "
               "command line or script), 130 interrupted.\n'qavo-host help SUBCOMMAND' describes one.");
    AddCommonOptions(app, options);

    CLI::App* demo =
        app.add_subcommand("demo", "a scripted scenario of under a minute: thresholds, a passive "
                                   "policy switching the radio, RF channel changes, hot-unplug");
    demo->add_option("--plot", options.plot, "also write an SVG plot of temperature, thresholds and events");
    AddCommonOptions(*demo, options);

    CLI::App* run = app.add_subcommand(
        "run", "run a script of commands and print a summary; a failed check exits 1, a bad script 2");
    run->add_option("file", options.script, "the script ('-' reads standard input)")->required();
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
    get->add_option("opcode", options.opcode, "the opcode")->required();
    get->add_flag("--value", options.valueOnly,
                  "print only the value (38; KEY : VALUE lines for RFCI and PPSS), no timeline");
    get->add_flag("--no-modem", options.noModem, "do not plug in a simulated modem first");
    AddCommonOptions(*get, options);

    CLI::App* set = app.add_subcommand("set", "one set: PAT0, PAT1 (degrees C) or SPPC (0 radio on, 1 off)");
    set->add_option("opcode", options.opcode, "the opcode")->required();
    set->add_option("value", options.value, "the value")->required();
    set->add_flag("--no-modem", options.noModem, "do not plug in a simulated modem first");
    AddCommonOptions(*set, options);

    CLI::App* help = app.add_subcommand("help", "describe qavo-host or one subcommand: help [SUBCOMMAND]");
    help->add_option("subcommand", options.helpTopic, "the subcommand to describe");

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
        app.exit(e);
        return kExitMisuse;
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
    if (!CheckOptions(options)) {
        return kExitMisuse;
    }
    InstallInterruptHandler();
    if (demo->parsed()) {
        return RunDemoCommand(options);
    }
    if (run->parsed()) {
        return RunScript(options);
    }
    if (shell->parsed()) {
        return RunShell(options);
    }
    return RunSingle(options, set->parsed());
}

} // namespace
} // namespace qavo::harness

int main(int argc, char** argv) {
    try {
        return qavo::harness::Main(argc, argv);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qavo-host: %s\n", e.what());
        return 1;
    }
}
