// The heap the process has in use, in bytes, for the stress run's check that memory does not grow:
// the sanitizers' own count under AddressSanitizer and ThreadSanitizer, glibc's arenas otherwise, and
// the busy blocks of every heap on Windows.
#pragma once

#include <cstdint>

namespace stress {

uint64_t HeapBytesInUse();
// The resident set in bytes, for the report only (0 where it cannot be read).
uint64_t ResidentBytes();

} // namespace stress
