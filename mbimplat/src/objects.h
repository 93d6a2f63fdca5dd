// Factories of the MBIM platform's COM objects; each returns one reference the caller owns, or null.
#pragma once

#include "link.h"

#include "mbn/mbn_api.h"

#include <atomic>
#include <memory>
#include <string>

namespace mbimplat {

IMbnInterfaceManager* NewInterfaceManager();
IMbnDeviceServicesManager* NewDeviceServicesManager();
// A snapshot of the device: the radio state of this moment. Answers for IMbnRadio as well.
IMbnInterface* NewInterface(const std::shared_ptr<Link>& link);
IMbnDeviceServicesContext* NewDeviceServicesContext(const std::shared_ptr<Link>& link);
IMbnDeviceService* NewDeviceService(const std::shared_ptr<Link>& link, const MbimUuid& service,
                                    const std::string& serviceId);
IConnectionPoint* NewConnectionPoint(IConnectionPointContainer* container, bool radio);

// Reference counting and the live count every object of ours shares.
class ComBase {
  public:
    ComBase();
    virtual ~ComBase();
    ComBase(const ComBase&) = delete;
    ComBase& operator=(const ComBase&) = delete;

  protected:
    ULONG AddRefImpl() { return m_Refs.fetch_add(1) + 1; }
    ULONG ReleaseImpl() {
        const ULONG left = m_Refs.fetch_sub(1) - 1;
        if (left == 0) {
            delete this;
        }
        return left;
    }
    // The common tail of QueryInterface: `found` is the interface pointer for riid, or null.
    HRESULT Answer(void** object, void* found) {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = found;
        if (found == nullptr) {
            return E_NOINTERFACE;
        }
        AddRefImpl();
        return S_OK;
    }

  private:
    std::atomic<ULONG> m_Refs{1};
};

// Byte arrays as the sinks receive them, and as the callers hand them over.
SAFEARRAY* NewByteArray(const Bytes& bytes);
HRESULT ReadByteArray(SAFEARRAY* array, Bytes* bytes);

} // namespace mbimplat
