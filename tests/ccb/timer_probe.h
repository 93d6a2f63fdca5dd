// A timer callback that tests can watch: it counts its runs, notes when each began and ended, can be
// held inside the callback until the test lets it go, and can run an action on its own timer.
#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

#include "ccb/ccb_timer.h"

namespace qavo_test {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Bound for what must happen; reaching it means a hang or a lost arming, never a slow machine.
inline constexpr auto kMustHappen = std::chrono::seconds(10);
// Timers wait on the OS clock; allow its rounding when checking that nothing fired early.
inline constexpr auto kClockSlack = std::chrono::milliseconds(2);

class TimerProbe {
  public:
    qavo_ccb_timer_handle handle = 0;

    static void Callback(void* context) { static_cast<TimerProbe*>(context)->Run(); }

    // Runs inside the callback, on the timer thread, with the probe unlocked.
    void SetAction(std::function<void(TimerProbe&)> action) {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Action = std::move(action);
    }
    // Callbacks stay inside until Release().
    void Hold() {
        std::lock_guard<std::mutex> lock(m_Mutex);
        m_Held = true;
    }
    void Release() {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Held = false;
        }
        m_Changed.notify_all();
    }

    bool WaitForRuns(size_t runs, std::chrono::milliseconds limit = kMustHappen) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, limit, [&] { return m_Began.size() >= runs; });
    }
    bool WaitForEnds(size_t ends) {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kMustHappen, [&] { return m_Ended.size() >= ends; });
    }
    bool WaitInside() {
        std::unique_lock<std::mutex> lock(m_Mutex);
        return m_Changed.wait_for(lock, kMustHappen, [&] { return m_Inside; });
    }

    size_t Runs() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Began.size();
    }
    size_t Ends() const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Ended.size();
    }
    Clock::time_point BeganAt(size_t run) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Began.at(run);
    }
    Clock::time_point EndedAt(size_t run) const {
        std::lock_guard<std::mutex> lock(m_Mutex);
        return m_Ended.at(run);
    }

  private:
    void Run() {
        std::function<void(TimerProbe&)> action;
        {
            std::unique_lock<std::mutex> lock(m_Mutex);
            m_Began.push_back(Clock::now());
            m_Inside = true;
            m_Changed.notify_all();
            m_Changed.wait(lock, [&] { return !m_Held; });
            action = m_Action;
        }
        if (action)
            action(*this);
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Inside = false;
            m_Ended.push_back(Clock::now());
        }
        m_Changed.notify_all();
    }

    mutable std::mutex m_Mutex;
    std::condition_variable m_Changed;
    std::vector<Clock::time_point> m_Began;
    std::vector<Clock::time_point> m_Ended;
    std::function<void(TimerProbe&)> m_Action;
    bool m_Held = false;
    bool m_Inside = false;
};

} // namespace qavo_test
