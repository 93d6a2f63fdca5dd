// An IMbnRadio that answers what a test tells it, for driving the sink's radio callbacks directly.
#pragma once

#include <atomic>
#include <cstring>

#include "mbn/mbn_api.h"

namespace qavo_test {

class FakeRadio : public IMbnRadio {
  public:
    // Raw values: a platform may report states that are neither off nor on.
    ULONG software = MBN_RADIO_ON;
    ULONG hardware = MBN_RADIO_ON;
    HRESULT result = S_OK;

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
        if (ppv == nullptr)
            return E_POINTER;
        *ppv = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IMbnRadio))
            return E_NOINTERFACE;
        *ppv = this;
        AddRef();
        return S_OK;
    }
    // Lives on the test's stack: counting only.
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++m_Refs); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--m_Refs); }
    HRESULT STDMETHODCALLTYPE get_SoftwareRadioState(MBN_RADIO* state) override {
        if (SUCCEEDED(result))
            std::memcpy(state, &software, sizeof software);
        return result;
    }
    HRESULT STDMETHODCALLTYPE get_HardwareRadioState(MBN_RADIO* state) override {
        if (SUCCEEDED(result))
            std::memcpy(state, &hardware, sizeof hardware);
        return result;
    }
    HRESULT STDMETHODCALLTYPE SetSoftwareRadioState(MBN_RADIO, ULONG*) override { return E_NOTIMPL; }

  private:
    std::atomic<long> m_Refs{1};
};

} // namespace qavo_test
