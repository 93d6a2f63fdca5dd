/*
 * Copies raw bytes into a new VT_UI1 vector and, the other way, opens a caller's SAFEARRAY as
 * pointer and length without copying. An opened view keeps the array locked until its destructor,
 * so the array must outlive the view.
 */
#include "objects.h"

#include <cstring>

namespace mbimplat {

SAFEARRAY* NewByteArray(const uint8_t* data, size_t size) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(size));
    // With size 0 data is never read and may be null.
    if (array == nullptr || size == 0) {
        return array;
    }
    void* elements = nullptr;
    if (FAILED(SafeArrayAccessData(array, &elements))) {
        SafeArrayDestroy(array);
        return nullptr;
    }
    std::memcpy(elements, data, size);
    SafeArrayUnaccessData(array);
    return array;
}

ByteArrayView::~ByteArrayView() {
    if (m_Array != nullptr) {
        SafeArrayUnaccessData(m_Array);
    }
}

HRESULT ByteArrayView::Open(SAFEARRAY* array) {
    if (array == nullptr) {
        return S_OK;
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
    // An empty vector has bounds 0 and -1: nothing is locked.
    if (upper < lower) {
        return S_OK;
    }
    void* elements = nullptr;
    hr = SafeArrayAccessData(array, &elements);
    if (FAILED(hr)) {
        return hr;
    }
    m_Array = array;
    m_Data = static_cast<const uint8_t*>(elements);
    // Widened first, so extreme bounds cannot overflow; 0 and 9 give 10.
    m_Size = static_cast<size_t>(static_cast<int64_t>(upper) - lower + 1);
    return S_OK;
}

} // namespace mbimplat
