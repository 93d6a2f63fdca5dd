// IMbnDeviceServicesManager: hands out the device-services context of a present modem; its
// connection point carries the device-service completions and notifications.
#include "com_object.h"
#include "connection_point.h"
#include "connect_errors.h"
#include "objects.h"
#include "platform_state.h"

#include <new>

namespace mbnsim {
namespace {

// Keeps no modem of its own: each context request looks the modem up by id again, so the answer
// follows the platform's current state.
class DeviceServicesManager : public ComObject, public IMbnDeviceServicesManager, public OnePointContainer {
  public:
    // IMbnDeviceServicesManager stands before OnePointContainer in the base list, so that part of
    // the object is already constructed when its pointer is passed on.
    DeviceServicesManager()
        : OnePointContainer(static_cast<IMbnDeviceServicesManager*>(this), SinkKind::DeviceServices,
                            IID_IMbnDeviceServicesEvents) {}

    MBNSIM_REFCOUNTED

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnDeviceServicesManager)) {
            return Hand(static_cast<IMbnDeviceServicesManager*>(this), object);
        }
        // This interface comes from another base than the manager interface, so the cast is needed
        // to hand out the matching pointer.
        if (IsEqualGUID(riid, IID_IConnectionPointContainer)) {
            return Hand(static_cast<IConnectionPointContainer*>(this), object);
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetDeviceServicesContext(BSTR networkInterfaceID,
                                                       IMbnDeviceServicesContext** context) override {
        if (context == nullptr) {
            return E_POINTER;
        }
        *context = nullptr;
        // Rejected before the lock is taken, so a null id changes no counter.
        if (networkInterfaceID == nullptr) {
            return E_INVALIDARG;
        }
        Platform& platform = Platform::Get();
        // Declared outside the locked block so that the modem found there can still be given to
        // the new context after the unlock.
        ModemPtr modem;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            modem = platform.FindByIdLocked(networkInterfaceID);
            // Counted before the null check: an unknown id adds to ds_contexts with a null modem,
            // then to refused.
            platform.CountLocked(modem.get(), &mbnsim_counters::ds_contexts);
            if (modem == nullptr) {
                platform.CountLocked(nullptr, &mbnsim_counters::refused);
                return MBNSIM_E_NOT_FOUND;
            }
            mbnsim_fault fault{};
            const HRESULT gate = platform.GateLocked(modem.get(), MBNSIM_OP_DS_CONTEXT, &fault);
            if (FAILED(gate)) {
                return gate;
            }
        }
        *context = NewDeviceServicesContext(modem);
        return *context != nullptr ? S_OK : E_OUTOFMEMORY;
    }
};

} // namespace

// Returns null when the allocation fails, since the nothrow form of new does not throw for it.
IMbnDeviceServicesManager* NewDeviceServicesManager() {
    auto* manager = new (std::nothrow) DeviceServicesManager();
    return manager != nullptr ? static_cast<IMbnDeviceServicesManager*>(manager) : nullptr;
}

} // namespace mbnsim
