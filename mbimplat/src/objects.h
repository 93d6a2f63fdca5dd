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

// A byte array as the sinks receive it: a fresh copy, theirs to read during the call.
SAFEARRAY* NewByteArray(const uint8_t* data, size_t size);

// A caller's byte array read in place: its bytes stay accessible while this lives (a null array is
// a command without data).
class ByteArrayView {
  public:
    ByteArrayView() = default;
    ~ByteArrayView();
    ByteArrayView(const ByteArrayView&) = delete;
    ByteArrayView& operator=(const ByteArrayView&) = delete;

    // E_INVALIDARG unless one-dimensional with one-byte elements.
    HRESULT Open(SAFEARRAY* array);
    const uint8_t* data() const { return m_Data; }
    size_t size() const { return m_Size; }

  private:
    SAFEARRAY* m_Array = nullptr;
    const uint8_t* m_Data = nullptr;
    size_t m_Size = 0;
};

} // namespace mbimplat
