// Counts every operator new of the process (the module, the simulator and the host alike), for the
// allocation figures of the benchmarks.
#pragma once

#include <cstdint>

namespace bench {
uint64_t NewCalls();
} // namespace bench
