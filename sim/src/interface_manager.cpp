// IMbnInterfaceManager: finds and lists the present modems' interfaces; its connection point carries
// the radio events.
#include "com_object.h"
#include "connection_point.h"
#include "connect_errors.h"
#include "objects.h"
#include "platform_state.h"

#include <new>

namespace mbnsim {
namespace {

// Keeps no modem list of its own: each call asks the Platform singleton under its mutex, then
// builds new interface objects after giving the mutex back. Two calls for the same modem therefore
// return different objects, each with its own radio snapshot.
class InterfaceManager : public ComObject, public IMbnInterfaceManager, public OnePointContainer {
  public:
    InterfaceManager()
        : OnePointContainer(static_cast<IMbnInterfaceManager*>(this), SinkKind::Radio, IID_IMbnRadioEvents) {}

    MBNSIM_REFCOUNTED

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // Both ids yield the same pointer, which keeps the object's COM identity stable across
        // queries.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnInterfaceManager)) {
            return Hand(static_cast<IMbnInterfaceManager*>(this), object);
        }
        if (IsEqualGUID(riid, IID_IConnectionPointContainer)) {
            return Hand(static_cast<IConnectionPointContainer*>(this), object);
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE GetInterface(LPCWSTR interfaceID, IMbnInterface** mbnInterface) override {
        if (mbnInterface == nullptr) {
            return E_POINTER;
        }
        *mbnInterface = nullptr;
        if (interfaceID == nullptr) {
            return E_INVALIDARG;
        }
        Platform& platform = Platform::Get();
        ModemPtr modem;
        {
            // The lock must end before NewInterface, which takes this same non-recursive mutex to
            // read the radio states.
            std::lock_guard<std::mutex> lock(platform.mu);
            modem = platform.FindByIdLocked(interfaceID);
            // Counted before the null check, so a lookup that finds no modem still counts as a
            // get_interface call, and then as refused too.
            platform.CountLocked(modem.get(), &mbnsim_counters::get_interface);
            if (modem == nullptr) {
                platform.CountLocked(nullptr, &mbnsim_counters::refused);
                return MBNSIM_E_NOT_FOUND;
            }
            mbnsim_fault fault{};
            // A failing gate leaves the output null, as it was set above, and no object is made.
            const HRESULT gate = platform.GateLocked(modem.get(), MBNSIM_OP_GET_INTERFACE, &fault);
            if (FAILED(gate)) {
                return gate;
            }
        }
        *mbnInterface = NewInterface(modem);
        return *mbnInterface != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetInterfaces(SAFEARRAY** mbnInterfaces) override {
        if (mbnInterfaces == nullptr) {
            return E_POINTER;
        }
        *mbnInterfaces = nullptr;
        Platform& platform = Platform::Get();
        // A local list, filled under the lock, lets the objects be built from it after the lock is
        // given back.
        std::vector<ModemPtr> present;
        bool withoutVartype = false;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            platform.CountLocked(nullptr, &mbnsim_counters::enumerations);
            mbnsim_fault fault{};
            const HRESULT gate = platform.GateLocked(nullptr, MBNSIM_OP_ENUM_INTERFACES, &fault);
            if (FAILED(gate)) {
                return gate;
            }
            present = platform.PresentLocked();
            // With S_OK chosen, an empty list goes on to produce a valid array of zero elements.
            // Another value is returned as it is, even a success code, and the output stays null.
            if (present.empty() && platform.choices.no_device_result != S_OK) {
                return platform.choices.no_device_result;
            }
            // Copied while the lock is held, because the array is built without it.
            withoutVartype = platform.choices.interfaces_without_vartype != 0;
        }
        SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(present.size()));
        if (array == nullptr) {
            return E_OUTOFMEMORY;
        }
        if (withoutVartype) {
            // Still an interface array (destroying it releases the elements), but one that does not
            // name its type: SafeArrayGetVartype fails on it.
            array->fFeatures = static_cast<USHORT>(array->fFeatures & ~(FADF_HAVEIID | FADF_HAVEVARTYPE));
        }
        // Each slot takes over the new object's first reference; destroying the array releases it.
        auto** slots = static_cast<IUnknown**>(array->pvData);
        // Storing straight into the data avoids SafeArrayPutElement, which would add a reference
        // of its own and call for a matching Release here.
        for (size_t i = 0; i < present.size(); ++i) {
            IMbnInterface* item = NewInterface(present[i]);
            if (item == nullptr) {
                // Destroying the array also releases the items stored so far, so a failure halfway
                // leaks none of them and the caller gets no partial list.
                SafeArrayDestroy(array);
                return E_OUTOFMEMORY;
            }
            slots[i] = item;
        }
        *mbnInterfaces = array;
        return S_OK;
    }
};

} // namespace

// The caller receives the first reference, or null when out of memory.
IMbnInterfaceManager* NewInterfaceManager() {
    auto* manager = new (std::nothrow) InterfaceManager();
    return manager != nullptr ? static_cast<IMbnInterfaceManager*>(manager) : nullptr;
}

} // namespace mbnsim
