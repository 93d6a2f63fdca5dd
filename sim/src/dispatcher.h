// The platform's threads: a time-ordered queue of completions and notifications, run by a small pool.
// In the pool mode a task posted from a platform thread never runs on that thread, so no completion
// ever runs on the thread of the call that caused it. The single mode runs every task on the first
// worker; the serial mode lets no two tasks (nor RunSerial calls) run at once.
#pragma once

#include "job.h"
#include "platform/win.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mbnsim {

class Dispatcher {
  public:
    using Clock = std::chrono::steady_clock;

    struct Task {
        Clock::time_point due;
        int modem = 0;           // 0: not tied to a modem
        bool request = false;    // the completion of an accepted request
        bool background = false; // model ticks: not counted when waiting for idle
        bool mustRun = false;    // run, not dropped, when purged or stopped (a sink's late Release)
        JobPtr job;              // request tasks hold a RequestJob (platform_state.h)
    };

    Dispatcher() = default;
    Dispatcher(const Dispatcher&) = delete;
    Dispatcher& operator=(const Dispatcher&) = delete;
    ~Dispatcher();

    // Each worker runs `enter` first and `leave` last (apartment membership).
    bool Start(unsigned workers, std::function<void()> enter, std::function<void()> leave);
    // Joins the workers; queued tasks are returned (not run) so the caller can account for them.
    std::vector<Task> Stop();
    bool Running() const;

    // False when not running: the task is dropped.
    bool Post(Task task);
    // Removes every queued task of the modem (0: all); returns them.
    std::vector<Task> Purge(int modem);
    bool WaitIdle(uint32_t timeoutMs);
    int32_t Busy() const; // queued or running, background excluded

    void SetMode(bool single, bool serial);
    // Runs fn as a task would run, under the serial mode's exclusion.
    void RunSerial(const std::function<void()>& fn);
    // True on one of this dispatcher's workers.
    bool OnWorker() const;

  private:
    struct Entry {
        Task task;
        std::thread::id avoid;
        uint64_t seq = 0;
    };
    void Work(unsigned index);
    // Index of the first task this worker may run, or queue_.size().
    size_t NextFor(std::thread::id self, unsigned index) const;
    void NoteDoneLocked();

    mutable std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::vector<Entry> queue_; // ordered by due time, then by posting order; its capacity is kept
    std::vector<std::thread> workers_;
    std::function<void()> enter_;
    std::function<void()> leave_;
    uint64_t nextSeq_ = 0;
    int32_t foreground_ = 0; // queued + running, background excluded
    bool running_ = false;
    bool stopping_ = false;
    bool single_ = false;
    bool serial_ = false;
    std::recursive_mutex runMu_; // held around each task in the serial mode
};

} // namespace mbnsim
