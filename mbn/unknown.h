// CUnknown: the one IUnknown implementation of the module's own COM objects.
// One reference count per object, changed only atomically because the platform calls AddRef and
// Release from its own threads; the last Release deletes through the virtual destructor.
#pragma once

#include "platform/win.h"

class CUnknown : public IUnknown {
  public:
    // The creator owns the first reference: there is no separate initial AddRef.
    CUnknown() = default;
    CUnknown(const CUnknown&) = delete;
    CUnknown& operator=(const CUnknown&) = delete;

    // Answers for IID_IUnknown only.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

  protected:
    // Only Release deletes; derived objects are never deleted directly.
    virtual ~CUnknown() = default;

  private:
    LONG m_RefCount = 1;
};
