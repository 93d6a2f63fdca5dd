/*
 * Turns Ctrl-C and termination requests into shared atomic state that the rest of the program
 * polls. The platform callbacks feed one handler, which records the first exit status, counts
 * presses and picks the message to write. Normal code reads that state through the query
 * functions, and tells the handler what is going on through InterruptNote and SetShellMode. A
 * second counted press ends the process from inside the handler, so no destructors run then.
 */
#include "tools/qavo-host/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <io.h>
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qavo::harness {

namespace {

std::atomic<int> g_Presses{0};
std::atomic<int> g_Status{0}; // the exit status of the first interruption
// Holds the Kind as an int, so the handler can read it with one atomic load.
std::atomic<int> g_Note{static_cast<int>(InterruptNote::Kind::Default)};
std::atomic<bool> g_PromptInterrupt{false};
std::atomic<bool> g_ShellMode{false};
// A plain bool is enough: it is written before the handler is installed and only read afterwards.
bool g_StderrIsTerminal = false;

// The acknowledgements, fixed text: the handler may only write what exists already.
constexpr char kAtTerminal[] = "\r\x1b[K"; // over a countdown or the echoed ^C
constexpr char kStopping[] =
    "qavo-host: interrupting: stopping, then closing the module; a second Ctrl-C exits at once\n";
constexpr char kWaitingForModule[] = "qavo-host: interrupting: waiting up to 5 s for the module's answer, "
                                     "then closing it; a second Ctrl-C exits at once\n";
constexpr char kShellWaitingForModule[] =
    "qavo-host: interrupting: waiting up to 5 s for the module's answer; a second Ctrl-C exits at once\n";
constexpr char kAgain[] = "\nqavo-host: interrupted again, exiting without closing the module\n";
static_assert(kModuleAnswerSeconds == 5, "the acknowledgement names the module's answer time");

void Say(const char* text, size_t length) {
#ifdef _WIN32
    DWORD written = 0;
    WriteFile(GetStdHandle(STD_ERROR_HANDLE), text, static_cast<DWORD>(length), &written, nullptr);
#else
    const ssize_t ignored = write(STDERR_FILENO, text, length);
    (void)ignored;
#endif
}

[[noreturn]] void ExitNow(int status) {
#ifdef _WIN32
    ExitProcess(static_cast<UINT>(status));
#else
    _exit(status);
#endif
}

// Async-signal-safe: atomics, write and _exit only.
void OnInterrupt(int status, bool userInterrupt) {
    // Only Ctrl-C is diverted at the prompt. A SIGTERM there falls through and is counted, so the
    // session ends.
    if (userInterrupt && g_Note.load() == static_cast<int>(InterruptNote::Kind::Prompt)) {
        g_PromptInterrupt.store(true);
        return;
    }
    int none = 0;
    // The exchange succeeds only while the status is 0. After SIGTERM and then Ctrl-C, g_Status
    // stays 143, but the immediate exit below uses the second one's 130.
    g_Status.compare_exchange_strong(none, status); // before the press shows, so it is read with it
    // fetch_add returns the old count: 0 for the first press, which goes on, and 1 for the second,
    // which exits.
    if (g_Presses.fetch_add(1) >= 1) {
        Say(kAgain, sizeof(kAgain) - 1);
        ExitNow(status);
    }
    const bool moduleCall = g_Note.load() == static_cast<int>(InterruptNote::Kind::ModuleCall);
    const bool shellCommand = userInterrupt && g_ShellMode.load();
    if (shellCommand && !moduleCall) {
        return; // a wait or sleep stops at once and says so on its own line
    }
    if (g_StderrIsTerminal) {
        Say(kAtTerminal, sizeof(kAtTerminal) - 1);
    }
    if (shellCommand) {
        Say(kShellWaitingForModule, sizeof(kShellWaitingForModule) - 1);
    } else if (moduleCall) {
        Say(kWaitingForModule, sizeof(kWaitingForModule) - 1);
    } else {
        Say(kStopping, sizeof(kStopping) - 1);
    }
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD type) {
    // FALSE hands other console events, such as closing the window, to the next handler.
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    OnInterrupt(kExitInterrupted, true);
    return TRUE;
}
#else
void OnSignal(int signal) {
    switch (signal) {
    case SIGTERM:
        OnInterrupt(kExitTerminated, false);
        break;
    case SIGHUP:
        OnInterrupt(kExitHungUp, false);
        break;
    default:
        OnInterrupt(kExitInterrupted, true);
        break;
    }
}
#endif

} // namespace

void InstallInterruptHandler() {
#ifdef _WIN32
    g_StderrIsTerminal = _isatty(_fileno(stderr)) != 0;
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
    g_StderrIsTerminal = isatty(STDERR_FILENO) != 0;
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking read at the shell prompt returns
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        sigaction(signal, &action, nullptr);
    }
#endif
}

bool Interrupted() {
    return g_Presses.load() > 0;
}

int InterruptStatus() {
    const int status = g_Status.load();
    // Status 0 means nothing is recorded, so it can't serve as an interruption's own status.
    return status != 0 ? status : kExitInterrupted;
}

bool InterruptedByUser() {
    return Interrupted() && InterruptStatus() == kExitInterrupted;
}

// Counts as a press but prints nothing and never exits; a real Ctrl-C after it is already the
// second.
void RequestInterrupt() {
    int none = 0;
    g_Status.compare_exchange_strong(none, kExitInterrupted);
    g_Presses.fetch_add(1);
}

// Without this reset, the next Ctrl-C in the shell would count as the second and end the process.
void ClearInterrupt() {
    g_Status.store(0);
    g_Presses.store(0);
}

// The exchange keeps the outer kind for the destructor, so notes must end in reverse order of
// creation, as scoped objects do.
InterruptNote::InterruptNote(Kind kind) : m_Previous(g_Note.exchange(static_cast<int>(kind))) {}

InterruptNote::~InterruptNote() {
    g_Note.store(m_Previous);
}

void SetShellMode(bool shell) {
    g_ShellMode.store(shell);
}

bool TakePromptInterrupt() {
    // Reads and clears in one step, so a press is reported once and one arriving meanwhile isn't
    // lost.
    return g_PromptInterrupt.exchange(false);
}

} // namespace qavo::harness
