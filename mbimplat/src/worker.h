// libmbim's thread: a GMainContext of its own and a loop running it. MbimDevice is not thread-safe,
// so libmbim is only ever used by the thread that holds the gate (and with it the context): the
// worker while it dispatches, or a caller that sends a command itself while the worker waits.
#pragma once

#include <glib.h>

#include <chrono>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

namespace mbimplat {

class Worker {
  public:
    Worker() = default;
    ~Worker() { Stop(); }
    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;

    bool Start();
    void Stop();
    // Runs the work on the worker's thread, later (never inline, even from the worker itself);
    // false when the worker is not running.
    bool Post(std::function<void()> work);
    bool OnWorkerThread() const;
    // Whether this thread holds the gate now: the worker while it dispatches, or a caller inline.
    // Every callback of the platform runs so, one at a time.
    static bool HoldsGate();
    // Worker thread only, counted: while work that GLib completes from threads of its own is under
    // way (a device's open checks the path on a thread of GLib's pool), the worker keeps the context
    // while it polls, which is what makes such a completion wake it; callers Post meanwhile.
    void KeepContext(bool keep);

    // libmbim's context held on the calling thread, so that a caller sends its command itself
    // instead of waking the worker to do it: a wake-up of a sleeping thread costs about as much as a
    // whole hop over the pty. Held only when it can be had at once: not on the worker itself (which
    // must Post, being inside a dispatch, nor on a thread inside a callback), not while the worker
    // dispatches, not with work queued (which goes first).
    class Inline {
      public:
        explicit Inline(Worker& worker);
        ~Inline();
        Inline(const Inline&) = delete;
        Inline& operator=(const Inline&) = delete;
        explicit operator bool() const { return m_Held; }
        // The work armed a time-out this many milliseconds ahead; the worker, whose wait was reckoned
        // before that, must wake by then to run it.
        void WakeWithin(unsigned ms);
        // Runs libmbim's reading and dispatching on this thread until `done()`, for at most `budget`:
        // so that an answer that comes quickly is parsed here, without waking the worker only for it
        // to wake this thread again. Ends early as soon as the worker has work of its own (queued
        // work, a time-out it was asked to watch), which then waits no longer than this.
        template <typename Done> void RunUntil(const Done& done, std::chrono::microseconds budget) {
            const auto end = std::chrono::steady_clock::now() + budget;
            m_Worker.m_Yield = false;
            while (m_Held && !done() && !m_Worker.m_Yield && Iterate(end)) {
            }
        }

      private:
        // One prepare, poll (until `end` at the latest), check and dispatch; false once `end` has passed.
        bool Iterate(std::chrono::steady_clock::time_point end);

        Worker& m_Worker;
        bool m_Held = false;
    };

  private:
    void Run();
    void Drain();
    bool Quitting() const;

    // Work crosses threads only through this queue and the eventfd, and libmbim only under m_Gate:
    // never through GLib's own locks, which the thread sanitizer cannot see.
    mutable std::mutex m_Lock;
    std::deque<std::function<void()>> m_Queue;
    bool m_Running = false;
    bool m_Quit = false;
    int m_Wake = -1;
    std::thread m_Thread;
    std::thread::id m_Id;

    // Held by whoever uses libmbim and the context; the worker lets go of both only while it polls.
    std::mutex m_Gate;
    GMainContext* m_Context = nullptr;
    // A timerfd that ends the worker's wait when a time-out armed by a caller falls due before the
    // wait would end; guarded by m_Gate.
    int m_Deadline = -1;
    bool m_DeadlineArmed = false;
    std::chrono::steady_clock::time_point m_DeadlineAt;
    int m_Keep = 0; // guarded by m_Gate
    // Guarded by m_Gate. Counts the iterations callers ran inline: the worker's own poll results are
    // stale once a caller dispatched, so it starts its iteration afresh.
    uint64_t m_CallerIterations = 0;
    // Set when a caller iterating inline came upon the worker's own sources (work queued, a deadline).
    bool m_Yield = false;
    std::vector<GPollFD> m_CallerFds; // the inline caller's poll set
};

} // namespace mbimplat
