#include "host/host_event_delivery.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "host/host_event_queue.h"
#include "host/trace.h"
#include "host/unique_any.h"
#include "platform/win.h"

namespace {

// A thread waiting until the event with `sequence` has been delivered, on a platform event of its
// own, so that the platform sees a request or destroy blocked on the host as it sees every other wait
// of the module.
struct DeliveryWaiter {
    uint64_t sequence;
    HANDLE reached;
    DeliveryWaiter* next;
};

struct Delivery {
    // The standard library's mutex and condition, not the runtime's lock and waiter: the host base lies
    // below the runtime (ccb/) in the layer order, and a one-shot waiter could not serve a queue that
    // fills and empties again and again.
    std::mutex lock;
    std::condition_variable changed;
    HostEventQueue queue;
    bool accepting = false;
    // Every event up to this sequence number has been delivered (or given up, or dropped by a stop).
    uint64_t done = 0;
    DeliveryWaiter* waiters = nullptr;
    // Advanced by every stop; a delivery thread delivers for the generation it was started for.
    uint64_t generation = 0;
    // The delivery thread; after a stop from itself, the thread it left running until it ends.
    qavo::UniqueHandle thread;
};

// Never destroyed: a host may exit without ActionDestroy while the delivery thread waits on the
// condition, and destroying a condition that a thread still waits on blocks the exiting process. Made
// on first use, so that a module loaded and unloaded again without an action leaves nothing behind
// (once an action has run, the module stays loaded).
Delivery& TheDelivery() {
    static Delivery* const delivery = new Delivery();
    return *delivery;
}

// Set on the delivery thread, which must never wait for itself, with the generation it serves.
thread_local bool t_OnDeliveryThread = false;
thread_local uint64_t t_Generation = 0;

// Called with the lock held.
bool StoppedForThisThread() noexcept {
    Delivery& d = TheDelivery();
    return d.generation != t_Generation;
}

// Called with the lock held: everything up to `sequence` is done.
void MarkDone(uint64_t sequence) noexcept {
    Delivery& d = TheDelivery();
    if (sequence > d.done)
        d.done = sequence;
    DeliveryWaiter** link = &d.waiters;
    while (*link != nullptr) {
        DeliveryWaiter* waiter = *link;
        if (d.done >= waiter->sequence) {
            SetEvent(waiter->reached);
            *link = waiter->next; // the waiter's own from here on
        } else {
            link = &waiter->next;
        }
    }
}

void DeliverUntilStopped() noexcept {
    Delivery& d = TheDelivery();
    std::unique_lock<std::mutex> hold(d.lock);
    for (;;) {
        d.changed.wait(hold, [&d] { return StoppedForThisThread() || d.queue.Ready(); });
        if (StoppedForThisThread())
            return;
        HostEvent event{};
        uint64_t burstDropped = 0;
        d.queue.Pop(&event, &burstDropped);
        hold.unlock();
        DeliverHostEvent(event);
        if (burstDropped != 0) {
            TraceMessage(
                2, L"\t Dropped %d host event(s) while the host was busy: the latest of each kind was sent\n",
                static_cast<uint32_t>(burstDropped));
        }
        hold.lock();
        MarkDone(event.sequence);
    }
}

// Takes over the generation it was started for.
DWORD WINAPI DeliveryThread(LPVOID argument) {
    t_OnDeliveryThread = true;
    const std::unique_ptr<uint64_t> generation(static_cast<uint64_t*>(argument));
    t_Generation = *generation;
    DeliverUntilStopped();
    return 0;
}

} // namespace

void StartHostEventDelivery() {
    Delivery& d = TheDelivery();
    const std::lock_guard<std::mutex> hold(d.lock);
    if (d.accepting)
        return;
    if (t_OnDeliveryThread && d.thread) {
        // The host destroyed the previous instance from inside this thread's SendEvent and creates the
        // next one there: this thread serves it once that call returns.
        t_Generation = d.generation;
        d.accepting = true;
        return;
    }
    // A thread that a stop from itself left running ends on its own once its host call returns.
    auto generation = std::make_unique<uint64_t>(d.generation);
    d.thread.reset(CreateThread(nullptr, 0, &DeliveryThread, generation.get(), 0, nullptr));
    if (!d.thread)
        throw std::runtime_error("no event delivery thread");
    (void)generation.release(); // the thread owns it now
    d.accepting = true;
}

void StopHostEventDelivery() noexcept {
    Delivery& d = TheDelivery();
    qavo::UniqueHandle thread;
    {
        const std::lock_guard<std::mutex> hold(d.lock);
        d.accepting = false;
        ++d.generation;
        d.queue.Clear();
        MarkDone(d.queue.LastSequence()); // nobody waits for what will not come
        d.changed.notify_all();
        // From the delivery thread itself the handle stays, for a new instance to take the thread over.
        if (!t_OnDeliveryThread)
            thread = std::move(d.thread);
    }
    if (thread)
        WaitForSingleObject(thread.get(), INFINITE);
}

bool AwaitHostEventDelivered(uint64_t sequence, uint32_t milliseconds) noexcept {
    Delivery& d = TheDelivery();
    if (t_OnDeliveryThread)
        return false;
    DeliveryWaiter waiter{sequence, nullptr, nullptr};
    {
        const std::lock_guard<std::mutex> hold(d.lock);
        if (d.done >= sequence)
            return true;
    }
    qavo::UniqueHandle reached(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!reached)
        return false; // nothing to wait on: the events follow on their own
    waiter.reached = reached.get();
    {
        const std::lock_guard<std::mutex> hold(d.lock);
        if (d.done >= sequence)
            return true;
        waiter.next = d.waiters;
        d.waiters = &waiter;
    }
    WaitForSingleObject(reached.get(), milliseconds);
    const std::lock_guard<std::mutex> hold(d.lock);
    // Given up: the delivery thread must not set the event once it is closed.
    for (DeliveryWaiter** link = &d.waiters; *link != nullptr; link = &(*link)->next) {
        if (*link == &waiter) {
            *link = waiter.next;
            break;
        }
    }
    return d.done >= sequence;
}

bool FlushHostEvents(uint32_t milliseconds) noexcept {
    Delivery& d = TheDelivery();
    if (t_OnDeliveryThread)
        return false;
    uint64_t last = 0;
    {
        const std::lock_guard<std::mutex> hold(d.lock);
        if (!d.accepting)
            return true;
        last = d.queue.LastSequence();
    }
    return AwaitHostEventDelivered(last, milliseconds);
}

StatusCode QueueHostEvent(const HostEvent& event, uint64_t* sequence) noexcept {
    Delivery& d = TheDelivery();
    uint64_t queued = 0;
    {
        const std::lock_guard<std::mutex> hold(d.lock);
        if (!d.accepting)
            return QAVO_E_IFACE_DISABLED;
        queued = d.queue.Push(event);
    }
    d.changed.notify_one();
    if (sequence != nullptr)
        *sequence = queued;
    return QAVO_OK;
}

bool OnHostEventDeliveryThread() noexcept {
    return t_OnDeliveryThread;
}

void ReleaseHostEvents(const void* holder) noexcept {
    Delivery& d = TheDelivery();
    bool released = false;
    {
        const std::lock_guard<std::mutex> hold(d.lock);
        released = d.queue.Release(holder);
    }
    // Only then can the delivery thread go on: a wake for nothing would cost every request a thread switch.
    if (released)
        d.changed.notify_one();
}

uint64_t HostEventsDropped() noexcept {
    Delivery& d = TheDelivery();
    const std::lock_guard<std::mutex> hold(d.lock);
    return d.queue.Dropped();
}
