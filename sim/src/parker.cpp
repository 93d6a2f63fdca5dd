/*
 * Puts a thread to sleep on one atomic word and wakes it again. Park lowers the word and sleeps
 * while it still reads kParked; Unpark sets kNotified and wakes a sleeper if there was one. The
 * wait checks the word again before sleeping, so an Unpark that slips in between is noticed.
 */
#include "parker.h"

#if defined(__linux__)
#include <linux/futex.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>
#elif defined(_WIN32)
#include <windows.h>
#endif

namespace mbnsim {

// For one thread at a time: the subtraction turns 1 into 0 or 0 into -1, and a second parker would
// make it -2.
void Parker::Park(Clock::time_point deadline) {
    // Notified before: take it and go on. Otherwise the state is now kParked.
    if (state_.fetch_sub(1, std::memory_order_acquire) == kNotified) {
        return;
    }
    Wait(deadline);
    // Whatever woke us, the slot is empty again; a notification that came meanwhile is taken now.
    state_.exchange(kEmpty, std::memory_order_acquire);
}

void Parker::Unpark() {
    if (state_.exchange(kNotified, std::memory_order_release) == kParked) {
        Wake();
    }
}

#if defined(__linux__)

void Parker::Wait(Clock::time_point deadline) {
    auto* word = reinterpret_cast<int32_t*>(&state_);
    if (deadline == Clock::time_point::max()) {
        syscall(SYS_futex, word, FUTEX_WAIT_PRIVATE, kParked, nullptr, nullptr, 0);
        return;
    }
    // steady_clock is CLOCK_MONOTONIC: the absolute deadline goes to the kernel unchanged.
    const auto since = std::chrono::duration_cast<std::chrono::nanoseconds>(deadline.time_since_epoch());
    // The kernel rejects negative times, and such a deadline has passed anyway.
    if (since.count() <= 0) {
        return;
    }
    timespec at{};
    at.tv_sec = static_cast<time_t>(since.count() / 1000000000);
    at.tv_nsec = static_cast<long>(since.count() % 1000000000);
    syscall(SYS_futex, word, FUTEX_WAIT_BITSET_PRIVATE, kParked, &at, nullptr, FUTEX_BITSET_MATCH_ANY);
}

void Parker::Wake() {
    syscall(SYS_futex, reinterpret_cast<int32_t*>(&state_), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

#elif defined(_WIN32)

void Parker::Wait(Clock::time_point deadline) {
    DWORD milliseconds = INFINITE;
    if (deadline != Clock::time_point::max()) {
        // Rounded up, so 0.2 ms left waits 1 ms instead of spinning on zero.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) {
            return;
        }
        milliseconds = left >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(left);
    }
    int32_t parked = kParked;
    WaitOnAddress(&state_, &parked, sizeof parked, milliseconds);
}

void Parker::Wake() {
    WakeByAddressSingle(&state_);
}

#else

void Parker::Wait(Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_until(lock, deadline, [this] { return state_.load(std::memory_order_relaxed) != kParked; });
}

void Parker::Wake() {
    // Unpark changes the word outside this lock; taking it keeps the notification from falling
    // between the waiter's check and its sleep.
    std::lock_guard<std::mutex> lock(mu_);
    cv_.notify_one();
}

#endif

} // namespace mbnsim
