/*
 * Counts Ctrl-C presses in one atomic that the handler raises and the waiting code polls through
 * Interrupted.
 */
#include "tools/qavo-host/interrupt.h"

#include <atomic>
#include <csignal>
#include <cstdlib>

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <unistd.h>
#endif

namespace qavo::harness {

namespace {

std::atomic<int> g_Presses{0};

// Async-signal-safe: an atomic and, on the second press, write and _exit.
void OnPress() {
    // fetch_add returns the count before the press: 0 the first time, which just records it, and 1
    // the second time, which exits.
    if (g_Presses.fetch_add(1) >= 1) {
        static const char kBye[] = "\nqavo-host: interrupted again, exiting without closing the module\n";
#ifdef _WIN32
        DWORD written = 0;
        WriteFile(GetStdHandle(STD_ERROR_HANDLE), kBye, sizeof(kBye) - 1, &written, nullptr);
        ExitProcess(kExitInterrupted);
#else
        const ssize_t ignored = write(STDERR_FILENO, kBye, sizeof(kBye) - 1);
        (void)ignored;
        // Unlike exit, _exit runs no atexit handlers or static destructors, which are not allowed
        // in a signal handler.
        _exit(kExitInterrupted);
#endif
    }
}

#ifdef _WIN32
BOOL WINAPI OnConsoleEvent(DWORD type) {
    if (type != CTRL_C_EVENT && type != CTRL_BREAK_EVENT) {
        return FALSE;
    }
    OnPress();
    // TRUE marks the event as handled; otherwise the default handler would end the process on the
    // first press.
    return TRUE;
}
#else
void OnSignal(int) {
    OnPress();
}
#endif

} // namespace

void InstallInterruptHandler() {
#ifdef _WIN32
    SetConsoleCtrlHandler(&OnConsoleEvent, TRUE);
#else
    struct sigaction action {};
    action.sa_handler = &OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0; // no SA_RESTART: a blocking read at the shell prompt returns
    sigaction(SIGINT, &action, nullptr);
#endif
}

bool Interrupted() {
    return g_Presses.load() > 0;
}

void RequestInterrupt() {
    // Counts as a press, so one real Ctrl-C after it exits at once.
    g_Presses.fetch_add(1);
}

void ClearInterrupt() {
    g_Presses.store(0);
}

} // namespace qavo::harness
