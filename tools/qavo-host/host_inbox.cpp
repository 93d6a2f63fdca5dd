/*
 * Keeps events and trace lines in two queues under one mutex and lets a thread wait until a
 * matching entry arrives. Adding an entry gives it the next session number and wakes the waiters,
 * which scan, sleep on the shared condition and scan again. Since Release may drop entries from
 * the front at any time, callers hold session numbers, and IndexOf turns these into deque
 * positions under the lock.
 */
#include "tools/qavo-host/host_inbox.h"

#include "tools/qavo-host/reply_decoder.h"

namespace qavo::harness {

namespace {

// Drops from the front what lies before `released` beyond the `kept` latest of those.
template <typename Entries> void Trim(Entries& entries, size_t& base, size_t released, size_t kept) {
    // With released 1000 and kept 256 this pops until base is 744, so 744 to 999 stay along with
    // everything newer. base has to grow with each pop, or the entries still held would change
    // their numbers.
    while (!entries.empty() && base + kept < released) {
        entries.pop_front();
        ++base;
    }
}

// The index in `entries` of seq `from`, or of the first one held when `from` is no longer held.
template <typename Entries> size_t IndexOf(const Entries& entries, size_t base, size_t from) {
    // With base 744 and 10 entries held, 750 gives 6, 700 gives 0 and 900 gives 10, which is the
    // end, so the caller's range is empty.
    const size_t index = from > base ? from - base : 0;
    return index < entries.size() ? index : entries.size();
}

} // namespace

std::optional<uint32_t> ReceivedEvent::Value() const {
    // ReadU32LE gets only a pointer, so the length has to be checked here.
    if (!hasData || data.size() < 4) {
        return std::nullopt;
    }
    return ReadU32LE(data.data());
}

size_t HostInbox::AddEvent(ReceivedEvent event) {
    size_t seq = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // Numbering and appending share one lock, so numbers stay dense and in queue order when
        // several threads add at once.
        seq = m_EventBase + m_Events.size();
        event.seq = seq;
        m_Events.push_back(std::move(event));
    }
    m_Arrived.notify_all();
    return seq;
}

void HostInbox::AddTrace(ReceivedTrace trace) {
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        trace.seq = m_TraceBase + m_Traces.size();
        m_Traces.push_back(std::move(trace));
    }
    m_Arrived.notify_all();
}

void HostInbox::SetRegistered(EventType event, bool registered) {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (registered) {
        m_Registered.insert(event);
    } else {
        m_Registered.erase(event);
    }
}

bool HostInbox::IsRegistered(EventType event) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Registered.count(event) != 0;
}

size_t HostInbox::EventCount() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_EventBase + m_Events.size();
}

size_t HostInbox::TraceCount() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_TraceBase + m_Traces.size();
}

void HostInbox::Release(size_t events, size_t traces) {
    std::lock_guard<std::mutex> hold(m_Lock);
    // The marks only move forward: a smaller number passed later cannot undo an earlier release.
    m_EventsReleased = events > m_EventsReleased ? events : m_EventsReleased;
    m_TracesReleased = traces > m_TracesReleased ? traces : m_TracesReleased;
    Trim(m_Events, m_EventBase, m_EventsReleased, kKeptBefore);
    Trim(m_Traces, m_TraceBase, m_TracesReleased, kKeptTracesBefore);
}

size_t HostInbox::HeldEvents() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Events.size();
}

size_t HostInbox::HeldTraces() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Traces.size();
}

std::optional<ReceivedEvent> HostInbox::TakeEvent(size_t from,
                                                  const std::function<bool(const ReceivedEvent&)>& match,
                                                  Clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(m_Lock);
    size_t scanned = from; // a seq: the front may be trimmed while this waits
    while (true) {
        for (size_t i = IndexOf(m_Events, m_EventBase, scanned); i < m_Events.size(); ++i) {
            ReceivedEvent& event = m_Events[i];
            // match runs with m_Lock held, so it must not call back into the inbox.
            if (!event.consumed && match(event)) {
                event.consumed = true;
                // The caller gets a copy; the marked entry stays queued, so EventsSince still
                // lists it.
                return event;
            }
        }
        scanned = m_EventBase + m_Events.size();
        // A new trace line also ends this wait, and the loop then finds nothing new and waits
        // again. On time-out it gives up only if no event was added meanwhile. A deadline already
        // past turns the call into a poll.
        if (m_Arrived.wait_until(hold, deadline) == std::cv_status::timeout &&
            scanned == m_EventBase + m_Events.size()) {
            return std::nullopt;
        }
    }
}

std::optional<ReceivedEvent>
HostInbox::PeekEvent(size_t from, const std::function<bool(const ReceivedEvent&)>& match) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    for (size_t i = IndexOf(m_Events, m_EventBase, from); i < m_Events.size(); ++i) {
        if (!m_Events[i].consumed && match(m_Events[i])) {
            return m_Events[i];
        }
    }
    return std::nullopt;
}

std::vector<ReceivedEvent> HostInbox::EventsSince(size_t from) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    const size_t first = IndexOf(m_Events, m_EventBase, from);
    return std::vector<ReceivedEvent>(m_Events.begin() + static_cast<std::ptrdiff_t>(first), m_Events.end());
}

std::vector<ReceivedTrace> HostInbox::TracesSince(size_t from) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    const size_t first = IndexOf(m_Traces, m_TraceBase, from);
    return std::vector<ReceivedTrace>(m_Traces.begin() + static_cast<std::ptrdiff_t>(first), m_Traces.end());
}

bool HostInbox::WaitTrace(size_t from, const std::string& text, Clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(m_Lock);
    size_t scanned = from;
    while (true) {
        for (size_t i = IndexOf(m_Traces, m_TraceBase, scanned); i < m_Traces.size(); ++i) {
            // Nothing is consumed here, so one line can satisfy several waits.
            if (m_Traces[i].text.find(text) != std::string::npos) {
                return true;
            }
        }
        scanned = m_TraceBase + m_Traces.size();
        if (m_Arrived.wait_until(hold, deadline) == std::cv_status::timeout &&
            scanned == m_TraceBase + m_Traces.size()) {
            return false;
        }
    }
}

} // namespace qavo::harness
