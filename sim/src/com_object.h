// Reference counting shared by the simulator's COM objects, with a live count for leak checks.
#pragma once

#include "live_counts.h"
#include "platform/win.h"

#include <atomic>

namespace mbnsim {

class ComObject {
  public:
    ComObject(const ComObject&) = delete;
    ComObject& operator=(const ComObject&) = delete;

  protected:
    ComObject() { Live().objects.fetch_add(1); }
    virtual ~ComObject() { Live().objects.fetch_sub(1); }

    ULONG AddRefImpl() { return refs_.fetch_add(1) + 1; }
    ULONG ReleaseImpl() {
        const ULONG remaining = refs_.fetch_sub(1) - 1;
        if (remaining == 0) {
            delete this;
        }
        return remaining;
    }

  private:
    std::atomic<ULONG> refs_{1};
};

// Stores `object` (already referenced) into *out and returns S_OK; the common tail of QueryInterface.
template <typename Interface> HRESULT Hand(Interface* object, void** out) {
    object->AddRef();
    *out = object;
    return S_OK;
}

} // namespace mbnsim

// The final overriders of every interface an object implements route to the one count.
#define MBNSIM_REFCOUNTED                                                                                    \
    ULONG STDMETHODCALLTYPE AddRef() override {                                                              \
        return AddRefImpl();                                                                                 \
    }                                                                                                        \
    ULONG STDMETHODCALLTYPE Release() override {                                                             \
        return ReleaseImpl();                                                                                \
    }
