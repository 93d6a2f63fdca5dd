/*
 * Measures how long threads take to wake each other, there and back or one way. RoundTripPeer
 * keeps one thread in Serve, which answers each RoundTrip over the primitives its kind selects.
 * HandOvers starts a waiter and a waker that meet in a HandOverSlot and advance in step, one
 * sequence number per sample. In the parker paths an atomic counter carries the state and a park
 * or unpark only prompts another look at it.
 */
#include "bench/handovers.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include "bench/pinning.h"

namespace bench {

int64_t NowNs() {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(
               std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void PauseBetweenSamples() {
    std::this_thread::sleep_for(std::chrono::microseconds(300));
}

RoundTripPeer::RoundTripPeer(RoundTripKind kind) : m_Kind(kind) {
    // Futex needs no event. GetPair's answer is manual-reset, so RoundTrip resets it itself;
    // Event's resets when a wait takes it.
    if (kind != RoundTripKind::Futex)
        m_Answer = CreateEventW(nullptr, kind == RoundTripKind::GetPair ? TRUE : FALSE, FALSE, nullptr);
    if (kind == RoundTripKind::Event)
        m_Request = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    // Started last, because Serve uses the handles created above.
    m_Peer = std::thread([this] { Serve(); });
}

RoundTripPeer::~RoundTripPeer() {
    m_Stop.store(true);
    m_ToPeer.Unpark();
    if (m_Request != nullptr)
        SetEvent(m_Request);
    // The peer may still be using the events, so they are closed only after it has ended.
    m_Peer.join();
    if (m_Request != nullptr)
        CloseHandle(m_Request);
    if (m_Answer != nullptr)
        CloseHandle(m_Answer);
}

void RoundTripPeer::RoundTrip() {
    switch (m_Kind) {
    case RoundTripKind::Futex: {
        // The first trip makes the count 1 and waits until m_Answered is 1. Equality is enough for
        // one caller at a time.
        const uint64_t asked = m_Asked.fetch_add(1, std::memory_order_release) + 1;
        m_ToPeer.Unpark();
        // A park may end for no reason: the answer is the count.
        while (m_Answered.load(std::memory_order_acquire) != asked)
            m_ToHost.Park();
        break;
    }
    case RoundTripKind::GetPair:
        // Reset before asking: done afterwards, it could wipe out an answer already given, and the
        // wait would never end.
        ResetEvent(m_Answer);
        m_Asked.fetch_add(1, std::memory_order_release);
        m_ToPeer.Unpark();
        WaitForSingleObject(m_Answer, INFINITE);
        break;
    case RoundTripKind::Event:
        SetEvent(m_Request);
        WaitForSingleObject(m_Answer, INFINITE);
        break;
    }
}

void RoundTripPeer::Delay() const {
    // Read for each request, so a new delay applies without restarting the peer.
    const uint32_t ms = m_DelayMs.load();
    if (ms != 0)
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
}

void RoundTripPeer::Serve() {
    if (m_Kind == RoundTripKind::Event) {
        while (WaitForSingleObject(m_Request, INFINITE) == WAIT_OBJECT_0 && !m_Stop.load()) {
            Delay();
            SetEvent(m_Answer);
        }
        return;
    }
    uint64_t seen = 0;
    for (;;) {
        while (!Asked(seen) && !m_Stop.load())
            m_ToPeer.Park();
        if (m_Stop.load())
            return;
        // Acquire pairs with the release in RoundTrip; the value taken here is also the one the
        // Futex answer echoes.
        seen = m_Asked.load(std::memory_order_acquire);
        Delay();
        if (m_Kind == RoundTripKind::Futex) {
            m_Answered.store(seen, std::memory_order_release);
            m_ToHost.Unpark();
        } else {
            SetEvent(m_Answer);
        }
    }
}

namespace {

// The waiting side of one kind of hand-over: Wait returns once Wake was called for `sequence`.
class HandOverSlot {
  public:
    explicit HandOverSlot(HandOverKind kind) : m_Kind(kind) {}
    void Wake(uint64_t sequence) {
        if (m_Kind == HandOverKind::ConditionVariable) {
            {
                // Changing the sequence under the lock keeps it from falling between the waiter's
                // test and its sleep, where the notification would be lost.
                std::lock_guard<std::mutex> hold(m_Lock);
                m_Sequence.store(sequence, std::memory_order_relaxed);
            }
            m_Changed.notify_one();
        } else {
            m_Sequence.store(sequence, std::memory_order_release);
            m_Parker.Unpark();
        }
    }
    void Wait(uint64_t sequence) {
        if (m_Kind == HandOverKind::ConditionVariable) {
            std::unique_lock<std::mutex> hold(m_Lock);
            // Comparing with >= lets a wake that came before the wait count at once.
            m_Changed.wait(hold, [&] { return m_Sequence.load(std::memory_order_relaxed) >= sequence; });
        } else {
            while (m_Sequence.load(std::memory_order_acquire) < sequence)
                m_Parker.Park();
        }
    }

  private:
    const HandOverKind m_Kind;
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::atomic<uint64_t> m_Sequence{0};
    mbnsim::Parker m_Parker;
};

} // namespace

void HandOvers(HandOverKind kind, int samples, int wakerCpu, int waiterCpu, std::vector<double>* out) {
    HandOverSlot slot(kind);
    std::atomic<int64_t> woken{0};
    std::atomic<uint64_t> done{0};
    mbnsim::Parker back; // the waker waits here for each sample's end
    std::thread waiter([&] {
        PinCallingThread(waiterCpu);
        for (uint64_t i = 1; i <= static_cast<uint64_t>(samples); ++i) {
            slot.Wait(i);
            woken.store(NowNs(), std::memory_order_relaxed);
            // Release makes the stamp above visible to the waker once it reads this count with
            // acquire.
            done.store(i, std::memory_order_release);
            back.Unpark();
        }
    });
    std::thread waker([&] {
        PinCallingThread(wakerCpu);
        for (uint64_t i = 1; i <= static_cast<uint64_t>(samples); ++i) {
            PauseBetweenSamples();
            const int64_t start = NowNs();
            slot.Wake(i);
            // The next sample starts only after this one is stamped, so woken is never overwritten
            // before it is read.
            while (done.load(std::memory_order_acquire) < i)
                back.Park();
            // A start of 1000 and a wake stamp of 6000 add 5000 ns. Only this thread touches the
            // vector until the joins.
            out->push_back(static_cast<double>(woken.load(std::memory_order_relaxed) - start));
        }
    });
    waker.join();
    waiter.join();
}

} // namespace bench
