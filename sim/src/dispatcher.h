// The platform's threads: a time-ordered queue of completions and notifications, run by a small pool.
// In the pool mode a task posted from a platform thread never runs on that thread, so no completion
// ever runs on the thread of the call that caused it. The single mode runs every task on the first
// worker; the serial mode lets no two tasks (nor RunSerial calls) run at once.
//
// An idle worker parks on its own slot (parker.h), and a post wakes exactly one chosen worker after
// the queue's lock is given back, so the woken worker neither runs into that lock nor has to take it
// back the way a thread woken from a condition variable does.
#pragma once

#include "job.h"
#include "parker.h"
#include "platform/win.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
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
    struct Worker {
        unsigned index = 0;
        std::thread::id id; // set by the worker itself before it first parks
        Parker parker;
        // Guarded by mu_: parked and listed in parked_, and until when (max: no task to wait for).
        bool parked = false;
        Clock::time_point until = Clock::time_point::max();
        // A task a post handed to this parked worker directly (written under mu_, then `handed` set):
        // the worker runs it without taking mu_ first. It counts as taken, as a running task does.
        Task task;
        std::atomic<bool> handed{false};
        std::thread thread;
    };
    void Work(Worker& self);
    // Index of the first task this worker may run, or queue_.size().
    size_t NextFor(std::thread::id self, unsigned index) const;
    void NoteDoneLocked();
    // With mu_ held: the worker's next task, parking for it as long as needed. True with a task and mu_
    // released; false, with mu_ held, once the dispatcher stops.
    bool NextTask(std::unique_lock<std::mutex>& lock, Worker& self, Task* task);
    // Takes the task a post handed to the worker, if there is one.
    static bool TakeHanded(Worker& self, Task* task);
    // Takes a parked worker off the list to be woken for a task due at `due` that `avoid` must not
    // run: one that waits for nothing before one that waits for a later task, the latest parked first;
    // null when none is parked, or when a parked worker already wakes by then on its own (it will take
    // the task).
    Worker* ChooseLocked(Clock::time_point due, std::thread::id avoid);
    Worker* TakeLocked(size_t at);
    // Takes every worker off the list and wakes each, so that all look at the queue again.
    void WakeAllLocked();

    mutable std::mutex mu_;
    std::condition_variable idle_;
    std::vector<Entry> queue_; // ordered by due time, then by posting order; its capacity is kept
    std::vector<std::unique_ptr<Worker>> workers_;
    std::vector<Worker*> parked_; // its capacity is the worker count: parking never allocates
    std::function<void()> enter_;
    std::function<void()> leave_;
    uint64_t nextSeq_ = 0;
    int32_t foreground_ = 0; // queued + running, background excluded
    bool running_ = false;
    bool stopping_ = false;
    bool single_ = false;
    std::atomic<bool> serial_{false};
    std::recursive_mutex runMu_; // held around each task in the serial mode
};

} // namespace mbnsim
