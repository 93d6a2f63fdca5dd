// Live-resource counts the C API reports, so tests can check that nothing is left behind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>

namespace mbnsim {

// A count that the callers' threads and the platform threads all change: each thread adds on a cache
// line of its own (one of a few, handed out in turn) and a reader sums them, so that a command's
// thread and its completion's thread never contend for it.
class ShardedCount {
  public:
    void fetch_add(int32_t n) { Mine().fetch_add(n, std::memory_order_relaxed); }
    void fetch_sub(int32_t n) { Mine().fetch_sub(n, std::memory_order_relaxed); }
    int32_t load() const {
        int32_t total = 0;
        for (const Shard& shard : shards_) {
            total += shard.value.load(std::memory_order_relaxed);
        }
        return total;
    }

  private:
    static constexpr size_t kShards = 8;
    struct alignas(64) Shard {
        std::atomic<int32_t> value{0};
    };
    std::atomic<int32_t>& Mine() {
        static std::atomic<size_t> next{0};
        static thread_local const size_t index = next.fetch_add(1, std::memory_order_relaxed) % kShards;
        return shards_[index].value;
    }
    Shard shards_[kShards];
};

struct LiveCounts {
    ShardedCount sinkRefs;    // sink references held (subscriptions and calls running)
    ShardedCount objects;     // simulator COM objects alive
    ShardedCount outstanding; // accepted requests not yet completed (held ones included)
    ShardedCount held;        // requests that will never complete
};

LiveCounts& Live();

} // namespace mbnsim
