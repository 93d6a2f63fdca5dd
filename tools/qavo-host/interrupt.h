// Ctrl-C as the harness takes it: the first one stops the wait or sleep in progress, after which the
// harness closes the module (ActionDestroy) and exits; a second one exits at once.
#pragma once

namespace qavo::harness {

// The exit status after an interruption, as shells report a process ended by SIGINT.
inline constexpr int kExitInterrupted = 130;

void InstallInterruptHandler();
bool Interrupted();
// Marks an interruption as if Ctrl-C was pressed (tests, and the harness itself).
void RequestInterrupt();
void ClearInterrupt();

} // namespace qavo::harness
