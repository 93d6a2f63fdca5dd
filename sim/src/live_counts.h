// Live-resource counts the C API reports, so tests can check that nothing is left behind.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <thread>

namespace mbnsim {

// A count that the callers' threads and the platform threads all change: each thread adds on one of a
// few cache lines, chosen by its id, and a reader sums them, so that a command's thread and its
// completion's thread do not contend for it.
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
    // By the thread's id, not by a thread_local: MinGW's emulated TLS allocates on a thread's first
    // use, which would show up as growth the first time a platform thread runs a task. Threads that
    // share a line only contend, as before.
    std::atomic<int32_t>& Mine() {
        return shards_[std::hash<std::thread::id>()(std::this_thread::get_id()) % kShards].value;
    }
    Shard shards_[kShards];
};

struct LiveCounts {
    ShardedCount sinkRefs;    // sink references held (subscriptions and calls running)
    ShardedCount objects;     // simulator COM objects alive
    ShardedCount outstanding; // accepted requests not yet completed (held ones included)
    ShardedCount held;        // requests that will never complete
    ShardedCount jobs;        // platform work items in existence, until their memory is given back
    ShardedCount modems;      // Modem objects in memory (present, or removed and still held)
};

LiveCounts& Live();

} // namespace mbnsim
