// The events a host request raises reach the host after the request has released the module's locks
// and before it returns.
//
// A get or set can raise events while it holds g_WwanDeviceLock: the suspend event of a failed
// configuration, on the requesting thread, and the suspend or resume of its own radio switch, on the
// platform thread that reports the switch. Every event goes through the one delivery thread, so that
// the host sees one order (a request's radio event can never overtake a later outside change). A
// request's event takes its place in that order when it is raised but waits there, and everything
// behind it, until the request has let go of its locks: the host never sees it, nor the trace lines
// of its delivery, while the request is still inside the module, and the trace reads the same in every
// run. The request then lets its events go and waits, bounded, until the delivery thread has handed
// them over.
//
// A request made from inside the host's SendEvent is the exception: it runs on the delivery thread,
// which cannot wait for itself, so its events are not held and follow its return.
#pragma once

#include <atomic>
#include <cstdint>

class RequestEvents {
  public:
    // How long a request waits for its events. A host that keeps the delivery thread longer (inside an
    // earlier SendEvent) is treated like a modem that does not answer: the request goes on, and its
    // events follow.
    static constexpr uint32_t kWaitMilliseconds = 5000;

    // Events raised on the calling thread count as this request's from here on (not on the delivery
    // thread).
    RequestEvents() noexcept;
    // Awaits what is still outstanding.
    ~RequestEvents();
    RequestEvents(const RequestEvents&) = delete;
    RequestEvents& operator=(const RequestEvents&) = delete;

    // The calling thread's request, or null (no request, or one made on the delivery thread).
    static RequestEvents* Current() noexcept;

    // An event raised for this request (held by it) was queued under `sequence`; from any thread.
    void Note(uint64_t sequence) noexcept;

    // Lets this request's events go, then waits until the delivery thread has handed them to the host;
    // called once the module's locks are released. At most kWaitMilliseconds. Once only.
    void AwaitDelivery() noexcept;

  private:
    bool m_Counts;
    RequestEvents* m_Outer;
    std::atomic<uint64_t> m_Last{0};
};
