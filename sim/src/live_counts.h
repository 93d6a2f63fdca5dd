// Live-resource counts the C API reports, so tests can check that nothing is left behind.
#pragma once

#include <atomic>
#include <cstdint>

namespace mbnsim {

// Each on a cache line of its own: the caller's thread and the platform threads count different ones.
struct LiveCounts {
    alignas(64) std::atomic<int32_t> sinkRefs{0}; // sink references held (subscriptions and calls running)
    alignas(64) std::atomic<int32_t> objects{0};  // simulator COM objects alive
    alignas(64) std::atomic<int32_t> outstanding{
        0};                                   // accepted requests not yet completed (held ones included)
    alignas(64) std::atomic<int32_t> held{0}; // requests that will never complete
};

LiveCounts& Live();

} // namespace mbnsim
