// Apartments: each thread's COM initialisation, and the lifetime of the multithreaded apartment, which
// lives while a thread is initialised in it or a CoIncrementMTAUsage cookie is outstanding.
#include "com_runtime.h"

#include <algorithm>
#include <new>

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

// Caller holds the lock. A new MTA is a new apartment.
void JoinMta() {
    if (!Com().MtaAlive())
        Com().mta = Com().next_apartment++;
}

// Caller holds the lock, after dropping an MTA user: the MTA that just ended, or 0.
ApartmentId EndedMta() {
    if (Com().MtaAlive())
        return 0;
    const ApartmentId ended = Com().mta;
    Com().mta = 0;
    return ended;
}

void LeaveApartment(Mode mode, ApartmentId sta) {
    ApartmentId ended = sta;
    if (mode == Mode::Mta) {
        std::lock_guard<std::mutex> guard(Com().lock);
        --Com().mta_threads;
        GetCounters().mta_usage.fetch_sub(1);
        ended = EndedMta();
    }
    if (ended != 0)
        RevokeApartmentClasses(ended);
}

} // namespace

ComRuntime& Com() {
    // Never destroyed: threads may still leave their apartments while the process exits.
    static ComRuntime* runtime = new ComRuntime;
    return *runtime;
}

bool CallerApartment(ApartmentId* apartment) {
    switch (t_apartment.mode) {
    case Mode::Sta:
        *apartment = t_apartment.sta;
        return true;
    case Mode::Mta:
    case Mode::None:
        break;
    }
    // An MTA thread keeps the MTA alive; a thread without an apartment is in it implicitly if it lives.
    if (!Com().MtaAlive())
        return false;
    *apartment = Com().mta;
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
    if (mode == winplat::Mode::Mta) {
        winplat::JoinMta();
        ++Com().mta_threads;
        GetCounters().mta_usage.fetch_add(1);
    } else {
        t_apartment.sta = Com().next_apartment++;
    }
    t_apartment.mode = mode;
    t_apartment.inits = 1;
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
    // The cookie is the address of a byte of its own: unique while outstanding, never dereferenced.
    std::unique_ptr<char> token(new (std::nothrow) char(0));
    if (!token)
        return E_OUTOFMEMORY;
    void* const address = token.get();
    std::lock_guard<std::mutex> guard(Com().lock);
    winplat::JoinMta();
    try {
        Com().mta_cookies.push_back(std::move(token));
    } catch (const std::bad_alloc&) {
        // An MTA created for this call alone ends again; it has no classes yet.
        static_cast<void>(winplat::EndedMta());
        return E_OUTOFMEMORY;
    }
    GetCounters().mta_usage.fetch_add(1);
    *cookie = static_cast<CO_MTA_USAGE_COOKIE>(address);
    return S_OK;
}

HRESULT WINAPI CoDecrementMTAUsage(CO_MTA_USAGE_COOKIE cookie) {
    winplat::ApartmentId ended = 0;
    {
        std::lock_guard<std::mutex> guard(Com().lock);
        auto& cookies = Com().mta_cookies;
        const auto found =
            std::find_if(cookies.begin(), cookies.end(), [cookie](const std::unique_ptr<char>& token) {
                return static_cast<void*>(token.get()) == static_cast<void*>(cookie);
            });
        if (found == cookies.end())
            return E_INVALIDARG;
        cookies.erase(found);
        GetCounters().mta_usage.fetch_sub(1);
        ended = winplat::EndedMta();
    }
    if (ended != 0)
        winplat::RevokeApartmentClasses(ended);
    return S_OK;
}
}
