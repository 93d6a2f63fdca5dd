// The events waiting for the delivery thread, in the order raised, in memory fixed at build time.
//
// A host that stops taking events (blocked in SendEvent, or slower than a modem that notifies
// thousands of times a second) must not make the module grow. Up to kCapacity events wait in order.
// Once that many wait, what a host can still use is the latest of each kind: an event of the same
// kind as the last one waiting takes its place (the latest data, the latest context), and later events
// are kept one per kind, the latest of each, behind all that waits. Every event given up so is counted;
// the burst of them ends when the host has taken everything that waited, and the delivery thread then
// traces the count once.
//
// Each event pushed gets the next sequence number, and events leave in rising sequence: once the
// event with a number has been taken, every event pushed before it has been taken or given up for a
// later one of its kind. An event with a holder keeps its place but is not taken, nor anything behind
// it, until its holder lets it go.
//
// Not synchronised: the delivery's lock guards it.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/host_event.h"

class HostEventQueue {
  public:
    static constexpr size_t kCapacity = 128;
    // Kinds kept while the queue is full; the module raises five.
    static constexpr size_t kKinds = 8;

    // Adds an event under the next sequence number (returned); `kept` (optional) tells whether it
    // was kept whole rather than in the place of an earlier one.
    uint64_t Push(const HostEvent& event, bool* kept = nullptr) noexcept;
    // True when the next event can be taken (one waits, and it is not held).
    bool Ready() const noexcept;
    // Lets every event of `holder` go; true when one was held.
    bool Release(const void* holder) noexcept;
    // Takes the next event in raise order; false when none is ready. `burstDropped` receives the number
    // of events given up in a burst that this event ends (the queue is empty after it), else 0.
    bool Pop(HostEvent* event, uint64_t* burstDropped) noexcept;
    // Drops everything waiting (an instance's events never reach the next instance's host).
    void Clear() noexcept;

    bool Empty() const noexcept { return Size() == 0; }
    size_t Size() const noexcept;
    // Every event given up since the queue was made.
    uint64_t Dropped() const noexcept { return m_Dropped; }
    // The sequence number of the latest event pushed; 0 before the first.
    uint64_t LastSequence() const noexcept { return m_LastSequence; }

  private:
    struct Latest {
        bool used;
        HostEvent event;
    };

    bool Overflowing() const noexcept { return m_LatestCount != 0; }
    bool KeepLatest(const HostEvent& event) noexcept;
    // The index of the kept event raised first; kKinds when none is kept.
    size_t OldestLatest() const noexcept;
    void Replace(HostEvent* place, const HostEvent& event) noexcept;
    void MoveLatestIntoRing() noexcept;
    void Drop() noexcept;

    HostEvent m_Ring[kCapacity] = {};
    size_t m_Head = 0;
    size_t m_Count = 0;
    Latest m_Latest[kKinds] = {};
    size_t m_LatestCount = 0;
    size_t m_Held = 0; // events waiting with a holder
    uint64_t m_LastSequence = 0;
    uint64_t m_BurstDropped = 0;
    uint64_t m_Dropped = 0;
};
