// Apartments: each thread's COM initialisation, and the lifetime of the multithreaded apartment, which
// lives while a thread is initialised in it or a CoIncrementMTAUsage cookie is outstanding.
#include "com_runtime.h"

#include <algorithm>

namespace winplat {
namespace {

enum class Mode { None, Sta, Mta };

void LeaveApartment(Mode mode, ApartmentId sta);

struct ThreadApartment {
    Mode mode = Mode::None;
    ULONG inits = 0;
    ApartmentId sta = 0;

    // A thread that ends without balancing its CoInitializeEx still gives its apartment back, so
    // the MTA does not outlive every user and no class object stays referenced for ever.
    ~ThreadApartment() {
        if (inits != 0)
            LeaveApartment(mode, sta);
    }
};

thread_local ThreadApartment t_apartment;

void ReleaseAll(const std::vector<IUnknown*>& objects) {
    for (IUnknown* object : objects)
        object->Release();
}

void LeaveApartment(Mode mode, ApartmentId sta) {
    std::vector<IUnknown*> released;
    {
        std::lock_guard<std::mutex> guard(Com().lock);
        if (mode == Mode::Mta) {
            --Com().mta_threads;
            GetCounters().mta_usage.fetch_sub(1);
            if (!Com().MtaAlive())
                TakeApartmentClasses(kMta, &released);
        } else {
            TakeApartmentClasses(sta, &released);
        }
    }
    ReleaseAll(released);
}

// Opaque and never dereferenced: a number is enough to tell cookies apart.
ULONG_PTR g_next_cookie = 0x10000;

} // namespace

ComRuntime& Com() {
    // Never destroyed: threads may still leave their apartments while the process exits.
    static ComRuntime* runtime = new ComRuntime;
    return *runtime;
}

bool CallerApartment(ApartmentId* apartment) {
    switch (t_apartment.mode) {
    case Mode::Mta:
        *apartment = kMta;
        return true;
    case Mode::Sta:
        *apartment = t_apartment.sta;
        return true;
    case Mode::None:
        break;
    }
    if (!Com().MtaAlive())
        return false;
    *apartment = kMta;
    return true;
}

} // namespace winplat

using winplat::Com;
using winplat::GetCounters;
using winplat::t_apartment;

extern "C" {

HRESULT WINAPI CoInitializeEx(LPVOID reserved, DWORD coInit) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::CoInitializeEx, &injected))
        return injected;
    const winplat::Mode mode =
        (coInit & COINIT_APARTMENTTHREADED) != 0 ? winplat::Mode::Sta : winplat::Mode::Mta;
    if (t_apartment.mode != winplat::Mode::None) {
        // A second call in another mode is refused and needs no CoUninitialize.
        if (t_apartment.mode != mode)
            return RPC_E_CHANGED_MODE;
        ++t_apartment.inits;
        return S_FALSE;
    }
    std::lock_guard<std::mutex> guard(Com().lock);
    t_apartment.mode = mode;
    t_apartment.inits = 1;
    if (mode == winplat::Mode::Mta) {
        ++Com().mta_threads;
        GetCounters().mta_usage.fetch_add(1);
    } else {
        t_apartment.sta = Com().next_sta++;
    }
    return S_OK;
}

void WINAPI CoUninitialize(void) {
    if (t_apartment.inits == 0)
        return;
    if (--t_apartment.inits != 0)
        return;
    const winplat::Mode mode = t_apartment.mode;
    const winplat::ApartmentId sta = t_apartment.sta;
    t_apartment.mode = winplat::Mode::None;
    t_apartment.sta = 0;
    winplat::LeaveApartment(mode, sta);
}

HRESULT WINAPI CoIncrementMTAUsage(CO_MTA_USAGE_COOKIE* cookie) {
    if (cookie == nullptr)
        return E_INVALIDARG;
    *cookie = nullptr;
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::CoIncrementMTAUsage, &injected))
        return injected;
    std::lock_guard<std::mutex> guard(Com().lock);
    void* token = reinterpret_cast<void*>(winplat::g_next_cookie);
    winplat::g_next_cookie += 0x10;
    Com().mta_cookies.push_back(token);
    GetCounters().mta_usage.fetch_add(1);
    *cookie = static_cast<CO_MTA_USAGE_COOKIE>(token);
    return S_OK;
}

HRESULT WINAPI CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) {
    std::vector<IUnknown*> released;
    {
        std::lock_guard<std::mutex> guard(Com().lock);
        auto& cookies = Com().mta_cookies;
        const auto found = std::find(cookies.begin(), cookies.end(), static_cast<void*>(cookie));
        if (found == cookies.end())
            return E_INVALIDARG;
        cookies.erase(found);
        GetCounters().mta_usage.fetch_sub(1);
        if (!Com().MtaAlive())
            winplat::TakeApartmentClasses(winplat::kMta, &released);
    }
    winplat::ReleaseAll(released);
    return S_OK;
}
}
