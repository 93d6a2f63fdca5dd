// The range of a platform array, read one way for every caller.
//
// The module reads only one-dimensional arrays: an element read with one index on an array of more
// dimensions would take the other indices from whatever follows in the caller's memory, so such an
// array is refused before any element is read. Bounds are LONGs, the count is taken in 64 bits: an
// empty array whose lower bound is INT32_MIN reports an upper bound wrapped to INT32_MAX, which is no
// array of 2^32 elements but an empty one.
#pragma once

#include "platform/win.h"

struct ArrayRange {
    LONG lower;  // lower bound of dimension 1
    ULONG count; // elements from `lower` on; 0 for an empty array
};

// The HRESULT of an array that is not one-dimensional.
inline constexpr HRESULT kArrayNotOneDimensional = E_INVALIDARG;

// Which read refused the array, for callers that name it in their trace.
enum class ArrayRangeStep { None, Dimensions, LowerBound, UpperBound };

// S_OK with the range; the failure of a bound read (also for an array without dimensions); or
// kArrayNotOneDimensional for more than one. Null: E_POINTER.
// `failed`, when given, receives the step that refused the array.
HRESULT ReadArrayRange(SAFEARRAY* array, ArrayRange* range, ArrayRangeStep* failed = nullptr);

// The index of the element `offset` places after the lower bound (offset < range.count).
LONG ArrayIndex(const ArrayRange& range, ULONG offset);
