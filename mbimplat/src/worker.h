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
    // Worker thread only, counted: while work that GLib completes from threads of its own is under
    // way (a device's open checks the path on a thread of GLib's pool), the worker keeps the context
    // while it polls, which is what makes such a completion wake it; callers Post meanwhile.
    void KeepContext(bool keep);

    // libmbim's context held on the calling thread, so that a caller sends its command itself
    // instead of waking the worker to do it: a wake-up of a sleeping thread costs about as much as a
    // whole hop over the pty. Held only when it can be had at once: not on the worker itself (which
    // must Post, being inside a dispatch), not while the worker dispatches, not with work queued
    // (which goes first). Whatever completes still completes on the worker.
    class Inline {
      public:
        explicit Inline(Worker& worker);
        ~Inline();
        Inline(const Inline&) = delete;
        Inline& operator=(const Inline&) = delete;
        explicit operator bool() const { return m_Held; }
        // The work armed a libmbim time-out this many seconds ahead; the worker, whose wait was
        // reckoned before that, must wake by then to run it.
        void WakeWithin(unsigned seconds);

      private:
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
};

} // namespace mbimplat
