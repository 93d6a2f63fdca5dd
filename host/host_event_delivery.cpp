#include "host/host_event_delivery.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <utility>
#include <vector>

#include "host/unique_any.h"
#include "platform/win.h"

namespace {

// An event as raised: its data record and a copy of the bytes it pointed to, which the raiser may
// free as soon as it returns.
struct PendingEvent {
    bool raiseForm = false;
    uint32_t eventType = 0;
    bool hasData = false;
    TypedBuffer header{};
    std::vector<uint8_t> bytes;
};

struct Delivery {
    // The standard library's mutex and condition, not the runtime's lock and waiter: the host base lies
    // below the runtime (ccb/) in the layer order, and a one-shot waiter could not serve a queue that
    // fills and empties again and again.
    std::mutex lock;
    std::condition_variable changed;
    std::deque<PendingEvent> queue;
    bool accepting = false;
    // Events queued and events handed to the host so far, in the one order of the queue.
    uint64_t queued = 0;
    uint64_t delivered = 0;
    // A flush waiting, as a platform wait, until `delivered` reaches `flushUntil`: its own event, set by
    // the delivery thread (null: none waits so). A platform wait, not the condition, so that the platform
    // counts a destroy blocked on the host among its blocked waits, as it counts every other wait of the
    // module.
    uint64_t flushUntil = 0;
    HANDLE flushed = nullptr;
    // Advanced by every stop: a thread left running by a stop from itself ends once it sees that.
    uint64_t generation = 0;
    qavo::UniqueHandle thread; // the running delivery thread
};

// Never destroyed: a host may exit without ActionDestroy while the delivery thread waits on the
// condition, and destroying a condition that a thread still waits on blocks the exiting process.
Delivery& s_Delivery = *new Delivery();

// Set on the delivery thread, which must never wait for itself.
thread_local bool t_OnDeliveryThread = false;

void DeliverOne(PendingEvent& event) noexcept {
    if (!event.hasData) {
        DeliverHostEvent(event.raiseForm, event.eventType, nullptr);
        return;
    }
    TypedBuffer data = event.header;
    data.Buffer = event.bytes.empty() ? nullptr : event.bytes.data();
    DeliverHostEvent(event.raiseForm, event.eventType, &data);
}

void DeliverUntilStopped(uint64_t generation) noexcept {
    std::unique_lock<std::mutex> hold(s_Delivery.lock);
    for (;;) {
        const auto stopped = [generation] { return s_Delivery.generation != generation; };
        s_Delivery.changed.wait(hold, [&] { return stopped() || !s_Delivery.queue.empty(); });
        // After a stop the host's functions are cleared: what is left is traced as undeliverable.
        if (s_Delivery.queue.empty() || (stopped() && s_Delivery.accepting))
            return;
        PendingEvent event = std::move(s_Delivery.queue.front());
        s_Delivery.queue.pop_front();
        hold.unlock();
        DeliverOne(event);
        hold.lock();
        if (++s_Delivery.delivered >= s_Delivery.flushUntil && s_Delivery.flushed != nullptr) {
            SetEvent(s_Delivery.flushed);
            s_Delivery.flushed = nullptr; // the flush's own from here on
        }
        s_Delivery.changed.notify_all(); // for a flush that waits on the condition instead
    }
}

// Takes over the generation it was started for.
DWORD WINAPI DeliveryThread(LPVOID argument) {
    t_OnDeliveryThread = true;
    const std::unique_ptr<uint64_t> generation(static_cast<uint64_t*>(argument));
    DeliverUntilStopped(*generation);
    return 0;
}

} // namespace

void StartHostEventDelivery() {
    std::lock_guard<std::mutex> hold(s_Delivery.lock);
    if (s_Delivery.thread)
        return;
    auto generation = std::make_unique<uint64_t>(s_Delivery.generation);
    s_Delivery.thread.reset(CreateThread(nullptr, 0, &DeliveryThread, generation.get(), 0, nullptr));
    if (!s_Delivery.thread)
        throw std::runtime_error("no event delivery thread");
    (void)generation.release(); // the thread owns it now
    s_Delivery.accepting = true;
}

void StopHostEventDelivery() noexcept {
    qavo::UniqueHandle thread;
    {
        std::lock_guard<std::mutex> hold(s_Delivery.lock);
        s_Delivery.accepting = false;
        ++s_Delivery.generation;
        thread = std::move(s_Delivery.thread);
        s_Delivery.changed.notify_all();
    }
    if (thread && !t_OnDeliveryThread)
        WaitForSingleObject(thread.get(), INFINITE);
}

bool FlushHostEvents(uint32_t milliseconds) noexcept {
    if (t_OnDeliveryThread)
        return false;
    qavo::UniqueHandle flushed(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    std::unique_lock<std::mutex> hold(s_Delivery.lock);
    const uint64_t target = s_Delivery.queued;
    const auto done = [target] { return s_Delivery.delivered >= target; };
    if (!s_Delivery.thread || done())
        return true;
    if (!flushed || s_Delivery.flushed != nullptr) {
        // No event of its own, or another flush waits on one: the condition serves as well.
        if (milliseconds == INFINITE) {
            s_Delivery.changed.wait(hold, done);
            return true;
        }
        return s_Delivery.changed.wait_for(hold, std::chrono::milliseconds(milliseconds), done);
    }
    s_Delivery.flushUntil = target;
    s_Delivery.flushed = flushed.get();
    hold.unlock();
    if (WaitForSingleObject(flushed.get(), milliseconds) == WAIT_OBJECT_0)
        return true;
    hold.lock();
    // Given up: the delivery thread must not set the event once it is closed.
    if (s_Delivery.flushed == flushed.get())
        s_Delivery.flushed = nullptr;
    return done();
}

StatusCode QueueHostEvent(bool raiseForm, uint32_t eventType, const TypedBuffer* eventData) noexcept {
    try {
        PendingEvent event;
        event.raiseForm = raiseForm;
        event.eventType = eventType;
        event.hasData = eventData != nullptr;
        if (eventData != nullptr) {
            event.header = *eventData;
            if (eventData->Buffer != nullptr)
                event.bytes.assign(eventData->Buffer, eventData->Buffer + eventData->BufferSize);
        }
        std::lock_guard<std::mutex> hold(s_Delivery.lock);
        if (!s_Delivery.accepting)
            return QAVO_E_IFACE_DISABLED;
        s_Delivery.queue.push_back(std::move(event));
        ++s_Delivery.queued;
        s_Delivery.changed.notify_one();
        return QAVO_OK;
    } catch (...) {
        return QAVO_E_NO_MEMORY;
    }
}
