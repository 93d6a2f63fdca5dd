#include "mbn/sink_array_copy.h"

#include "host/trace.h"
#include "mbn/array_range.h"

namespace {

// An element is read into a local of the size the copy expects; an array whose elements have any
// other size would overrun that local (or hand out references and strings to nobody), so it counts
// as unreadable as a whole, like one whose bounds cannot be read.
HRESULT ReadShape(SAFEARRAY* array, UINT elementSize, ArrayRange* range) {
    const HRESULT hr = ReadArrayRange(array, range);
    if (FAILED(hr)) {
        return hr;
    }
    return SafeArrayGetElemsize(array) == elementSize ? S_OK : DISP_E_BADVARTYPE;
}

} // namespace

HRESULT SinkCopyBytes(SAFEARRAY* array, BYTE* destination, ULONG capacity, ULONG* stored) {
    *stored = 0;
    ArrayRange range{};
    const HRESULT hr = ReadShape(array, sizeof(BYTE), &range);
    if (FAILED(hr)) {
        return hr;
    }
    if (range.count > 0) {
        TraceMessage(4, L"\t Response = ");
    }
    ULONG count = 0;
    for (ULONG offset = 0; offset < range.count; ++offset) {
        LONG at = ArrayIndex(range, offset);
        BYTE value = 0;
        if (FAILED(SafeArrayGetElement(array, &at, &value))) {
            continue;
        }
        TraceMessage(4, L"%02X ", value);
        if (count < capacity) {
            destination[count++] = value;
        }
    }
    TraceMessage(4, L"\n");
    TraceMessage(4, L"\t NumElements = %d\n", range.count);
    *stored = count;
    return S_OK;
}

HRESULT SinkCopyCommandIds(SAFEARRAY* array, ULONG* destination, ULONG capacity, ULONG* stored) {
    *stored = 0;
    ArrayRange range{};
    const HRESULT hr = ReadShape(array, sizeof(ULONG), &range);
    if (FAILED(hr)) {
        return hr;
    }
    ULONG count = 0;
    for (ULONG offset = 0; offset < range.count; ++offset) {
        LONG at = ArrayIndex(range, offset);
        ULONG value = 0;
        if (FAILED(SafeArrayGetElement(array, &at, &value))) {
            continue;
        }
        TraceMessage(4, L"\t ulCommandId= %d\n", value);
        if (count < capacity) {
            destination[count++] = value;
        }
    }
    *stored = count;
    return S_OK;
}
