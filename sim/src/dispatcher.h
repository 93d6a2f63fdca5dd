// The platform's threads: a time-ordered queue of completions and notifications, run by a small pool.
// In the pool mode a task posted from a platform thread never runs on that thread, so no completion
// ever runs on the thread of the call that caused it. The single mode runs every task on the first
// worker; the serial mode lets no two tasks (nor RunSerial calls) run at once.
#pragma once

#include "platform/win.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <list>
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
        std::function<void()> run;
        // Request tasks: the same completion, failing with the given status (device removal).
        std::function<void(HRESULT)> fail;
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
    std::list<Entry>::iterator NextFor(std::thread::id self, unsigned index);
    void NoteDoneLocked();

    mutable std::mutex mu_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    std::list<Entry> queue_; // ordered by due time, then by posting order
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
