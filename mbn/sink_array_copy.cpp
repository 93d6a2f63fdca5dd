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

// Each element of the range that can be read, traced with `format` and stored at the next free
// position below the capacity. Returns how many were stored.
template <typename Element>
ULONG CopyElements(SAFEARRAY* array, const ArrayRange& range, const WCHAR* format, Element* destination,
                   ULONG capacity) {
    ULONG count = 0;
    for (ULONG offset = 0; offset < range.count; ++offset) {
        LONG at = ArrayIndex(range, offset);
        Element value = 0;
        if (FAILED(SafeArrayGetElement(array, &at, &value))) {
            continue;
        }
        TraceMessage(4, format, value);
        if (count < capacity) {
            destination[count++] = value;
        }
    }
    return count;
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
    *stored = CopyElements(array, range, L"%02X ", destination, capacity);
    TraceMessage(4, L"\n");
    TraceMessage(4, L"\t NumElements = %d\n", range.count);
    return S_OK;
}

HRESULT SinkCopyCommandIds(SAFEARRAY* array, ULONG* destination, ULONG capacity, ULONG* stored) {
    *stored = 0;
    ArrayRange range{};
    const HRESULT hr = ReadShape(array, sizeof(ULONG), &range);
    if (FAILED(hr)) {
        return hr;
    }
    *stored = CopyElements(array, range, L"\t ulCommandId= %d\n", destination, capacity);
    return S_OK;
}
