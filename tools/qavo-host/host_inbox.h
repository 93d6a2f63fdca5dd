// What the module sent the host: events, trace lines and event registrations, kept in arrival order
// so scripts can wait for and check them. Filled on whatever thread the module calls from. Numbering
// (`seq`, the counts) runs over the whole session; what no script can wait for any more is kept only
// in a bounded window, so a long session's memory stays flat.
#pragma once

#include <chrono>
#include <condition_variable>
#include <deque>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "tools/qavo-host/host_abi.h"

namespace qavo::harness {

struct ReceivedEvent {
    size_t seq = 0;
    double at = 0;
    EventType type = 0;
    uint16_t domain = 0;
    const void* context = nullptr;
    bool hasData = false;
    uint32_t dataType = 0;
    std::vector<uint8_t> data;
    bool consumed = false;
    uint64_t line = 0; // its timeline entry while that is held (Timeline::HoldOthers), else 0

    // The event's data as one u32 (the connection status of an RF event), when it carries four bytes.
    std::optional<uint32_t> Value() const;
};

struct ReceivedTrace {
    size_t seq = 0;
    double at = 0;
    uint32_t level = 0;
    std::string text;
};

class HostInbox {
  public:
    using Clock = std::chrono::steady_clock;

    size_t AddEvent(ReceivedEvent event);
    void AddTrace(ReceivedTrace trace);
    void SetRegistered(EventType event, bool registered);

    bool IsRegistered(EventType event) const;
    // Every event and trace line received so far, including those no longer kept.
    size_t EventCount() const;
    size_t TraceCount() const;

    // Nothing before these numbers will be waited for or checked again: of them only the latest
    // kKeptBefore events and kKeptTracesBefore trace lines stay (for messages that list them).
    void Release(size_t events, size_t traces);
    static constexpr size_t kKeptBefore = 256;
    static constexpr size_t kKeptTracesBefore = 1024;
    // How many are held now, for tests of the bound.
    size_t HeldEvents() const;
    size_t HeldTraces() const;

    // The first event from index `from` on that is not consumed and satisfies `match`, consumed on
    // return. Waits until `deadline` for it to arrive; nullopt when none did.
    std::optional<ReceivedEvent> TakeEvent(size_t from,
                                           const std::function<bool(const ReceivedEvent&)>& match,
                                           Clock::time_point deadline);
    // Like TakeEvent without waiting and without consuming.
    std::optional<ReceivedEvent> PeekEvent(size_t from,
                                           const std::function<bool(const ReceivedEvent&)>& match) const;
    // Every event from index `from` on, consumed or not.
    std::vector<ReceivedEvent> EventsSince(size_t from) const;
    std::vector<ReceivedTrace> TracesSince(size_t from) const;
    // Waits until a trace line from index `from` on contains `text`; false on time-out.
    bool WaitTrace(size_t from, const std::string& text, Clock::time_point deadline);

  private:
    mutable std::mutex m_Lock;
    std::condition_variable m_Arrived;
    std::deque<ReceivedEvent> m_Events; // m_Events[0] has seq m_EventBase
    std::deque<ReceivedTrace> m_Traces;
    size_t m_EventBase = 0;
    size_t m_TraceBase = 0;
    size_t m_EventsReleased = 0;
    size_t m_TracesReleased = 0;
    std::set<EventType> m_Registered;
};

} // namespace qavo::harness
