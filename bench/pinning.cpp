/*
 * Chooses a pair of CPUs once per process, then restricts threads to them by listing the process's
 * threads and setting each one's affinity. The Windows and Linux branches supply the same helpers,
 * so the code after the #endif is shared by both. On Linux the CPUs to give back are read once and
 * kept, and that read has to come before the first pin, since a later one could return a pinned
 * thread's single CPU.
 */
#include "bench/pinning.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#ifdef _WIN32
#include <windows.h>

#include <tlhelp32.h>
#else
#include <dirent.h>
#include <errno.h>
#include <sched.h>
#include <sys/syscall.h>
#include <unistd.h>
#endif

namespace bench {

std::string CpuPair::Text() const {
    if (host < 0)
        return "unpinned";
    return "CPUs " + std::to_string(host) + "+" + std::to_string(peer);
}

#ifdef _WIN32

namespace {

DWORD_PTR ProcessMask() {
    DWORD_PTR process = 0, system = 0;
    if (!GetProcessAffinityMask(GetCurrentProcess(), &process, &system))
        return 0;
    return process;
}

std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    const DWORD_PTR mask = ProcessMask();
    for (int cpu = 0; cpu < static_cast<int>(sizeof(DWORD_PTR) * 8); ++cpu) {
        // A mask of binary 1101 gives CPUs 0, 2 and 3; the zero mask of a failed query gives an
        // empty list.
        if ((mask >> cpu) & 1)
            cpus.push_back(cpu);
    }
    return cpus;
}

bool SetThreadMask(uint64_t id, DWORD_PTR mask) {
    HANDLE thread =
        OpenThread(THREAD_SET_INFORMATION | THREAD_QUERY_INFORMATION, FALSE, static_cast<DWORD>(id));
    if (thread == nullptr)
        return false;
    // The call returns the thread's previous mask, so zero can only mean failure.
    const bool done = SetThreadAffinityMask(thread, mask) != 0;
    CloseHandle(thread);
    return done;
}

// Calls visit(id) for every thread of the process; false when they cannot be listed.
template <typename Visit> bool ForEachThread(Visit visit) {
    // A thread snapshot covers the whole system whatever process id is passed, hence the owner
    // check in the loop.
    HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
    if (snapshot == INVALID_HANDLE_VALUE)
        return false;
    THREADENTRY32 entry{};
    entry.dwSize = sizeof entry;
    const DWORD self = GetCurrentProcessId();
    for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
        if (entry.th32OwnerProcessID == self)
            visit(static_cast<uint64_t>(entry.th32ThreadID));
        entry.dwSize = sizeof entry;
    }
    CloseHandle(snapshot);
    return true;
}

bool PinTo(uint64_t id, int cpu) {
    return SetThreadMask(id, static_cast<DWORD_PTR>(1) << cpu);
}

bool Unpin(uint64_t id) {
    return SetThreadMask(id, ProcessMask());
}

} // namespace

uint64_t CurrentThreadId() {
    return GetCurrentThreadId();
}

#else

namespace {

// The CPUs of the process as it started: what every thread is given back.
const cpu_set_t& ProcessMask() {
    static const cpu_set_t mask = [] {
        cpu_set_t set;
        CPU_ZERO(&set);
        // Id 0 means the calling thread. On failure the set stays empty, so AllowedCpus() finds
        // nothing and BenchCpus() has no default pair to offer.
        if (sched_getaffinity(0, sizeof set, &set) != 0)
            CPU_ZERO(&set);
        return set;
    }();
    return mask;
}

std::vector<int> AllowedCpus() {
    std::vector<int> cpus;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
        if (CPU_ISSET(cpu, &ProcessMask()))
            cpus.push_back(cpu);
    }
    return cpus;
}

template <typename Visit> bool ForEachThread(Visit visit) {
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    while (const dirent* task = readdir(tasks)) {
        // Skips "." and ".."; the other entries are named by thread id.
        if (task->d_name[0] >= '0' && task->d_name[0] <= '9')
            visit(std::strtoull(task->d_name, nullptr, 10));
    }
    closedir(tasks);
    return true;
}

bool PinTo(uint64_t id, int cpu) {
    cpu_set_t one;
    CPU_ZERO(&one);
    CPU_SET(cpu, &one);
    // A thread that ended after the listing needs no place.
    return sched_setaffinity(static_cast<pid_t>(id), sizeof one, &one) == 0 || errno == ESRCH;
}

bool Unpin(uint64_t id) {
    return sched_setaffinity(static_cast<pid_t>(id), sizeof(cpu_set_t), &ProcessMask()) == 0;
}

} // namespace

uint64_t CurrentThreadId() {
    // The kernel's thread id, the same number that /proc/self/task lists and sched_setaffinity
    // takes, so it can be compared with the ids ForEachThread visits.
    return static_cast<uint64_t>(syscall(SYS_gettid));
}

#endif

CpuPair BenchCpus() {
    static const CpuPair pair = [] {
        const std::vector<int> cpus = AllowedCpus();
        CpuPair chosen;
        if (const char* asked = std::getenv("QAVO_BENCH_CPUS")) {
            int host = -1, peer = -1;
            // "2,5" gives host 2 and peer 5; "4", "3,3" or "-1,2" prints the message and falls
            // through to the default.
            if (std::sscanf(asked, "%d,%d", &host, &peer) == 2 && host >= 0 && peer >= 0 && host != peer) {
                chosen.host = host;
                chosen.peer = peer;
                return chosen;
            }
            std::fprintf(stderr, "QAVO_BENCH_CPUS=%s: not two CPUs \"A,B\"; using the default\n", asked);
        }
        // With CPUs 0, 2, 5 and 7 allowed, host is 5 and peer 7. With fewer than two, both stay
        // -1, which Pinned and PinCallingThread refuse.
        if (cpus.size() >= 2) {
            chosen.host = cpus[cpus.size() - 2];
            chosen.peer = cpus[cpus.size() - 1];
        }
        return chosen;
    }();
    return pair;
}

Pinned::Pinned(int others, uint64_t special, int specialCpu) {
    (void)AllowedCpus(); // the process's CPUs are read before anything is pinned
    if (others < 0 || specialCpu < 0)
        return;
    bool all = true;
    // PinTo stands before "&& all" so that one failure does not stop the remaining threads from
    // being pinned.
    const bool listed =
        ForEachThread([&](uint64_t id) { all = PinTo(id, id == special ? specialCpu : others) && all; });
    m_Ok = listed && all;
}

Pinned::Pinned(const CpuPair& pair) : Pinned(pair.peer, CurrentThreadId(), pair.host) {}

Pinned::~Pinned() {
    ForEachThread([](uint64_t id) { Unpin(id); });
}

// The sign test comes first because PinTo uses the number as a bit position.
bool PinCallingThread(int cpu) {
    return cpu >= 0 && PinTo(CurrentThreadId(), cpu);
}

} // namespace bench
