#include "bench/process_stats.h"

#ifdef _WIN32
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>
#else
#include <sys/resource.h>
#include <time.h>
#endif

namespace bench {

#ifndef _WIN32

Switches ProcessSwitches() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return {static_cast<double>(usage.ru_nvcsw), static_cast<double>(usage.ru_nivcsw), true};
}

namespace {
double Seconds(clockid_t clock) {
    timespec now{};
    clock_gettime(clock, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}
} // namespace

double ThreadCpuSeconds() {
    return Seconds(CLOCK_THREAD_CPUTIME_ID);
}

double ProcessCpuSeconds() {
    return Seconds(CLOCK_PROCESS_CPUTIME_ID);
}

int ThreadsAsleep() {
    return -1; // the stand-in counts its own blocked waits (qavo_platform_get_stats)
}

#else

namespace {

double Seconds(const FILETIME& time) {
    ULARGE_INTEGER value;
    value.LowPart = time.dwLowDateTime;
    value.HighPart = time.dwHighDateTime;
    return static_cast<double>(value.QuadPart) / 1e7;
}

// The whole of a small /proc file, or empty.
std::string ReadText(const std::wstring& path) {
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE)
        return std::string();
    std::string text;
    char buffer[4096];
    DWORD got = 0;
    while (ReadFile(file, buffer, sizeof buffer, &got, nullptr) && got != 0)
        text.append(buffer, got);
    CloseHandle(file);
    return text;
}

std::wstring BaseName(const std::wstring& path) {
    const size_t slash = path.find_last_of(L"\\/");
    return slash == std::wstring::npos ? path : path.substr(slash + 1);
}

// This process's directory in the Linux /proc (Z:\proc\<pid>), or empty. /proc/self will not
// do: Wine's server opens files for its clients, so "self" is the server. The process is the one whose
// command line names this program and, when scripts/bench.sh set a run id, whose environment holds it.
std::wstring FindProcDir() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    const std::wstring program = BaseName(self);
    char id[128] = {};
    const DWORD idLength = GetEnvironmentVariableA("QAVO_BENCH_RUN_ID", id, sizeof id);
    const std::string marker =
        idLength > 0 && idLength < sizeof id ? "QAVO_BENCH_RUN_ID=" + std::string(id) : "";
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW(L"Z:\\proc\\*", &found);
    if (find == INVALID_HANDLE_VALUE)
        return std::wstring();
    std::wstring match;
    int matches = 0;
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9')
            continue;
        const std::wstring dir = std::wstring(L"Z:\\proc\\") + found.cFileName + L"\\";
        const std::string command = ReadText(dir + L"cmdline");
        const std::string first = command.substr(0, command.find('\0'));
        const std::wstring name = BaseName(std::wstring(first.begin(), first.end()));
        if (CompareStringOrdinal(name.c_str(), -1, program.c_str(), -1, TRUE) != CSTR_EQUAL)
            continue;
        if (!marker.empty() && ReadText(dir + L"environ").find(marker + '\0') == std::string::npos)
            continue;
        match = dir;
        ++matches;
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return matches == 1 ? match : std::wstring();
}

// Calls fn(task directory) for every thread of the process, as Linux lists them; false where /proc
// cannot be read (not under Wine, no Z: drive, or the process not to be told from another).
template <typename Fn> bool ForEachTask(Fn fn) {
    static const std::wstring process = FindProcDir();
    if (process.empty())
        return false;
    const std::wstring tasks = process + L"task\\";
    WIN32_FIND_DATAW found{};
    HANDLE find = FindFirstFileW((tasks + L"*").c_str(), &found);
    if (find == INVALID_HANDLE_VALUE)
        return false;
    bool any = false;
    do {
        if (found.cFileName[0] < L'0' || found.cFileName[0] > L'9')
            continue;
        any = true;
        fn(tasks + found.cFileName + L"\\");
    } while (FindNextFileW(find, &found));
    FindClose(find);
    return any;
}

double Field(const std::string& status, const char* name) {
    const size_t at = status.find(name);
    return at == std::string::npos ? 0 : std::strtod(status.c_str() + at + std::strlen(name), nullptr);
}

} // namespace

Switches ProcessSwitches() {
    Switches sum;
    sum.known = ForEachTask([&](const std::wstring& task) {
        const std::string status = ReadText(task + L"status");
        sum.voluntary += Field(status, "voluntary_ctxt_switches:");
        sum.involuntary += Field(status, "nonvoluntary_ctxt_switches:");
    });
    return sum;
}

namespace {

double TaskCpuSeconds(const std::wstring& task) {
    return std::strtod(ReadText(task + L"schedstat").c_str(), nullptr) / 1e9;
}

// The calling thread's task directory in /proc, found once per thread: Wine's thread ids are not
// Linux's, so the thread spins for a moment and is the task whose CPU grew by that much.
std::wstring OwnTask() {
    std::vector<std::pair<std::wstring, double>> before;
    if (!ForEachTask([&](const std::wstring& task) { before.emplace_back(task, TaskCpuSeconds(task)); }))
        return std::wstring();
    const ULONGLONG until = GetTickCount64() + 30;
    while (GetTickCount64() < until) {
    }
    std::wstring best;
    double grown = 0.015; // most of the 30 ms spun
    for (const auto& entry : before) {
        const double delta = TaskCpuSeconds(entry.first) - entry.second;
        if (delta > grown) {
            grown = delta;
            best = entry.first;
        }
    }
    return best;
}

} // namespace

double ThreadCpuSeconds() {
    // Wine's clock of a thread's CPU moves in steps of 10 ms: the scheduler's nanoseconds of the
    // thread's Linux task are read instead where it can be found.
    static thread_local const std::wstring task = OwnTask();
    if (!task.empty())
        return TaskCpuSeconds(task);
    FILETIME created, exited, kernel, user;
    if (!GetThreadTimes(GetCurrentThread(), &created, &exited, &kernel, &user))
        return 0;
    return Seconds(kernel) + Seconds(user);
}

double ProcessCpuSeconds() {
    // Under Wine the Windows clock of a process's CPU moves in steps of 10 ms, so that a single step
    // in an idle second reads as 1% of a processor: the scheduler's own nanoseconds of every thread
    // alive are read instead where /proc can be (the first figure of each schedstat).
    double nanoseconds = 0;
    if (ForEachTask([&](const std::wstring& task) {
            nanoseconds += std::strtod(ReadText(task + L"schedstat").c_str(), nullptr);
        }))
        return nanoseconds / 1e9;
    FILETIME created, exited, kernel, user;
    if (!GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user))
        return 0;
    return Seconds(kernel) + Seconds(user);
}

int ThreadsAsleep() {
    int asleep = 0;
    const bool known = ForEachTask([&](const std::wstring& task) {
        // "pid (name) S ...": the state follows the closing parenthesis of the name.
        const std::string stat = ReadText(task + L"stat");
        const size_t close = stat.rfind(')');
        if (close != std::string::npos && close + 2 < stat.size()) {
            const char state = stat[close + 2];
            asleep += state == 'S' || state == 'D' ? 1 : 0;
        }
    });
    return known ? asleep : -1;
}

#endif

} // namespace bench
