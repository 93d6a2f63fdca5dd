// One platform thread's wake-up slot. Park blocks until Unpark (or a deadline); an Unpark that comes
// first is kept, so none is lost. It waits on its own word with the operating system's address wait
// (a futex on Linux, WaitOnAddress on Windows): a woken thread owns no lock it must first take back,
// as one woken from a condition variable does, and under Wine nothing here is a server call.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>

#if !defined(__linux__) && !defined(_WIN32)
#include <condition_variable>
#include <mutex>
#endif

namespace mbnsim {

class Parker {
  public:
    using Clock = std::chrono::steady_clock;

    Parker() = default;
    Parker(const Parker&) = delete;
    Parker& operator=(const Parker&) = delete;

    // Returns once unparked, at the deadline, or (rarely) for no reason: callers look again.
    void Park(Clock::time_point deadline);
    void Park() { Park(Clock::time_point::max()); }
    void Unpark();

  private:
    static constexpr int32_t kEmpty = 0;
    static constexpr int32_t kNotified = 1;
    static constexpr int32_t kParked = -1;

    void Wait(Clock::time_point deadline);
    void Wake();

    std::atomic<int32_t> state_{kEmpty};
#if !defined(__linux__) && !defined(_WIN32)
    std::mutex mu_;
    std::condition_variable cv_;
#endif
};

} // namespace mbnsim
