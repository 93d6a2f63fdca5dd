// libmbim's thread: a GMainContext of its own and a loop running it. MbimDevice is not thread-safe,
// so every libmbim call is made here; other threads hand work over with Post.
#pragma once

#include <glib.h>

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

  private:
    void Run();
    void Drain();

    // Work crosses threads only through this queue and the eventfd, never through GLib, whose own
    // locks the thread sanitizer cannot see.
    mutable std::mutex m_Lock;
    std::deque<std::function<void()>> m_Queue;
    bool m_Running = false;
    bool m_Quit = false;
    int m_Wake = -1;
    std::thread m_Thread;
    std::thread::id m_Id;
};

} // namespace mbimplat
