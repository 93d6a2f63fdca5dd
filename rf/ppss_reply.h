// The "PPSS" reply: the fixed table of the two performance states through which the host switches the
// modem's radio. Entry 0 is radio on, entry 1 radio off ("SPPC" 0 turns the radio on, anything else
// off). Answered from constant data: no lock, no modem.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/records.h"
#include "host/status_codes.h"

// One performance state. Only StateName is named by the host; the other fields' meaning belongs to
// the host, and the module passes them on unchanged as the eight items of the entry's reply.
struct PerformanceStateEntry {
    uint8_t Field1;
    uint32_t Field2;
    uint32_t Field3;
    uint8_t Field4;
    uint64_t Field5; // 0 for the radio-on state, 1 for radio off
    uint32_t Field6;
    char StateName[64]; // NUL-terminated 8-bit text
    uint8_t Field8;
};

inline constexpr size_t kPerformanceStateCount = 2;
extern const PerformanceStateEntry g_PerformanceStates[kPerformanceStateCount];

// Writes both entries, each as eight items without gaps (fields 1 to 6 and 8 as UINT64 items, the name
// as a text item), at the start of response->Buffer, and sets DataSize to the reply's size (204 with
// the built-in names). The text items' four reserved bytes are left as the buffer had them.
// QAVO_E_PARAMETER_IS_NULL for a null response or Buffer, QAVO_E_UNSUPPORTED_RESULT_DATA_TYPE unless
// Type is QAVO_DATA_TABLE, QAVO_E_NEED_LARGER_BUFFER (DataSize set, nothing written) when it does not
// fit. Traces nothing: the caller traces the status.
StatusCode ActionGetPpss(TypedBuffer* response) noexcept;
