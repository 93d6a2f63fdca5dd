// A modem's IMbnDeviceServicesContext: looks up its device services by id.
#include "com_object.h"
#include "guid_text.h"
#include "objects.h"
#include "platform_state.h"

#include <new>

namespace mbnsim {
namespace {

// Must stay nonzero: ReadLimit takes 0 as a request for platform.choices.max_command_size instead.
constexpr ULONG kMaxDataSize = 4096;

// Bound to one modem for life through its own ModemPtr. The modem's state is read afresh under
// platform.mu by each method that needs it, so a context obtained earlier starts to fail once the
// modem is no longer present.
class DeviceServicesContext : public ComObject, public IMbnDeviceServicesContext {
  public:
    explicit DeviceServicesContext(ModemPtr modem) : modem_(std::move(modem)) {}

    MBNSIM_REFCOUNTED

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // Both ids yield the same pointer, which keeps the COM rule that equal IUnknown pointers
        // mean the same object.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnDeviceServicesContext)) {
            return Hand(static_cast<IMbnDeviceServicesContext*>(this), object);
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE EnumerateDeviceServices(SAFEARRAY** deviceServices) override {
        if (deviceServices == nullptr) {
            return E_POINTER;
        }
        *deviceServices = nullptr;
        // Copied out under the lock so that the array is built after the lock is released. A later
        // change of vendorService does not show in this result.
        bool offered = false;
        {
            Platform& platform = Platform::Get();
            std::lock_guard<std::mutex> lock(platform.mu);
            if (!modem_->present) {
                return platform.RemovedLocked();
            }
            offered = modem_->vendorService;
        }
        // A modem without the service gives S_OK and an array of zero elements, not a null
        // pointer.
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, offered ? 1 : 0);
        if (array == nullptr) {
            return E_OUTOFMEMORY;
        }
        if (offered) {
            // Written in place (SafeArrayPutElement is a fault point of the stand-in); the array owns it.
            BSTR id = NewBstr(MBNSIM_VENDOR_SERVICE_ID);
            if (id == nullptr) {
                // The caller's pointer is still null at this point, so the array has to be
                // destroyed here or it would leak.
                SafeArrayDestroy(array);
                return E_OUTOFMEMORY;
            }
            static_cast<BSTR*>(array->pvData)[0] = id;
        }
        *deviceServices = array;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetDeviceService(BSTR deviceServiceID, IMbnDeviceService** service) override {
        if (service == nullptr) {
            return E_POINTER;
        }
        *service = nullptr;
        Platform& platform = Platform::Get();
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            // Counted before the id is checked, so a null id adds one to ds_lookups and one to
            // refused.
            platform.CountLocked(modem_.get(), &mbnsim_counters::ds_lookups);
            if (deviceServiceID == nullptr) {
                platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
                return E_INVALIDARG;
            }
            mbnsim_fault fault{};
            // The gate comes before the id comparison: when it fails, an unknown id gets the
            // gate's error rather than MBNSIM_E_NOT_FOUND, and this method does not add to
            // refused.
            const HRESULT gate = platform.GateLocked(modem_.get(), MBNSIM_OP_DS_LOOKUP, &fault);
            if (FAILED(gate)) {
                return gate;
            }
            // Without vendorService even the matching id is answered as not found.
            if (!modem_->vendorService || !SameId(deviceServiceID, MBNSIM_VENDOR_SERVICE_ID)) {
                platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
                return MBNSIM_E_NOT_FOUND;
            }
        }
        *service = NewDeviceService(modem_);
        return *service != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE get_MaxCommandSize(ULONG* maxCommandSize) override {
        return ReadLimit(maxCommandSize, 0);
    }

    HRESULT STDMETHODCALLTYPE get_MaxDataSize(ULONG* maxDataSize) override {
        return ReadLimit(maxDataSize, kMaxDataSize);
    }

  private:
    // value 0: the command size limit of the choices.
    HRESULT ReadLimit(ULONG* out, ULONG value) {
        if (out == nullptr) {
            return E_POINTER;
        }
        Platform& platform = Platform::Get();
        std::lock_guard<std::mutex> lock(platform.mu);
        // On this path *out keeps whatever the caller had in it, unlike the methods above, which
        // clear their result first.
        if (!modem_->present) {
            return platform.RemovedLocked();
        }
        *out = value != 0 ? value : platform.choices.max_command_size;
        return S_OK;
    }

    ModemPtr modem_;
};

} // namespace

// Returns null when the allocation fails; GetDeviceServicesContext turns that into E_OUTOFMEMORY.
IMbnDeviceServicesContext* NewDeviceServicesContext(const ModemPtr& modem) {
    auto* object = new (std::nothrow) DeviceServicesContext(modem);
    return object != nullptr ? static_cast<IMbnDeviceServicesContext*>(object) : nullptr;
}

} // namespace mbnsim
