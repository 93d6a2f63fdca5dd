// Live-resource counts the C API reports, so tests can check that nothing is left behind.
#pragma once

#include <atomic>
#include <cstdint>

namespace mbnsim {

struct LiveCounts {
    std::atomic<int32_t> sinkRefs{0};    // sink references held (subscriptions and calls running)
    std::atomic<int32_t> objects{0};     // simulator COM objects alive
    std::atomic<int32_t> outstanding{0}; // accepted requests not yet completed (held ones included)
    std::atomic<int32_t> held{0};        // requests that will never complete
};

LiveCounts& Live();

} // namespace mbnsim
