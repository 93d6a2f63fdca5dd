// An IMbnInterface with any id string, for the enumeration paths that only read ids.
#pragma once

#include <atomic>
#include <string>
#include <vector>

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

// An interface manager whose GetInterfaces lists the given interfaces, and whose GetInterface finds one
// only by the exact id string it gave (a service is free to compare ids that way).
class FakeInterfaceManager : public IMbnInterfaceManager {
  public:
    explicit FakeInterfaceManager(std::vector<FakeInterface*> interfaces)
        : m_Interfaces(std::move(interfaces)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IMbnInterfaceManager))
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_Refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_Refs); }

    HRESULT STDMETHODCALLTYPE GetInterface(LPCWSTR interfaceID, IMbnInterface** mbnInterface) override {
        *mbnInterface = nullptr;
        for (FakeInterface* candidate : m_Interfaces) {
            BSTR id = nullptr;
            candidate->get_InterfaceID(&id);
            const bool same = id != nullptr && interfaceID != nullptr && std::wstring(id) == interfaceID;
            SysFreeString(id);
            if (same) {
                candidate->AddRef();
                *mbnInterface = candidate;
                return S_OK;
            }
        }
        return static_cast<HRESULT>(0x80070490); // HRESULT_FROM_WIN32(ERROR_NOT_FOUND)
    }
    HRESULT STDMETHODCALLTYPE GetInterfaces(SAFEARRAY** mbnInterfaces) override {
        SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(m_Interfaces.size()));
        if (array == nullptr)
            return E_OUTOFMEMORY;
        for (LONG i = 0; i < static_cast<LONG>(m_Interfaces.size()); ++i)
            SafeArrayPutElement(array, &i, static_cast<IUnknown*>(m_Interfaces[static_cast<size_t>(i)]));
        *mbnInterfaces = array;
        return S_OK;
    }

  private:
    std::vector<FakeInterface*> m_Interfaces;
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
