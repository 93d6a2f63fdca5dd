// Per-thread last error.
#include "internal.h"

namespace {
// Keeps one error code for each thread, so threads never overwrite each other's.
thread_local DWORD t_lastError = ERROR_SUCCESS;
} // namespace

namespace winplat {

void SetLastErrorFromFault(HRESULT result) {
    const auto value = static_cast<DWORD>(result);
    // For example, 0x80070005 is stored as 5, while 0x80004005 has another facility and is stored
    // whole.
    const bool wrapsWin32 = (value & 0xFFFF0000u) == (0x80000000u | (FACILITY_WIN32 << 16));
    ::SetLastError(wrapsWin32 ? (value & 0xFFFFu) : value);
}

} // namespace winplat

extern "C" {

DWORD WINAPI GetLastError(void) {
    return t_lastError;
}

void WINAPI SetLastError(DWORD error) {
    t_lastError = error;
}
}
