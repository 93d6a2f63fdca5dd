// Ctrl-C, SIGTERM and SIGHUP as the harness takes them. The first one is acknowledged at once on
// standard error, lets the command in progress end (a wait or sleep at once, a call into the module
// when the module answers), runs nothing after it, closes the module (ActionDestroy) and exits with
// the signal's status; a second one exits at once. At the shell's prompt Ctrl-C only drops the line.
#pragma once

namespace qavo::harness {

// The exit status after an interruption, as shells report a process ended by the signal.
inline constexpr int kExitInterrupted = 130; // SIGINT, Ctrl-C
inline constexpr int kExitTerminated = 143;  // SIGTERM
inline constexpr int kExitHungUp = 129;      // SIGHUP

// How long a call into the module may take before the module gives up on its modem.
inline constexpr int kModuleAnswerSeconds = 5;

void InstallInterruptHandler();
bool Interrupted();
// The exit status that belongs to the first interruption (130 when none came).
int InterruptStatus();
// Whether the interruption is a Ctrl-C, which the shell takes as "stop this command", rather than a
// request to end (SIGTERM, SIGHUP).
bool InterruptedByUser();
// Marks an interruption as if Ctrl-C was pressed (tests, and the harness itself).
void RequestInterrupt();
// The shell has stopped the command and is back at its prompt.
void ClearInterrupt();

// What the first interruption says while this object lives: a call into the module says how long
// the harness waits for its answer. Nested notes restore the outer one.
class InterruptNote {
  public:
    enum class Kind { Default, ModuleCall, Prompt };
    explicit InterruptNote(Kind kind);
    ~InterruptNote();
    InterruptNote(const InterruptNote&) = delete;
    InterruptNote& operator=(const InterruptNote&) = delete;

  private:
    int m_Previous;
};

// In the interactive shell Ctrl-C stops the command and gives the prompt back, so it says nothing of
// closing the module.
void SetShellMode(bool shell);

// At the shell's prompt Ctrl-C is taken by the line reader: it drops the line, nothing is said and
// nothing counts towards "a second one exits".
bool TakePromptInterrupt();

} // namespace qavo::harness
