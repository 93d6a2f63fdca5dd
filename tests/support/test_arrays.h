// Safe arrays in tests: the module's own owner (qavo::UniqueSafeArray) and one builder of arrays as the
// platform hands them over.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "host/unique_any.h"
#include "platform/win.h"

namespace qavo_test {

using qavo::UniqueSafeArray;

// A vector with the given lower bound and one element per value: a 32-bit element for VT_UI4, one byte
// for any other `vartype` (VT_UI1, VT_I1...). Empty when the platform cannot make it.
inline UniqueSafeArray MakeArray(const std::vector<uint8_t>& bytes, LONG lowerBound = 0,
                                 VARTYPE vartype = VT_UI1) {
    UniqueSafeArray array(SafeArrayCreateVector(vartype, lowerBound, static_cast<ULONG>(bytes.size())));
    for (size_t i = 0; array && i < bytes.size(); ++i) {
        LONG index = lowerBound + static_cast<LONG>(i);
        ULONG wide = bytes[i];
        BYTE narrow = bytes[i];
        SafeArrayPutElement(array.get(), &index, vartype == VT_UI4 ? static_cast<void*>(&wide) : &narrow);
    }
    return array;
}

} // namespace qavo_test
