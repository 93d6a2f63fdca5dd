/*
 * Keeps arrivals in two lists that only grow, guarded by one mutex, so an index once handed out
 * goes on naming the same entry. Writers append an entry stamped with its index, then wake the
 * waiters; readers pass a start index, such as an earlier count, and get copies. Consuming an
 * event just sets a flag, which hides it from TakeEvent and PeekEvent but not from EventsSince.
 */
#include "tools/qavo-host/host_inbox.h"

#include "tools/qavo-host/reply_decoder.h"

namespace qavo::harness {

std::optional<uint32_t> ReceivedEvent::Value() const {
    // ReadU32LE receives a bare pointer, so the length has to be checked first. Data longer than
    // four bytes passes too.
    if (!hasData || data.size() < 4) {
        return std::nullopt;
    }
    return ReadU32LE(data.data());
}

size_t HostInbox::AddEvent(ReceivedEvent event) {
    size_t seq = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        seq = m_Events.size();
        event.seq = seq;
        m_Events.push_back(std::move(event));
    }
    // Event and trace waiters share this condition variable, so notify_one could wake a waiter of
    // the wrong kind and leave the right one asleep.
    m_Arrived.notify_all();
    return seq;
}

void HostInbox::AddTrace(ReceivedTrace trace) {
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        trace.seq = m_Traces.size();
        m_Traces.push_back(std::move(trace));
    }
    m_Arrived.notify_all();
}

void HostInbox::SetRegistered(EventType event, bool registered) {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (registered) {
        // A set keeps no count: one removal undoes however many registrations came before it.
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
    return m_Events.size();
}

size_t HostInbox::TraceCount() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Traces.size();
}

std::optional<ReceivedEvent> HostInbox::TakeEvent(size_t from,
                                                  const std::function<bool(const ReceivedEvent&)>& match,
                                                  Clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(m_Lock);
    size_t scanned = from;
    while (true) {
        for (; scanned < m_Events.size(); ++scanned) {
            ReceivedEvent& event = m_Events[scanned];
            // The predicate runs with m_Lock held, and the mutex is not recursive, so `match` must
            // not call back into the inbox.
            if (!event.consumed && match(event)) {
                event.consumed = true;
                return event;
            }
        }
        // The size check covers an event that arrives just as time runs out: with 5 entries
        // scanned and 6 present, the loop scans once more before giving up. A deadline already
        // past turns the call into a poll, because the scan comes before the wait.
        if (m_Arrived.wait_until(hold, deadline) == std::cv_status::timeout && scanned == m_Events.size()) {
            return std::nullopt;
        }
    }
}

std::optional<ReceivedEvent>
HostInbox::PeekEvent(size_t from, const std::function<bool(const ReceivedEvent&)>& match) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    for (size_t i = from; i < m_Events.size(); ++i) {
        if (!m_Events[i].consumed && match(m_Events[i])) {
            return m_Events[i];
        }
    }
    return std::nullopt;
}

std::vector<ReceivedEvent> HostInbox::EventsSince(size_t from) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    // Moving an iterator beyond end() is undefined, so a start index past the last entry has to
    // return here.
    if (from >= m_Events.size()) {
        return {};
    }
    return std::vector<ReceivedEvent>(m_Events.begin() + static_cast<std::ptrdiff_t>(from), m_Events.end());
}

std::vector<ReceivedTrace> HostInbox::TracesSince(size_t from) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (from >= m_Traces.size()) {
        return {};
    }
    return std::vector<ReceivedTrace>(m_Traces.begin() + static_cast<std::ptrdiff_t>(from), m_Traces.end());
}

bool HostInbox::WaitTrace(size_t from, const std::string& text, Clock::time_point deadline) {
    std::unique_lock<std::mutex> hold(m_Lock);
    size_t scanned = from;
    while (true) {
        for (; scanned < m_Traces.size(); ++scanned) {
            if (m_Traces[scanned].text.find(text) != std::string::npos) {
                return true;
            }
        }
        // A new event wakes this wait as well; the scan then finds no new line and waits on
        // towards the same deadline.
        if (m_Arrived.wait_until(hold, deadline) == std::cv_status::timeout && scanned == m_Traces.size()) {
            return false;
        }
    }
}

} // namespace qavo::harness
