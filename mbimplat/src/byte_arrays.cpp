#include "objects.h"

#include <cstring>

namespace mbimplat {

SAFEARRAY* NewByteArray(const Bytes& bytes) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
    if (array == nullptr || bytes.empty()) {
        return array;
    }
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    std::memcpy(data, bytes.data(), bytes.size());
    SafeArrayUnaccessData(array);
    return array;
}

HRESULT ReadByteArray(SAFEARRAY* array, Bytes* bytes) {
    bytes->clear();
    if (array == nullptr) {
        return S_OK; // a command without data
    }
    if (SafeArrayGetDim(array) != 1 || SafeArrayGetElemsize(array) != 1) {
        return E_INVALIDARG;
    }
    LONG lower = 0;
    LONG upper = -1;
    HRESULT hr = SafeArrayGetLBound(array, 1, &lower);
    if (SUCCEEDED(hr)) {
        hr = SafeArrayGetUBound(array, 1, &upper);
    }
    if (FAILED(hr)) {
        return hr;
    }
    for (LONG index = lower; index <= upper; ++index) {
        BYTE value = 0;
        hr = SafeArrayGetElement(array, &index, &value);
        if (FAILED(hr)) {
            return hr;
        }
        bytes->push_back(value);
    }
    return S_OK;
}

} // namespace mbimplat
