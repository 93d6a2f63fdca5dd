// libmbim's thread: a GMainContext of its own and a loop running it. MbimDevice is not thread-safe,
// so every libmbim call is made here; other threads hand work over with Post.
#pragma once

#include <glib.h>

#include <functional>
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
    // Runs the work on the worker's thread, later; false when the worker is not running.
    bool Post(std::function<void()> work);
    bool OnWorkerThread() const { return std::this_thread::get_id() == m_Id; }

  private:
    GMainContext* m_Context = nullptr;
    GMainLoop* m_Loop = nullptr;
    std::thread m_Thread;
    std::thread::id m_Id;
};

} // namespace mbimplat
