// The threads of this process as Linux lists them, for tests that wait until the module's and the
// platform's threads are blocked, or gone.
#pragma once

#if defined(__linux__)
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <string>

namespace qavo_test {

// Calls `visit` with the id of every thread of the process but the calling one; false when the list
// cannot be read.
template <typename Visit> bool ForEachOtherThread(Visit visit) {
    const std::string self = std::to_string(static_cast<long>(syscall(SYS_gettid)));
    DIR* tasks = opendir("/proc/self/task");
    if (tasks == nullptr)
        return false;
    while (const dirent* task = readdir(tasks)) {
        const std::string id = task->d_name;
        if (id != "." && id != ".." && id != self)
            visit(id);
    }
    closedir(tasks);
    return true;
}

} // namespace qavo_test
#endif
