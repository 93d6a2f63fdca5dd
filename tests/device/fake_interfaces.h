// An IMbnInterface with any id string, for the enumeration paths that only read ids.
#pragma once

#include <atomic>
#include <string>

#include "mbn/mbn_api.h"

namespace qavo_test {

class FakeInterface : public IMbnInterface {
  public:
    explicit FakeInterface(std::wstring id) : m_Id(std::move(id)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IMbnInterface))
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    // Lives on the test's stack: counting only.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_Refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_Refs); }
    long Refs() const { return m_Refs; }

    HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* interfaceID) override {
        *interfaceID = SysAllocString(m_Id.c_str());
        return *interfaceID != nullptr ? S_OK : E_OUTOFMEMORY;
    }
    HRESULT STDMETHODCALLTYPE GetInterfaceCapability(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSubscriberInformation(IUnknown**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetReadyState(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InEmergencyMode(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHomeProvider(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreferredProviders(SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE SetPreferredProviders(SAFEARRAY*, ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetVisibleProviders(ULONG*, SAFEARRAY**) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE ScanNetwork(ULONG*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetConnection(IUnknown**) override { return E_NOTIMPL; }

  private:
    std::wstring m_Id;
    std::atomic<long> m_Refs{1};
};

// An interface array as the platform may hand it out: marked FADF_UNKNOWN, while the element type it
// records (FADF_HAVEVARTYPE) is not VT_UNKNOWN. Made by hand, so never destroyed; the element
// references stay the test's. The 8 bytes before the descriptor are where a recorded type is kept.
struct HandMadeInterfaceArray {
    explicit HandMadeInterfaceArray(IUnknown** elements, ULONG count, LONG lowerBound = 0) {
        desc.cDims = 1;
        desc.fFeatures = FADF_STATIC | FADF_FIXEDSIZE | FADF_HAVEVARTYPE | FADF_UNKNOWN;
        desc.cbElements = sizeof(IUnknown*);
        desc.cLocks = 0;
        desc.pvData = elements;
        desc.rgsabound[0].cElements = count;
        desc.rgsabound[0].lLbound = lowerBound;
    }
    alignas(8) DWORD recordedType[2] = {VT_EMPTY, VT_EMPTY};
    SAFEARRAY desc{};
};

} // namespace qavo_test
