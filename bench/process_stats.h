// What the benchmarks read of the process besides the time: context switches, CPU time, live handles
// and the threads asleep. On POSIX from the kernel directly; under Wine from the Linux /proc the
// process can read through Wine's Z: drive (a Windows program has no such counts of its own).
#pragma once

namespace bench {

// Context switches of the process's threads. `known` is false where they cannot be read. On POSIX
// threads that have ended still count; under Wine only the threads alive are summed.
struct Switches {
    double voluntary = 0;
    double involuntary = 0;
    bool known = true;
};
Switches ProcessSwitches();

double ThreadCpuSeconds();  // the calling thread
double ProcessCpuSeconds(); // every thread of the process (under Wine: every thread alive)

// Threads of the process asleep in the kernel right now (other than the caller), or -1 where unknown.
int ThreadsAsleep();

} // namespace bench
