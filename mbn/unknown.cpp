#include "mbn/unknown.h"

#include "mbn/guid_equal.h"

HRESULT STDMETHODCALLTYPE CUnknown::QueryInterface(REFIID riid, void** ppv) {
    if (ppv == nullptr) {
        return E_POINTER;
    }
    *ppv = nullptr;
    if (GuidEqual(riid, IID_IUnknown) == 0) {
        return E_NOINTERFACE;
    }
    AddRef();
    *ppv = static_cast<IUnknown*>(this);
    return S_OK;
}

ULONG STDMETHODCALLTYPE CUnknown::AddRef() {
    return static_cast<ULONG>(InterlockedIncrement(&m_RefCount));
}

ULONG STDMETHODCALLTYPE CUnknown::Release() {
    // The count comes from the atomic result: after the decrement the object may already be gone.
    const LONG remaining = InterlockedDecrement(&m_RefCount);
    if (remaining == 0) {
        delete this;
    }
    return static_cast<ULONG>(remaining);
}
