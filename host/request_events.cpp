#include "host/request_events.h"

#include "host/host_event_delivery.h"

namespace {

thread_local RequestEvents* t_Current = nullptr;

} // namespace

RequestEvents::RequestEvents() noexcept : m_Counts(!OnHostEventDeliveryThread()), m_Outer(t_Current) {
    if (m_Counts)
        t_Current = this;
}

RequestEvents::~RequestEvents() {
    AwaitDelivery();
    if (t_Current == this)
        t_Current = m_Outer;
}

RequestEvents* RequestEvents::Current() noexcept {
    return t_Current;
}

void RequestEvents::Note(uint64_t sequence) noexcept {
    uint64_t last = m_Last.load();
    while (sequence > last && !m_Last.compare_exchange_weak(last, sequence)) {
    }
}

void RequestEvents::AwaitDelivery() noexcept {
    if (!m_Counts)
        return;
    m_Counts = false;
    // Let go whatever this request holds, also should one not be noted yet (a lock and a look, no wake
    // unless something was held), then wait for what was noted.
    ReleaseHostEvents(this);
    const uint64_t last = m_Last.exchange(0);
    if (last != 0)
        (void)AwaitHostEventDelivered(last, kWaitMilliseconds);
}
