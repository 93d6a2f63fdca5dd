// The delivery's queue: order, its fixed bound, and what a host that falls behind still receives.
#include "host/host_event_queue.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "host/status_codes.h"

namespace {

constexpr uint32_t kThreshold = QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED;
constexpr uint32_t kSuspend = QAVO_EVENT_PARTICIPANT_SUSPEND;
constexpr uint32_t kResume = QAVO_EVENT_PARTICIPANT_RESUME;
constexpr uint32_t kRfStatus = QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED;
constexpr size_t kCapacity = HostEventQueue::kCapacity;

// An event whose context tells which one it was; RF status events carry their status.
HostEvent Event(uint32_t type, uintptr_t tag) {
    HostEvent event{};
    event.eventType = type;
    event.context = reinterpret_cast<void*>(tag);
    if (type == kRfStatus) {
        event.hasData = true;
        event.header.Type = QAVO_DATA_UINT32;
        event.header.BufferSize = 4;
        event.header.DataSize = 4;
        event.bytes[0] = static_cast<uint8_t>(tag);
    }
    return event;
}

struct Taken {
    uint32_t type;
    uintptr_t tag;
    uint64_t sequence;
    uint64_t burstDropped;
};

std::vector<Taken> TakeAll(HostEventQueue& queue) {
    std::vector<Taken> taken;
    HostEvent event{};
    uint64_t burst = 0;
    while (queue.Pop(&event, &burst))
        taken.push_back({event.eventType, reinterpret_cast<uintptr_t>(event.context), event.sequence, burst});
    return taken;
}

class HostEventQueueTest : public testing::Test {
  protected:
    // Large: on the heap.
    std::unique_ptr<HostEventQueue> m_Owned = std::make_unique<HostEventQueue>();
    HostEventQueue& queue = *m_Owned;

    void Fill() {
        for (uintptr_t i = 0; i < kCapacity; ++i)
            queue.Push(Event(i % 2 == 0 ? kSuspend : kResume, i));
    }
};

TEST_F(HostEventQueueTest, EventsLeaveInTheOrderRaisedWithRisingSequence) {
    for (uintptr_t i = 0; i < 3 * kCapacity; ++i) {
        bool kept = false;
        EXPECT_EQ(queue.Push(Event(kThreshold, i), &kept), i + 1);
        EXPECT_TRUE(kept);
        const auto taken = TakeAll(queue);
        ASSERT_EQ(taken.size(), 1u);
        EXPECT_EQ(taken[0].tag, i);
        EXPECT_EQ(taken[0].sequence, i + 1);
    }
    Fill();
    const auto taken = TakeAll(queue);
    ASSERT_EQ(taken.size(), kCapacity);
    for (size_t i = 0; i < kCapacity; ++i)
        EXPECT_EQ(taken[i].tag, i);
    EXPECT_EQ(queue.Dropped(), 0u);
}

// A full queue takes an event of the kind of its last one into that place: the host gets the latest
// data and context, once.
TEST_F(HostEventQueueTest, AFullQueueMergesTheLatestOfTheLastKindIntoItsPlace) {
    for (uintptr_t i = 0; i < kCapacity; ++i)
        queue.Push(Event(kRfStatus, i));
    bool kept = true;
    const uint64_t sequence = queue.Push(Event(kRfStatus, 200), &kept);
    EXPECT_FALSE(kept);
    EXPECT_EQ(queue.Size(), kCapacity);
    const auto taken = TakeAll(queue);
    ASSERT_EQ(taken.size(), kCapacity);
    EXPECT_EQ(taken.back().tag, 200u);
    EXPECT_EQ(taken.back().sequence, sequence);
    EXPECT_EQ(taken.back().burstDropped, 1u) << "the burst is counted once, with the last event of it";
    EXPECT_EQ(queue.Dropped(), 1u);
}

// Past the bound, later events wait one per kind, the latest of each, in the order those were
// raised; however long the host stays away, the queue holds no more.
TEST_F(HostEventQueueTest, BeyondTheBoundTheLatestOfEachKindFollowsInOrder) {
    Fill();
    const uint32_t kinds[] = {kThreshold, kSuspend, kRfStatus, kResume};
    const size_t pushed = 100000;
    for (uintptr_t i = 0; i < pushed; ++i)
        queue.Push(Event(kinds[i % 4], 1000 + i));
    queue.Push(Event(kSuspend, 7)); // the radio's latest state is off
    EXPECT_EQ(queue.Size(), kCapacity + 4);

    const auto taken = TakeAll(queue);
    ASSERT_EQ(taken.size(), kCapacity + 4);
    const std::vector<Taken> tail(taken.end() - 4, taken.end());
    EXPECT_EQ(tail[0].type, kThreshold);
    EXPECT_EQ(tail[1].type, kRfStatus);
    EXPECT_EQ(tail[2].type, kResume);
    EXPECT_EQ(tail[3].type, kSuspend);
    EXPECT_EQ(tail[3].tag, 7u);
    for (size_t i = 1; i < taken.size(); ++i)
        EXPECT_LT(taken[i - 1].sequence, taken[i].sequence);
    EXPECT_EQ(tail[3].burstDropped, pushed + 1 - 4);
    for (size_t i = 0; i + 1 < taken.size(); ++i)
        EXPECT_EQ(taken[i].burstDropped, 0u);
    EXPECT_EQ(queue.Dropped(), pushed + 1 - 4);

    // The next burst is counted on its own.
    Fill();
    queue.Push(Event(kThreshold, 1));
    queue.Push(Event(kThreshold, 2));
    EXPECT_EQ(TakeAll(queue).back().burstDropped, 1u);
}

// A request's event keeps its place but waits there, with everything behind it, until the request
// lets it go.
TEST_F(HostEventQueueTest, AHeldEventAndEverythingBehindItWaitForItsHolder) {
    int request = 0;
    HostEvent held = Event(kSuspend, 1);
    held.holder = &request;
    queue.Push(held);
    queue.Push(Event(kResume, 2));
    HostEvent event{};
    uint64_t burst = 0;
    EXPECT_FALSE(queue.Ready());
    EXPECT_FALSE(queue.Pop(&event, &burst));
    queue.Release(&request);
    const auto taken = TakeAll(queue);
    ASSERT_EQ(taken.size(), 2u);
    EXPECT_EQ(taken[0].tag, 1u);
    EXPECT_EQ(taken[1].tag, 2u);
}

TEST_F(HostEventQueueTest, ClearDropsWhatWaitsAndKeepsCounting) {
    Fill();
    queue.Push(Event(kThreshold, 1));
    queue.Push(Event(kThreshold, 1)); // a drop of the burst that the clear ends
    const uint64_t last = queue.LastSequence();
    queue.Clear();
    EXPECT_TRUE(queue.Empty());
    EXPECT_TRUE(TakeAll(queue).empty());
    EXPECT_EQ(queue.Push(Event(kThreshold, 2)), last + 1);
    const auto taken = TakeAll(queue);
    ASSERT_EQ(taken.size(), 1u);
    EXPECT_EQ(taken[0].burstDropped, 0u) << "a cleared burst is nobody's to report";
}

} // namespace
