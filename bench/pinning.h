// Where the timed threads run. A cross-thread hand-over costs what the two CPUs involved make it cost
// (the same core, two cores of one cache, two sockets), so a figure and the floor it is held against
// are measured on the same two CPUs, chosen here, with every thread of the process pinned for the
// measurement and given back the process's CPUs afterwards.
#pragma once

#include <cstdint>
#include <string>

namespace bench {

// The two CPUs of the measurements: QAVO_BENCH_CPUS="A,B" when set, else the last two CPUs this
// process may run on. host < 0: fewer than two CPUs, nothing is pinned.
struct CpuPair {
    int host = -1; // the calling (host) thread
    int peer = -1; // the other threads: the platform's, the module's
    std::string Text() const;
};
CpuPair BenchCpus();

// An id of a thread of this process, as the pinning functions take it.
uint64_t CurrentThreadId();

// Pins every thread of the process to `others`, except `special`, pinned to `special_cpu`; the
// destructor gives every thread (those started meanwhile too) the process's CPUs again. ok() is false
// when a thread could not be pinned (the figures then say so).
class Pinned {
  public:
    Pinned(int others, uint64_t special, int specialCpu);
    // The calling thread on pair.host, every other one on pair.peer.
    explicit Pinned(const CpuPair& pair);
    ~Pinned();
    Pinned(const Pinned&) = delete;
    Pinned& operator=(const Pinned&) = delete;
    bool ok() const { return m_Ok; }

  private:
    bool m_Ok = false;
};

// Pins the calling thread alone (for floor threads that place themselves); false when it cannot be.
bool PinCallingThread(int cpu);

} // namespace bench
