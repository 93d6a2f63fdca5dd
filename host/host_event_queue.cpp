#include "host/host_event_queue.h"

namespace {

bool SameKind(const HostEvent& a, const HostEvent& b) noexcept {
    return a.eventType == b.eventType && a.raiseForm == b.raiseForm;
}

} // namespace

size_t HostEventQueue::Size() const noexcept {
    return m_Count + m_LatestCount;
}

// Puts `event` where an earlier one waited; the place is held only if the new event is.
void HostEventQueue::Replace(HostEvent* place, const HostEvent& event) noexcept {
    if (place->holder != nullptr)
        --m_Held;
    if (event.holder != nullptr)
        ++m_Held;
    *place = event;
}

void HostEventQueue::Drop() noexcept {
    ++m_Dropped;
    ++m_BurstDropped;
}

uint64_t HostEventQueue::Push(const HostEvent& event, bool* kept) noexcept {
    HostEvent numbered = event;
    numbered.sequence = ++m_LastSequence;
    bool whole = true;
    if (m_Count < kCapacity && !Overflowing()) {
        m_Ring[(m_Head + m_Count) % kCapacity] = HostEvent{};
        Replace(&m_Ring[(m_Head + m_Count) % kCapacity], numbered);
        ++m_Count;
    } else if (HostEvent& last = m_Ring[(m_Head + m_Count - 1) % kCapacity];
               !Overflowing() && SameKind(last, numbered)) {
        Replace(&last, numbered);
        Drop();
        whole = false;
    } else {
        whole = KeepLatest(numbered);
    }
    if (kept != nullptr)
        *kept = whole;
    return numbered.sequence;
}

// With the ring full, later events wait one per kind, each the latest; an event of a kind beyond
// the places takes the place of the oldest kept. True when no earlier event had to go for it.
bool HostEventQueue::KeepLatest(const HostEvent& event) noexcept {
    Latest* place = nullptr;
    for (Latest& latest : m_Latest) {
        if (latest.used && SameKind(latest.event, event)) {
            place = &latest;
            break;
        }
    }
    for (Latest& latest : m_Latest) {
        if (place == nullptr && !latest.used)
            place = &latest;
    }
    if (place == nullptr) {
        place = &m_Latest[0];
        for (Latest& latest : m_Latest) {
            if (latest.event.sequence < place->event.sequence)
                place = &latest;
        }
    }
    const bool whole = !place->used;
    if (whole) {
        ++m_LatestCount;
        place->event = HostEvent{};
    } else {
        Drop();
    }
    place->used = true;
    Replace(&place->event, event);
    return whole;
}

size_t HostEventQueue::OldestLatest() const noexcept {
    size_t oldest = kKinds;
    for (size_t i = 0; i < kKinds; ++i) {
        if (m_Latest[i].used &&
            (oldest == kKinds || m_Latest[i].event.sequence < m_Latest[oldest].event.sequence))
            oldest = i;
    }
    return oldest;
}

// Once the ring is empty, the kept events follow in the order they were raised.
void HostEventQueue::MoveLatestIntoRing() noexcept {
    m_Head = 0;
    while (m_LatestCount != 0) {
        Latest& oldest = m_Latest[OldestLatest()];
        m_Ring[m_Count++] = oldest.event;
        oldest.used = false;
        --m_LatestCount;
    }
}

bool HostEventQueue::Ready() const noexcept {
    if (m_Count != 0)
        return m_Ring[m_Head].holder == nullptr;
    return Overflowing() && m_Latest[OldestLatest()].event.holder == nullptr;
}

bool HostEventQueue::Release(const void* holder) noexcept {
    const size_t heldBefore = m_Held;
    if (m_Held == 0)
        return false;
    for (size_t i = 0; i < m_Count; ++i) {
        HostEvent& waiting = m_Ring[(m_Head + i) % kCapacity];
        if (waiting.holder == holder) {
            waiting.holder = nullptr;
            --m_Held;
        }
    }
    for (Latest& latest : m_Latest) {
        if (latest.used && latest.event.holder == holder) {
            latest.event.holder = nullptr;
            --m_Held;
        }
    }
    return m_Held != heldBefore;
}

bool HostEventQueue::Pop(HostEvent* event, uint64_t* burstDropped) noexcept {
    *burstDropped = 0;
    if (!Ready())
        return false;
    if (m_Count == 0)
        MoveLatestIntoRing();
    *event = m_Ring[m_Head];
    m_Head = (m_Head + 1) % kCapacity;
    --m_Count;
    if (m_Count == 0 && !Overflowing()) {
        *burstDropped = m_BurstDropped;
        m_BurstDropped = 0;
    }
    return true;
}

void HostEventQueue::Clear() noexcept {
    m_Head = 0;
    m_Count = 0;
    for (Latest& latest : m_Latest)
        latest.used = false;
    m_LatestCount = 0;
    m_Held = 0;
    m_BurstDropped = 0;
}
