/*
 * Supplies the COM class objects that create the two platform managers. Both are instances of one
 * factory class and differ only in the creation function they hold. CreateInstance makes a
 * manager, asks it for the wanted interface and counts it under the platform's state lock if that
 * worked.
 */
#include "class_factory.h"

#include "objects.h"
#include "platform_state.h"

#include <atomic>

namespace mbnsim {
namespace {

using Create = IUnknown* (*)();

// Returns the manager as plain IUnknown, so that one function pointer type fits both managers.
IUnknown* CreateInterfaceManager() {
    return NewInterfaceManager();
}
IUnknown* CreateDeviceServicesManager() {
    return NewDeviceServicesManager();
}

// Static storage, so the count only tells whether COM still holds it; nothing is deleted.
class ClassFactory : public IClassFactory {
  public:
    explicit ClassFactory(Create create) : create_(create) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return refs_.fetch_add(1) + 1; }
    ULONG STDMETHODCALLTYPE Release() override { return refs_.fetch_sub(1) - 1; }

    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        IUnknown* created = create_();
        if (created == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The query adds the caller's reference and the Release drops the one from creation. An
        // unsupported interface therefore frees the new object, and the caller gets the failure
        // code with a null pointer.
        const HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        if (SUCCEEDED(hr)) {
            Platform& platform = Platform::Get();
            // Locked only for the counter, so creating and querying the manager run without the
            // state lock. The null argument means that no modem is involved.
            std::lock_guard<std::mutex> lock(platform.mu);
            platform.CountLocked(nullptr, &mbnsim_counters::managers_created);
        }
        return hr;
    }

    HRESULT STDMETHODCALLTYPE LockServer(BOOL lock) override { return S_OK; }

  private:
    Create create_;
    std::atomic<ULONG> refs_{1};
};

} // namespace

IClassFactory* InterfaceManagerFactory() {
    // Built once, on the first call, even when threads race to it. No reference is added for the
    // caller.
    static ClassFactory factory(CreateInterfaceManager);
    return &factory;
}

IClassFactory* DeviceServicesManagerFactory() {
    static ClassFactory factory(CreateDeviceServicesManager);
    return &factory;
}

} // namespace mbnsim
