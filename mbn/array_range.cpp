#include "mbn/array_range.h"

#include <cstdint>

HRESULT ReadArrayRange(SAFEARRAY* array, ArrayRange* range, ArrayRangeStep* failed) {
    ArrayRangeStep ignored = ArrayRangeStep::None;
    ArrayRangeStep& step = failed != nullptr ? *failed : ignored;
    step = ArrayRangeStep::None;
    range->lower = 0;
    range->count = 0;
    if (array == nullptr) {
        step = ArrayRangeStep::Dimensions;
        return E_POINTER;
    }
    // An array without dimensions has no bounds to read: the bound reads below refuse it, as they do
    // any other array whose bounds cannot be read.
    if (SafeArrayGetDim(array) > 1) {
        step = ArrayRangeStep::Dimensions;
        return kArrayNotOneDimensional;
    }
    LONG lower = 0;
    LONG upper = 0;
    HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
    if (FAILED(hr)) {
        step = ArrayRangeStep::LowerBound;
        return hr;
    }
    hr = SafeArrayGetUBound(array, 1, &upper);
    if (FAILED(hr)) {
        step = ArrayRangeStep::UpperBound;
        return hr;
    }
    const int64_t span = static_cast<int64_t>(upper) - lower + 1;
    range->lower = lower;
    // A span of 2^32 is the empty array at INT32_MIN; anything not positive is empty too.
    range->count = span <= 0 || span > INT64_C(0xFFFFFFFF) ? 0 : static_cast<ULONG>(span);
    return S_OK;
}

LONG ArrayIndex(const ArrayRange& range, ULONG offset) {
    // In 64 bits: near the top of the index range lower + offset does not fit a LONG on the way.
    return static_cast<LONG>(static_cast<int64_t>(range.lower) + offset);
}
