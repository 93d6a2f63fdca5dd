// The class table: class objects registered with CoRegisterClassObject, found again by CoGetClassObject
// and CoCreateInstance from the apartment that registered them.
#include "com_runtime.h"

#include <new>

namespace winplat {

void RevokeApartmentClasses(ApartmentId apartment) {
    // One at a time, so the lock is never held across a Release and nothing needs allocating.
    for (;;) {
        IUnknown* released = nullptr;
        {
            std::lock_guard<std::mutex> guard(Com().lock);
            auto& classes = Com().classes;
            for (auto it = classes.begin(); it != classes.end(); ++it) {
                if (it->apartment != apartment)
                    continue;
                released = it->object;
                classes.erase(it);
                GetCounters().registered_classes.fetch_sub(1);
                break;
            }
        }
        if (released == nullptr)
            return;
        released->Release();
    }
}

namespace {

// Finds a class object for the caller and hands out a reference of its own, so the object stays alive
// while the caller talks to it without the lock.
HRESULT FindClassObject(REFCLSID clsid, DWORD context, IUnknown** object) {
    std::lock_guard<std::mutex> guard(Com().lock);
    ApartmentId apartment = 0;
    if (!CallerApartment(&apartment))
        return CO_E_NOTINITIALIZED;
    for (const ClassRegistration& entry : Com().classes) {
        if (entry.apartment == apartment && (entry.context & context) != 0 &&
            IsEqualGUID(entry.clsid, clsid)) {
            entry.object->AddRef();
            *object = entry.object;
            return S_OK;
        }
    }
    return REGDB_E_CLASSNOTREG;
}

} // namespace
} // namespace winplat

using winplat::Com;

extern "C" {

HRESULT WINAPI CoRegisterClassObject(REFCLSID clsid, IUnknown* classObject, DWORD context, DWORD flags,
                                     LPDWORD cookie) {
    if (cookie == nullptr || classObject == nullptr)
        return E_INVALIDARG;
    *cookie = 0;
    std::lock_guard<std::mutex> guard(Com().lock);
    winplat::ApartmentId apartment = 0;
    if (!winplat::CallerApartment(&apartment))
        return CO_E_NOTINITIALIZED;
    winplat::ClassRegistration entry{};
    entry.cookie = Com().next_class_cookie++;
    if (Com().next_class_cookie == 0)
        Com().next_class_cookie = 1;
    entry.clsid = clsid;
    entry.object = classObject;
    entry.context = context;
    entry.apartment = apartment;
    try {
        Com().classes.push_back(entry);
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    classObject->AddRef();
    winplat::GetCounters().registered_classes.fetch_add(1);
    *cookie = entry.cookie;
    return S_OK;
}

HRESULT WINAPI CoRevokeClassObject(DWORD cookie) {
    IUnknown* released = nullptr;
    {
        std::lock_guard<std::mutex> guard(Com().lock);
        winplat::ApartmentId apartment = 0;
        if (!winplat::CallerApartment(&apartment))
            return CO_E_NOTINITIALIZED;
        auto& classes = Com().classes;
        for (auto it = classes.begin(); it != classes.end(); ++it) {
            if (it->cookie != cookie)
                continue;
            released = it->object;
            classes.erase(it);
            winplat::GetCounters().registered_classes.fetch_sub(1);
            break;
        }
    }
    if (released == nullptr)
        return E_INVALIDARG;
    // Outside the lock: the object's last Release may itself call into COM.
    released->Release();
    return S_OK;
}

HRESULT WINAPI CoGetClassObject(REFCLSID clsid, DWORD context, LPVOID serverInfo, REFIID riid,
                                LPVOID* object) {
    if (object == nullptr)
        return E_INVALIDARG;
    *object = nullptr;
    IUnknown* classObject = nullptr;
    const HRESULT found = winplat::FindClassObject(clsid, context, &classObject);
    if (FAILED(found))
        return found;
    const HRESULT hr = classObject->QueryInterface(riid, object);
    classObject->Release();
    return hr;
}

HRESULT WINAPI CoCreateInstance(REFCLSID clsid, IUnknown* outer, DWORD context, REFIID riid, LPVOID* object) {
    if (object == nullptr)
        return E_POINTER;
    *object = nullptr;
    IClassFactory* factory = nullptr;
    HRESULT hr =
        CoGetClassObject(clsid, context, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
    if (FAILED(hr))
        return hr;
    hr = factory->CreateInstance(outer, riid, object);
    factory->Release();
    return hr;
}
}
