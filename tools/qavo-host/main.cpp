// qavo-host: plays the QAVO framework for the DOV_WWAN action module. Loads the module by path, drives
// the simulated Mobile Broadband platform, and prints what passes between them.
#include <cstdio>
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <CLI/CLI.hpp>

#include "host/status_codes.h"
#include "tools/qavo-host/action_host.h"
#include "tools/qavo-host/demo_scenario.h"
#include "tools/qavo-host/host_functions.h"
#include "tools/qavo-host/host_inbox.h"
#include "tools/qavo-host/interpreter.h"
#include "tools/qavo-host/module_loader.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/script.h"
#include "tools/qavo-host/sim_platform.h"
#ifdef QAVO_HOST_MBIM
#include "mbimplat/mbimplat.h"
#endif
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {
namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailure = 1;
constexpr int kExitMisuse = 2;

struct Options {
    std::string module;
    std::string platform = "sim";
    uint32_t traceLevel = 2;
    bool json = false;
    bool noModem = false;
    std::string plot;
    std::string script;
    std::string opcode;
    std::string value;
    std::vector<std::string> devices; // --platform mbim: control-channel paths
};

bool StdinIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stdin)) != 0;
#else
    return isatty(STDIN_FILENO) != 0;
#endif
}

// Everything a subcommand needs: the platform, the loaded module and the output, set up in that order
// and taken down in reverse.
class Session {
  public:
    explicit Session(const Options& options)
        : m_Options(options), m_Timeline(stdout, options.json ? OutputFormat::Json : OutputFormat::Text),
          m_Sim(m_Timeline), m_Host(m_Timeline, m_Inbox) {}

    ~Session() {
        m_Host.Close();
        m_Sim.Uninstall();
#ifdef QAVO_HOST_MBIM
        if (m_Options.platform == "mbim") {
            mbimplat_uninstall();
        }
#endif
        DetachHostFunctions();
    }
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;

    bool Start(bool plugModem) {
        std::string error;
        if (UsesSim() && !m_Sim.Install(error)) {
            return Error(error);
        }
        if (m_Options.platform == "mbim" && !StartMbim()) {
            return false;
        }
        const std::string path = m_Options.module.empty() ? DefaultModulePath() : m_Options.module;
        if (!m_Host.Open(path, m_Options.traceLevel, error)) {
            return Error(error);
        }
        if (plugModem && UsesSim() && !m_Sim.AddModem(true, std::string(), error)) {
            return Error(error);
        }
        return true;
    }

    bool UsesSim() const { return m_Options.platform == "sim"; }
    ActionHost& Host() { return m_Host; }
    SimPlatform& Sim() { return m_Sim; }
    HostInbox& Inbox() { return m_Inbox; }
    Timeline& Output() { return m_Timeline; }

    Interpreter MakeInterpreter(const std::string& source) {
        return Interpreter(m_Host, UsesSim() ? &m_Sim : nullptr, m_Inbox, m_Timeline, source);
    }

    static bool Error(const std::string& message) {
        std::fprintf(stderr, "qavo-host: %s\n", message.c_str());
        return false;
    }

  private:
    // Real MBIM devices (or the emulator's pty) through libmbim, each offered as one interface.
    bool StartMbim() {
#ifdef QAVO_HOST_MBIM
        if (mbimplat_install() != 0) {
            return Error("the MBIM platform did not install");
        }
        for (const std::string& device : m_Options.devices) {
            const int32_t hr = mbimplat_add_device(device.c_str(), 5000);
            if (hr != 0) {
                return Error("cannot open MBIM device " + device + ": " + HresultText(hr));
            }
        }
        return true;
#else
        return Error("this qavo-host was built without the MBIM platform (libmbim-glib)");
#endif
    }

    const Options& m_Options;
    Timeline m_Timeline;
    HostInbox m_Inbox;
    SimPlatform m_Sim;
    ActionHost m_Host;
};

int RunScript(const Options& options) {
    std::ifstream in(options.script, std::ios::binary);
    if (!in) {
        Session::Error("cannot read " + options.script);
        return kExitFailure;
    }
    std::stringstream text;
    text << in.rdbuf();
    std::vector<Command> commands;
    ParseError parseError;
    if (!ParseScript(text.str(), commands, parseError)) {
        Session::Error(options.script + ":" + std::to_string(parseError.line) + ": " + parseError.message);
        return kExitFailure;
    }
    Session session(options);
    if (!session.Start(false)) {
        return kExitFailure;
    }
    Interpreter interpreter = session.MakeInterpreter(options.script);
    for (const Command& command : commands) {
        std::string failure;
        if (!interpreter.Execute(command, failure)) {
            Session::Error(failure);
            return kExitFailure;
        }
    }
    return kExitOk;
}

int RunShell(const Options& options) {
    Session session(options);
    if (!session.Start(!options.noModem)) {
        return kExitFailure;
    }
    Interpreter interpreter = session.MakeInterpreter("shell");
    const bool interactive = StdinIsTerminal();
    if (interactive) {
        std::fputs("qavo-host shell: one command a line, 'help' lists them, 'quit' or end of input leaves.\n",
                   stdout);
    }
    int failures = 0;
    int lineNumber = 0;
    std::string line;
    while (true) {
        if (interactive) {
            std::fputs("qavo> ", stdout);
            std::fflush(stdout);
        }
        if (!std::getline(std::cin, line)) {
            break;
        }
        ++lineNumber;
        if (line == "quit" || line == "exit") {
            break;
        }
        std::optional<ParseError> error;
        const std::optional<Command> command = ParseCommand(line, lineNumber, error);
        if (error) {
            Session::Error("shell:" + std::to_string(error->line) + ": " + error->message);
            ++failures;
            continue;
        }
        std::string failure;
        if (command && !interpreter.Execute(*command, failure)) {
            Session::Error(failure);
            ++failures;
        }
    }
    // Interactive mistakes are part of exploring; piped input is a script and fails like one.
    return interactive || failures == 0 ? kExitOk : kExitFailure;
}

int RunSingle(const Options& options, bool isSet) {
    if (options.opcode.size() != 4) {
        Session::Error("opcode '" + options.opcode + "' is not four characters");
        return kExitMisuse;
    }
    std::string line = (isSet ? "set " : "get ") + options.opcode + (isSet ? " " + options.value : "");
    std::optional<ParseError> error;
    const std::optional<Command> command = ParseCommand(line, 1, error);
    if (error || !command) {
        Session::Error(error ? error->message : "nothing to do");
        return kExitMisuse;
    }
    Session session(options);
    if (!session.Start(!options.noModem)) {
        return kExitFailure;
    }
    Interpreter interpreter = session.MakeInterpreter("command line");
    std::string failure;
    if (!interpreter.Execute(*command, failure)) {
        Session::Error(failure);
        return kExitFailure;
    }
    if (isSet) {
        return kExitOk;
    }
    const Reply& reply = *interpreter.LastReply();
    if (reply.status != QAVO_OK) {
        Session::Error("the module answered " + StatusText(reply.status));
        return kExitFailure;
    }
    if (reply.dataSize == 0) {
        Session::Error("the module answered QAVO_OK but wrote no value (no modem answered)");
        return kExitFailure;
    }
    return kExitOk;
}

int RunDemoCommand(const Options& options) {
    if (!options.json) {
        std::fputs(
            "qavo-host demo: the DOV_WWAN action module against a simulated modem, in under a minute.\n",
            stdout);
    }
    if (options.platform != "sim") {
        Session::Error("the demo needs the simulated platform (drop --platform system)");
        return kExitMisuse;
    }
    Session session(options);
    if (!session.Start(false)) {
        return kExitFailure;
    }
    DemoOptions demo;
    demo.plotPath = options.plot;
    demo.traceLevel = options.traceLevel;
    return RunDemo(session.Host(), session.Sim(), session.Inbox(), session.Output(), demo);
}

void AddCommonOptions(CLI::App& app, Options& options) {
    app.add_option("--module", options.module,
                   "the action module to load (default: the one built beside qavo-host)");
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
    app.add_option("--device", options.devices, "with --platform mbim: an MBIM control device (repeatable)");
#else
    app.add_option("--platform", options.platform,
                   "sim: the simulated Mobile Broadband platform (the only one here)")
        ->check(CLI::IsMember({"sim"}));
#endif
#endif
    app.add_option("--trace-level", options.traceLevel, "the module's trace verbosity, 0 to 4 (default 2)")
        ->check(CLI::Range(0, 4));
    app.add_flag("--json", options.json, "print the timeline as JSON Lines");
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
    AddCommonOptions(app, options);

    CLI::App* demo =
        app.add_subcommand("demo", "a scripted scenario of under a minute: thresholds, a passive "
                                   "policy switching the radio, RF channel changes, hot-unplug");
    demo->add_option("--plot", options.plot, "also write an SVG plot of temperature, thresholds and events");
    AddCommonOptions(*demo, options);

    CLI::App* run = app.add_subcommand("run", "run a script of commands; a failed expect exits 1");
    run->add_option("file", options.script, "the script")->required();
    run->footer(CommandHelp());
    AddCommonOptions(*run, options);

    CLI::App* shell = app.add_subcommand("shell", "type commands one by one ('help' lists them)");
    shell->add_flag("--no-modem", options.noModem, "start without a simulated modem plugged in");
    shell->footer(CommandHelp());
    AddCommonOptions(*shell, options);

    CLI::App* get = app.add_subcommand("get", "one get: _TMP, PPPS, RFCI or PPSS");
    get->add_option("opcode", options.opcode, "the opcode")->required();
    get->add_flag("--no-modem", options.noModem, "do not plug in a simulated modem first");
    AddCommonOptions(*get, options);

    CLI::App* set = app.add_subcommand("set", "one set: PAT0, PAT1 (degrees C) or SPPC (0 radio on, 1 off)");
    set->add_option("opcode", options.opcode, "the opcode")->required();
    set->add_option("value", options.value, "the value")->required();
    set->add_flag("--no-modem", options.noModem, "do not plug in a simulated modem first");
    AddCommonOptions(*set, options);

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
