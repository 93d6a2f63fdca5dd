// The floors a get is held against: cross-thread round trips on the primitives that bound it, and
// one-way hand-overs to a blocked thread. A get is two hand-overs (the request to the platform's
// thread, the completion back), so its floors are round trips; an event raised on the platform's
// thread and delivered on the module's is one, so its floors are one-way.
#pragma once

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "platform/win.h"
#include "sim/src/parker.h"

namespace bench {

enum class RoundTripKind {
    // A blocking futex ping-pong between two threads (WaitOnAddress on Windows): the limit of any
    // blocking hand-over there and back on this machine.
    Futex,
    // The get's own pair: out through the simulator's parker (a futex, WaitOnAddress on Windows), back
    // through a manual-reset event that the host thread resets and waits on, as the module does.
    GetPair,
    // An event each way: any asynchronous completion on the platform's events.
    Event,
};

// A peer thread answering round trips of one kind, kept for many of them.
class RoundTripPeer {
  public:
    explicit RoundTripPeer(RoundTripKind kind);
    ~RoundTripPeer();
    RoundTripPeer(const RoundTripPeer&) = delete;
    RoundTripPeer& operator=(const RoundTripPeer&) = delete;
    void RoundTrip();
    // The peer sleeps this long before it answers (a slow modem's answer on the same primitives).
    void SetAnswerDelay(uint32_t ms) { m_DelayMs.store(ms); }

  private:
    void Serve();
    void Delay() const;
    bool Asked(uint64_t seen) const { return m_Asked.load(std::memory_order_acquire) != seen; }

    const RoundTripKind m_Kind;
    mbnsim::Parker m_ToPeer;
    mbnsim::Parker m_ToHost;
    std::atomic<uint64_t> m_Asked{0};
    std::atomic<uint64_t> m_Answered{0};
    HANDLE m_Request = nullptr;
    HANDLE m_Answer = nullptr;
    std::atomic<bool> m_Stop{false};
    std::atomic<uint32_t> m_DelayMs{0};
    std::thread m_Peer;
};

enum class HandOverKind {
    // std::mutex and std::condition_variable: the flag set under the lock, the waiter notified after
    // it is released; what the module's event delivery thread waits on.
    ConditionVariable,
    // A futex (WaitOnAddress on Windows) on a word of the waiter's own.
    Futex,
};

// One-way hand-overs to a blocked thread on `waiterCpu` from a thread on `wakerCpu`, each timed from
// the waker's stamp just before it wakes the waiter to the waiter's stamp just after its wait returns,
// with a pause before each so that the waiter is asleep. Adds `samples` figures (ns) to `out`.
void HandOvers(HandOverKind kind, int samples, int wakerCpu, int waiterCpu, std::vector<double>* out);

// Nanoseconds of the steady clock, as every stamp is taken.
int64_t NowNs();

// The pause before each one-way sample, so that the woken thread is asleep when it is woken.
void PauseBetweenSamples();

} // namespace bench
