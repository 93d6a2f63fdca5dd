// Process-wide COM state of the stand-in: the apartments and the class table share one lock, so a class
// can never be registered into an apartment that is ending at the same moment.
#pragma once

#include "internal.h"

#include <mutex>
#include <vector>

namespace winplat {

// 0 is the multithreaded apartment; every single-threaded apartment gets a number of its own.
using ApartmentId = ULONGLONG;
constexpr ApartmentId kMta = 0;

struct ClassRegistration {
    DWORD cookie;
    CLSID clsid;
    IUnknown* object; // the reference taken at registration
    DWORD context;
    ApartmentId apartment;
};

struct ComRuntime {
    std::mutex lock;
    LONG mta_threads = 0;           // threads explicitly initialised in the MTA
    std::vector<void*> mta_cookies; // outstanding CoIncrementMTAUsage cookies
    std::vector<ClassRegistration> classes;
    DWORD next_class_cookie = 1;
    ApartmentId next_sta = 1;

    bool MtaAlive() const { return mta_threads > 0 || !mta_cookies.empty(); }
};

ComRuntime& Com();

// The apartment the calling thread works in: its own, or the implicit MTA while the MTA exists.
// Caller holds Com().lock. False when the thread is in no apartment at all.
bool CallerApartment(ApartmentId* apartment);

// Takes the registrations of an apartment that has just ended out of the table (caller holds the lock);
// the caller releases them once the lock is dropped, since Release may call back into COM.
void TakeApartmentClasses(ApartmentId apartment, std::vector<IUnknown*>* released);

} // namespace winplat
