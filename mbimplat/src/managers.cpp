// The two class objects' instances: the interface manager (devices as interfaces, radio events) and
// the device-services manager (contexts per interface, device-service events).
#include "objects.h"
#include "platform_state.h"

namespace mbimplat {
namespace {

// Each manager offers a single event interface, so the lookup is one comparison of `riid` with
// `offered`. `*point` is nulled before that check, so a caller asking for another interface gets a
// null pointer along with the error.
HRESULT FindPoint(IConnectionPointContainer* self, REFIID riid, const IID& offered, bool radio,
                  IConnectionPoint** point) {
    if (point == nullptr) {
        return E_POINTER;
    }
    *point = nullptr;
    if (!IsEqualGUID(riid, offered)) {
        return CONNECT_E_NOCONNECTION;
    }
    *point = NewConnectionPoint(self, radio);
    return *point == nullptr ? E_OUTOFMEMORY : S_OK;
}

// Holds no state of its own: each call asks the platform for the devices offered at that moment.
// Both COM interfaces share the one reference count in ComBase, so the object lives until the last
// pointer of either kind is released.
class InterfaceManager final : public ComBase, public IMbnInterfaceManager, public IConnectionPointContainer {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        void* found = nullptr;
        // IUnknown is answered with this same base every time, because COM compares IUnknown
        // pointers to tell whether two references are one object. Naming the base also settles
        // which of the two inherited IUnknowns is meant.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnInterfaceManager)) {
            found = static_cast<IMbnInterfaceManager*>(this);
        } else if (IsEqualGUID(riid, IID_IConnectionPointContainer)) {
            // The cast moves the pointer to the second base. Answer takes a void pointer, so
            // passing plain `this` would give the caller the wrong method table.
            found = static_cast<IConnectionPointContainer*>(this);
        }
        return Answer(object, found);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    HRESULT STDMETHODCALLTYPE GetInterface(LPCWSTR interfaceID, IMbnInterface** mbnInterface) override {
        if (mbnInterface == nullptr || interfaceID == nullptr) {
            return E_POINTER;
        }
        *mbnInterface = nullptr;
        // The shared pointer keeps the link alive while the object is built, even if the worker
        // drops the device meanwhile.
        std::shared_ptr<Link> link = Platform::Get().FindById(interfaceID);
        if (link == nullptr) {
            return kDeviceGone;
        }
        *mbnInterface = NewInterface(link);
        return *mbnInterface == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT STDMETHODCALLTYPE GetInterfaces(SAFEARRAY** mbnInterfaces) override {
        if (mbnInterfaces == nullptr) {
            return E_POINTER;
        }
        *mbnInterfaces = nullptr;
        // This is a copy, so the platform's lock is not held while objects are created, and the
        // array size and the loop bound stay the same. With no device the caller gets an empty
        // array and S_OK.
        const auto links = Platform::Get().Links();
        SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, static_cast<ULONG>(links.size()));
        if (array == nullptr) {
            return E_OUTOFMEMORY;
        }
        for (LONG index = 0; index < static_cast<LONG>(links.size()); ++index) {
            IMbnInterface* item = NewInterface(links[static_cast<size_t>(index)]);
            const HRESULT hr = item == nullptr ? E_OUTOFMEMORY : SafeArrayPutElement(array, &index, item);
            if (item != nullptr) {
                item->Release(); // the array holds its own reference
            }
            if (FAILED(hr)) {
                // Destroying the array also releases the elements stored so far. The caller's
                // pointer is still null, so it never sees a partly filled list.
                SafeArrayDestroy(array);
                return hr;
            }
        }
        *mbnInterfaces = array;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points != nullptr) {
            *points = nullptr;
        }
        // Clients have to name the event interface they want through FindConnectionPoint.
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        return FindPoint(this, riid, IID_IMbnRadioEvents, true, point);
    }
};

// Stateless like the interface manager, and likewise one count for both interfaces; only the
// device-service events can be subscribed to here.
class DeviceServicesManager final : public ComBase,
                                    public IMbnDeviceServicesManager,
                                    public IConnectionPointContainer {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        void* found = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnDeviceServicesManager)) {
            found = static_cast<IMbnDeviceServicesManager*>(this);
        } else if (IsEqualGUID(riid, IID_IConnectionPointContainer)) {
            found = static_cast<IConnectionPointContainer*>(this);
        }
        return Answer(object, found);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    HRESULT STDMETHODCALLTYPE GetDeviceServicesContext(
        BSTR networkInterfaceID, IMbnDeviceServicesContext** mbnDevicesContext) override {
        if (mbnDevicesContext == nullptr) {
            return E_POINTER;
        }
        *mbnDevicesContext = nullptr;
        // A null id finds no link and so ends as kDeviceGone, where GetInterface answers
        // E_POINTER.
        std::shared_ptr<Link> link = Platform::Get().FindById(networkInterfaceID);
        if (link == nullptr) {
            return kDeviceGone;
        }
        *mbnDevicesContext = NewDeviceServicesContext(link);
        return *mbnDevicesContext == nullptr ? E_OUTOFMEMORY : S_OK;
    }

    HRESULT STDMETHODCALLTYPE EnumConnectionPoints(IEnumConnectionPoints** points) override {
        if (points != nullptr) {
            *points = nullptr;
        }
        return E_NOTIMPL;
    }
    HRESULT STDMETHODCALLTYPE FindConnectionPoint(REFIID riid, IConnectionPoint** point) override {
        return FindPoint(this, riid, IID_IMbnDeviceServicesEvents, false, point);
    }
};

} // namespace

// The count starts at one, so the new object already carries the caller's reference. A failed
// allocation gives null, which the class factory turns into E_OUTOFMEMORY.
IMbnInterfaceManager* NewInterfaceManager() {
    return new (std::nothrow) InterfaceManager();
}

IMbnDeviceServicesManager* NewDeviceServicesManager() {
    return new (std::nothrow) DeviceServicesManager();
}

} // namespace mbimplat
