// Process-wide COM state of the stand-in: the apartments and the class table share one lock, so a class
// can never be registered into an apartment that is ending at the same moment.
#pragma once

#include "internal.h"

#include <memory>
#include <mutex>
#include <vector>

namespace winplat {

// Every apartment instance has a number of its own, the MTA included: once an MTA has ended, a later one
// is a different apartment and never inherits the first one's classes. 0 is no apartment.
using ApartmentId = ULONGLONG;

struct ClassRegistration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object; // the reference taken at registration
    DWORD context;
    ApartmentId apartment;
};

struct ComRuntime {
    std::mutex lock;
    LONG mta_threads = 0; // threads explicitly initialised in the MTA
    std::vector<std::unique_ptr<char>>
        mta_cookies;     // CoIncrementMTAUsage cookies; their address is the cookie
    ApartmentId mta = 0; // the current MTA while it lives
    std::vector<ClassRegistration> classes;
    DWORD next_class_cookie = 1;
    ApartmentId next_apartment = 1;

    bool MtaAlive() const { return mta_threads > 0 || !mta_cookies.empty(); }
};

ComRuntime& Com();

// The apartment the calling thread works in: its own, or the implicit MTA while the MTA exists.
// Caller holds Com().lock. False when the thread is in no apartment at all.
bool CallerApartment(ApartmentId* apartment);

// Revokes every class of an apartment that has ended. Called without the lock: each object is released
// with no lock held, since its Release may call back into COM.
void RevokeApartmentClasses(ApartmentId apartment);

} // namespace winplat
