// Notifications on several threads while "RFCI" reads: the reply always shows one whole set of
// channels, never a mix of old and new records.
#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "host/host_event_delivery.h"
#include "rf/rfci_reply.h"
#include "tests/rf/rf_fixture.h"

namespace qavo_test {
namespace {

uint64_t Le64(const uint8_t* at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}

// Every value of set n is n: any reply holding two different values mixes two notifications.
std::vector<uint8_t> UniformPayload(uint32_t n) {
    const RfChannelRecord records[3] = {Channel(n, n, n, n, n), Channel(n, n, n, n, n),
                                        Channel(n, n, n, n, n)};
    return ActPayload(records);
}

class RfConcurrencyTest : public RfDeviceTest {};

TEST_F(RfConcurrencyTest, ReplyNeverMixesTwoNotifications) {
    g_TraceVerbosity = 0; // the point is the records, not thousands of lines
    const uint64_t droppedBefore = HostEventsDropped();
    constexpr int kWriters = 2;
    constexpr uint32_t kPerWriter = 400;
    std::atomic<int> writersLeft{kWriters};
    std::vector<std::thread> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            for (uint32_t i = 0; i < kPerWriter; ++i) {
                UniqueSafeArray array(MakeArray(UniformPayload(1 + w * kPerWriter + i)));
                IMbnDeviceServicesEvents* events = Sink();
                events->OnEventNotification(nullptr, ActFreqInfoCommandId, array.get());
            }
            writersLeft.fetch_sub(1);
        });
    }

    size_t mixed = 0;
    size_t replies = 0;
    std::vector<uint8_t> buffer(180);
    // At least one read after the writers finished, so the last set is checked too.
    bool lastRound = false;
    while (!lastRound) {
        lastRound = writersLeft.load() == 0;
        TypedBuffer response{QAVO_DATA_BLOCK, buffer.data(), 180, 0};
        ASSERT_EQ(HandleRfciRequest(&response), QAVO_OK);
        ++replies;
        const uint64_t first = Le64(buffer.data() + 4);
        for (size_t item = 0; item < 15; ++item)
            if (Le64(buffer.data() + 12 * item + 4) != first)
                ++mixed;
    }
    for (std::thread& t : writers)
        t.join();

    EXPECT_EQ(mixed, 0u);
    EXPECT_GT(replies, 0u);
    // Every accepted notification changed every value, the connection status too: a status and a
    // profile event each time. Raised faster than a host takes them, some wait as the latest of
    // their kind in place of earlier ones: every one raised is delivered or counted as given up.
    const std::vector<uint32_t> delivered = Host().EventTypes();
    size_t rf = 0;
    for (uint32_t type : delivered)
        rf += type == QAVO_EVENT_RF_PROFILE_CHANGED || type == QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED;
    EXPECT_EQ(rf, delivered.size());
    EXPECT_EQ(rf + (HostEventsDropped() - droppedBefore), 2u * kWriters * kPerWriter);
}

} // namespace
} // namespace qavo_test
