#include "mbn/sink_array_copy.h"

#include <cstdint>

#include "host/trace.h"

namespace {

// Bounds of dimension 1 as a 64-bit range, so that no bound pair can overflow the count.
HRESULT ReadBounds(SAFEARRAY* array, int64_t* lower, int64_t* upper) {
    LONG lo = 0;
    LONG hi = 0;
    HRESULT hr = SafeArrayGetLBound(array, 1, &lo);
    if (FAILED(hr)) {
        return hr;
    }
    hr = SafeArrayGetUBound(array, 1, &hi);
    if (FAILED(hr)) {
        return hr;
    }
    *lower = lo;
    *upper = hi;
    return S_OK;
}

ULONG ElementCount(int64_t lower, int64_t upper) {
    const int64_t count = upper - lower + 1;
    if (count <= 0) {
        return 0;
    }
    // No array holds 2^32 elements: that span is an empty array whose lower bound is INT32_MIN, its
    // upper bound wrapped to INT32_MAX. Reading it would mean 4 billion failed element reads.
    return count > UINT32_MAX ? 0 : static_cast<ULONG>(count);
}

// An element is read into a local of the size the copy expects; an array whose elements have any
// other size would overrun that local (or hand out references and strings to nobody), so it counts
// as unreadable as a whole, like one whose bounds cannot be read.
HRESULT CheckElementSize(SAFEARRAY* array, UINT expected) {
    return SafeArrayGetElemsize(array) == expected ? S_OK : DISP_E_BADVARTYPE;
}

} // namespace

HRESULT SinkCopyBytes(SAFEARRAY* array, BYTE* destination, ULONG capacity, ULONG* count) {
    int64_t lower = 0;
    int64_t upper = 0;
    HRESULT hr = ReadBounds(array, &lower, &upper);
    if (SUCCEEDED(hr)) {
        hr = CheckElementSize(array, sizeof(BYTE));
    }
    if (FAILED(hr)) {
        return hr;
    }
    const ULONG elements = ElementCount(lower, upper);
    if (elements > 0) {
        TraceMessage(4, L"\t Response = ");
    }
    ULONG stored = 0;
    for (int64_t index = lower; index < lower + elements; ++index) {
        LONG at = static_cast<LONG>(index);
        BYTE value = 0;
        if (FAILED(SafeArrayGetElement(array, &at, &value))) {
            continue;
        }
        TraceMessage(4, L"%02X ", value);
        if (stored < capacity) {
            destination[stored++] = value;
        }
    }
    TraceMessage(4, L"\n");
    TraceMessage(4, L"\t NumElements = %d\n", elements);
    *count = elements;
    return S_OK;
}

HRESULT SinkCopyCommandIds(SAFEARRAY* array, ULONG* destination, ULONG capacity, ULONG* count) {
    int64_t lower = 0;
    int64_t upper = 0;
    HRESULT hr = ReadBounds(array, &lower, &upper);
    if (SUCCEEDED(hr)) {
        hr = CheckElementSize(array, sizeof(ULONG));
    }
    if (FAILED(hr)) {
        return hr;
    }
    const ULONG elements = ElementCount(lower, upper);
    ULONG stored = 0;
    for (int64_t index = lower; index < lower + elements; ++index) {
        LONG at = static_cast<LONG>(index);
        ULONG value = 0;
        if (FAILED(SafeArrayGetElement(array, &at, &value))) {
            continue;
        }
        TraceMessage(4, L"\t ulCommandId= %d\n", value);
        if (stored < capacity) {
            destination[stored++] = value;
        }
    }
    *count = elements;
    return S_OK;
}
