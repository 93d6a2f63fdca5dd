// The COM and OLE Automation half of the stand-in under test control: every fault point fails exactly
// the call it was armed for, the live-resource counters follow each resource, and apartments end
// soundly even when a thread forgets to leave or a released object calls back into COM.
#include "platform/testing.h"
#include "tests/support/platform_counters.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace {

// {0B6C1E30-7A1D-4C55-8E0F-2D4B6A8C9E11} and a second id beside it.
const CLSID kClsid = {0x0B6C1E30, 0x7A1D, 0x4C55, {0x8E, 0x0F, 0x2D, 0x4B, 0x6A, 0x8C, 0x9E, 0x11}};
const CLSID kOtherClsid = {0x0B6C1E31, 0x7A1D, 0x4C55, {0x8E, 0x0F, 0x2D, 0x4B, 0x6A, 0x8C, 0x9E, 0x11}};
constexpr HRESULT kInjected = static_cast<HRESULT>(0x8BAD0001u);

// Waits for the thread to end before returning, so anything COM does at thread exit is finished
// when the caller makes its next check, and the body may capture the caller's locals by reference.
// An ASSERT_ that fails in the body leaves just the body; the calling test carries on.
void OnFreshThread(const std::function<void()>& body) {
    std::thread thread(body);
    thread.join();
}

// A class factory owned by the test. `on_release` runs inside Release, to prove the stand-in calls it
// with no lock of its own held.
class Factory final : public IClassFactory {
  public:
    // Empty by default, in which case Release just counts. A callback that captures locals has to
    // be cleared before those locals go out of scope.
    std::function<void()> on_release;

    // Success adds a reference that the caller must release. A refused interface stores null and
    // leaves the count as it was.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // The count drops before the callback runs, so Refs() read inside on_release already shows
        // the value after this Release. Keeping that value in a local makes the return value
        // belong to this call even if the callback changes the count again.
        const ULONG refs = --m_refs;
        if (on_release)
            on_release();
        return refs;
    }
    // Hands out itself: enough to prove which factory answered.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown*, REFIID riid, void** object) override {
        // The reference given to the caller is one on the factory itself. Releasing the created
        // object therefore lowers Refs() and runs on_release, just as dropping a registration
        // does.
        return QueryInterface(riid, object);
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    ULONG Refs() const { return m_refs.load(); }

  private:
    // Starts at 1 for the test's own reference. Release never deletes the object, so a factory can
    // be a plain local, and a count of 1 at the end of a test means COM gave back what it took.
    std::atomic<ULONG> m_refs{1};
};

// Registers `factory` for `clsid` in the calling thread's apartment.
HRESULT Register(Factory& factory, DWORD* cookie, const CLSID& clsid = kClsid) {
    // A successful registration holds a reference on the factory, so the factory must outlive it:
    // revoke the cookie, or let the apartment end, before the factory goes out of scope. The
    // calling thread must already be in an apartment, its own or the implicit MTA.
    return CoRegisterClassObject(clsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, cookie);
}

// The object the class answers from the calling thread's apartment.
HRESULT Create(IUnknown** object) {
    // On S_OK the caller owns one reference, and with Factory the pointer is the factory's own
    // address, so tests can compare it to see which registration answered.
    return CoCreateInstance(kClsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(object));
}

using qavo_test::PlatformStats;

// Fault injection starts and ends clear around every test.
class StandIn : public qavo_test::ComCountersAtBaseline {
  protected:
    // Faults are cleared before the base class sets up, so nothing armed earlier can hit a call
    // made from there on.
    void SetUp() override {
        qavo_fault_reset();
        ComCountersAtBaseline::SetUp();
    }
    // Some tests end without resetting the fault they armed. Clearing it first keeps it away from
    // the base class's closing work.
    void TearDown() override {
        qavo_fault_reset();
        ComCountersAtBaseline::TearDown();
    }
};

// ---------------------------------------------------------------------------------------------------
// Fault points

struct FaultCase {
    // The name passed to the qavo_fault_ functions to arm the point and read its counts; it also
    // labels the failure trace.
    const char* point;
    bool returns_hresult; // else the call fails by returning null
    // Makes one call, undoes what it created, and gives its HRESULT (pointer calls: S_OK or E_FAIL).
    std::function<HRESULT(SAFEARRAY* array)> call;
};

// Turns a pointer result into an HRESULT so that both kinds of call fit one table. E_FAIL differs
// from kInjected, which for pointer calls is looked for in GetLastError instead.
HRESULT Pointer(const void* result) {
    return result != nullptr ? S_OK : E_FAIL;
}

// Each entry runs three times against the same one-element VT_UI1 array, so it must leave the
// array usable and keep nothing it made. Entries that need no array ignore the argument.
const FaultCase kFaultCases[] = {
    {"CoTaskMemAlloc", false,
     [](SAFEARRAY*) {
         void* block = CoTaskMemAlloc(8);
         // CoTaskMemFree accepts null, so the run that fails needs no branch of its own.
         CoTaskMemFree(block);
         return Pointer(block);
     }},
    {"SafeArrayCreate", false,
     [](SAFEARRAY*) {
         SAFEARRAYBOUND bound{};
         bound.cElements = 2;
         SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
         // Taken before the destroy, because the pointer is no longer valid afterwards.
         const HRESULT hr = Pointer(array);
         SafeArrayDestroy(array);
         return hr;
     }},
    {"SafeArrayCreateVector", false,
     [](SAFEARRAY*) {
         SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
         const HRESULT hr = Pointer(array);
         SafeArrayDestroy(array);
         return hr;
     }},
    {"SafeArrayPutElement", true,
     [](SAFEARRAY* array) {
         // Index 0 is the sole element of the array passed in, and a BYTE matches its VT_UI1 type,
         // so nothing but the armed fault should make this call fail.
         LONG index = 0;
         BYTE byte = 7;
         return SafeArrayPutElement(array, &index, &byte);
     }},
    {"SafeArrayGetElement", true,
     [](SAFEARRAY* array) {
         LONG index = 0;
         BYTE byte = 0;
         return SafeArrayGetElement(array, &index, &byte);
     }},
    {"SafeArrayGetLBound", true,
     [](SAFEARRAY* array) {
         // SafeArray dimensions are numbered from 1, so 1 names the first and here the sole
         // dimension.
         LONG bound = 0;
         return SafeArrayGetLBound(array, 1, &bound);
     }},
    {"SafeArrayGetUBound", true,
     [](SAFEARRAY* array) {
         LONG bound = 0;
         return SafeArrayGetUBound(array, 1, &bound);
     }},
    {"SafeArrayAccessData", true,
     [](SAFEARRAY* array) {
         // Starts as a non-null pointer so that null after a failure proves the call cleared it. A
         // successful access locks the array and must be paired with SafeArrayUnaccessData, or the
         // SafeArrayDestroy that ends the loop in the test would be refused.
         void* data = array;
         const HRESULT hr = SafeArrayAccessData(array, &data);
         if (SUCCEEDED(hr))
             SafeArrayUnaccessData(array);
         else
             EXPECT_EQ(data, nullptr);
         return hr;
     }},
    {"CoInitializeEx", true,
     [](SAFEARRAY*) {
         // Balanced at once, so the next run enters an apartment afresh and gets S_OK again; left
         // unbalanced it would get S_FALSE and fail the comparison. A failed initialisation must
         // not be followed by CoUninitialize.
         const HRESULT hr = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
         if (SUCCEEDED(hr))
             CoUninitialize();
         return hr;
     }},
    {"CoIncrementMTAUsage", true,
     [](SAFEARRAY*) {
         CO_MTA_USAGE_COOKIE cookie = nullptr;
         const HRESULT hr = CoIncrementMTAUsage(&cookie);
         if (SUCCEEDED(hr))
             EXPECT_EQ(CoDecrementMTAUsage(cookie), S_OK);
         else
             EXPECT_EQ(cookie, nullptr);
         return hr;
     }},
    {"StringFromIID", true,
     [](SAFEARRAY*) {
         // A non-null marker that is not a real address. It is never read or freed: success
         // replaces it with a task block, and failure has to replace it with null.
         LPOLESTR text = reinterpret_cast<LPOLESTR>(1);
         const HRESULT hr = StringFromIID(IID_IUnknown, &text);
         if (SUCCEEDED(hr))
             CoTaskMemFree(text);
         else
             EXPECT_EQ(text, nullptr);
         return hr;
     }},
    {"IIDFromString", true,
     [](SAFEARRAY*) {
         IID iid{};
         // The text is well formed, so a failure can come only from the fault point and not from
         // parsing.
         return IIDFromString(L"{00000000-0000-0000-C000-000000000046}", &iid);
     }},
    {"SysAllocString", false,
     [](SAFEARRAY*) {
         BSTR text = SysAllocString(L"id");
         SysFreeString(text);
         return Pointer(text);
     }},
};

// Arms each point to fail once, at its second call, then calls three times. Success on the first
// and third shows that the fault neither strikes early nor lingers.
TEST_F(StandIn, EachFaultPointFailsTheArmedCallOnly) {
    for (const FaultCase& c : kFaultCases) {
        SCOPED_TRACE(c.point);
        // Made before arming, because SafeArrayCreateVector is itself in the table. If this
        // creation came after arming it would be call 1, the entry's first run would be call 2,
        // and the fault would strike one run too soon.
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 1);
        ASSERT_NE(array, nullptr);
        qavo_fault_reset();
        ASSERT_TRUE(qavo_fault_arm(c.point, 2, 1, kInjected));
        EXPECT_EQ(c.call(array), S_OK) << "first call";
        // Zeroed so that the code found after the next call must come from that call and not from
        // an older failure.
        SetLastError(0);
        EXPECT_EQ(c.call(array), c.returns_hresult ? kInjected : E_FAIL) << "second call, the armed one";
        if (!c.returns_hresult) {
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(kInjected))
                << "a null result leaves the cause behind";
        }
        EXPECT_EQ(c.call(array), S_OK) << "third call";
        EXPECT_EQ(qavo_fault_failures(c.point), 1u);
        // Just a lower bound, since each of the three runs passes the point at least once; the
        // number of failures above has to be exact.
        EXPECT_GE(qavo_fault_calls(c.point), 3u);
        // Disarmed before the clean-up and before the next round creates its array.
        qavo_fault_reset();
        EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    }
}

TEST_F(StandIn, GuidTextFailsWhenTaskMemoryDoes) {
    // The fault sits on the allocator and not on StringFromIID, so this checks that the inner
    // failure comes out as the caller's result, with the out pointer cleared.
    ASSERT_TRUE(qavo_fault_arm("CoTaskMemAlloc", 1, 1, E_OUTOFMEMORY));
    LPOLESTR text = reinterpret_cast<LPOLESTR>(1);
    EXPECT_EQ(StringFromIID(IID_IUnknown, &text), E_OUTOFMEMORY);
    EXPECT_EQ(text, nullptr);
}

TEST_F(StandIn, FailedAccessLeavesTheArrayUnlocked) {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI4, 0, 1);
    ASSERT_NE(array, nullptr);
    ASSERT_TRUE(qavo_fault_arm("SafeArrayAccessData", 1, 1, E_UNEXPECTED));
    void* data = nullptr;
    EXPECT_EQ(SafeArrayAccessData(array, &data), E_UNEXPECTED);
    // A locked array refuses to be destroyed with DISP_E_ARRAYISLOCKED, so S_OK shows that the
    // failed access took no lock. For the same reason a failed access is not followed by
    // SafeArrayUnaccessData.
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
}

// ---------------------------------------------------------------------------------------------------
// Counters

TEST_F(StandIn, ResourceCountersFollowEachResource) {
    // Later checks are differences from this snapshot, so the test does not depend on the counters
    // being zero here.
    const qavo_platform_stats start = PlatformStats();
    void* block = CoTaskMemAlloc(4);
    BSTR text = SysAllocStringLen(L"abc", 3);
    // An array with no elements still counts as one live array. The task block checks below also
    // show that neither the string nor the array is counted as task memory.
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 0);
    qavo_platform_stats now = PlatformStats();
    EXPECT_EQ(now.live_task_blocks, start.live_task_blocks + 1);
    EXPECT_EQ(now.task_allocs, start.task_allocs + 1);
    EXPECT_EQ(now.live_bstrs, start.live_bstrs + 1);
    EXPECT_EQ(now.live_safearrays, start.live_safearrays + 1);

    // Growing a block keeps it one block; a failed allocation counts nothing.
    block = CoTaskMemRealloc(block, 64);
    // Armed after the realloc, so that call 1 is surely the CoTaskMemAlloc on the next line. Both
    // task counters then stand at start + 1: one block made, grown in place of itself, and one
    // attempt that failed.
    ASSERT_TRUE(qavo_fault_arm("CoTaskMemAlloc", 1, 1, E_OUTOFMEMORY));
    EXPECT_EQ(CoTaskMemAlloc(4), nullptr);
    now = PlatformStats();
    EXPECT_EQ(now.live_task_blocks, start.live_task_blocks + 1);
    EXPECT_EQ(now.task_allocs, start.task_allocs + 1);

    CoTaskMemFree(block);
    SysFreeString(text);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    now = PlatformStats();
    EXPECT_EQ(now.live_task_blocks, start.live_task_blocks);
    EXPECT_EQ(now.live_bstrs, start.live_bstrs);
    EXPECT_EQ(now.live_safearrays, start.live_safearrays);
}

TEST_F(StandIn, MtaUsageCountsMtaThreadsAndCookies) {
    const LONG base = PlatformStats().mta_usage;
    // Needs a thread with no apartment yet, or the first CoInitializeEx would not answer S_OK. The
    // count goes base + 1 for the thread, then base + 3 with the two cookies.
    OnFreshThread([base] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        EXPECT_EQ(PlatformStats().mta_usage, base + 1)
            << "a thread counts once, however often it initialised";
        CO_MTA_USAGE_COOKIE first = nullptr;
        CO_MTA_USAGE_COOKIE second = nullptr;
        ASSERT_EQ(CoIncrementMTAUsage(&first), S_OK);
        ASSERT_EQ(CoIncrementMTAUsage(&second), S_OK);
        EXPECT_NE(first, second);
        EXPECT_EQ(PlatformStats().mta_usage, base + 3);
        // S_FALSE counts as an initialisation too, so two calls need two CoUninitialize. The
        // cookies outlast the thread's membership and are returned afterwards.
        CoUninitialize();
        CoUninitialize();
        EXPECT_EQ(CoDecrementMTAUsage(first), S_OK);
        // The refused second return must not use up the other cookie, which the next line still
        // gives back with S_OK.
        EXPECT_EQ(CoDecrementMTAUsage(first), E_INVALIDARG) << "a cookie is given back once";
        EXPECT_EQ(CoDecrementMTAUsage(second), S_OK);
        EXPECT_EQ(CoIncrementMTAUsage(nullptr), E_INVALIDARG);
    });
    OnFreshThread([base] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(PlatformStats().mta_usage, base) << "a single-threaded apartment is no MTA usage";
        CoUninitialize();
    });
}

TEST_F(StandIn, RegisteredClassesCountsRegistrations) {
    Factory factory;
    CO_MTA_USAGE_COOKIE usage = nullptr;
    // The test thread never calls CoInitializeEx, so this cookie supplies the implicit MTA that
    // registration needs.
    ASSERT_EQ(CoIncrementMTAUsage(&usage), S_OK);
    DWORD cookies[2] = {};
    ASSERT_EQ(Register(factory, &cookies[0]), S_OK);
    ASSERT_EQ(Register(factory, &cookies[1], kOtherClsid), S_OK);
    EXPECT_NE(cookies[0], cookies[1]);
    EXPECT_EQ(PlatformStats().registered_classes, m_Before.registered_classes + 2);
    // Each cookie removes its own registration, taking the count from + 2 to + 1, although both
    // point at the same factory. Both are revoked before the usage is returned, since the end of
    // the MTA would drop them first.
    EXPECT_EQ(CoRevokeClassObject(cookies[0]), S_OK);
    EXPECT_EQ(PlatformStats().registered_classes, m_Before.registered_classes + 1);
    EXPECT_EQ(CoRevokeClassObject(cookies[1]), S_OK);
    EXPECT_EQ(CoDecrementMTAUsage(usage), S_OK);
    EXPECT_EQ(factory.Refs(), 1u);
}

// ---------------------------------------------------------------------------------------------------
// Apartments that end

TEST_F(StandIn, ThreadThatNeverUninitialisesGivesItsApartmentBack) {
    // Both factories outlive the threads below, because their references are given back while
    // those threads are ending.
    Factory mtaFactory;
    Factory staFactory;
    // The thread ends with neither a revoke nor CoUninitialize. Registration had raised the count
    // from 1 to 2, so finding 1 after the join means that thread exit ended the apartment and
    // dropped the class.
    OnFreshThread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(Register(mtaFactory, &cookie), S_OK);
    });
    OnFreshThread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(Register(staFactory, &cookie), S_OK);
    });
    EXPECT_EQ(mtaFactory.Refs(), 1u);
    EXPECT_EQ(staFactory.Refs(), 1u);
}

TEST_F(StandIn, ClassesAreFoundOnlyFromTheApartmentThatRegisteredThem) {
    Factory staFactory;
    Factory mtaFactory;
    CO_MTA_USAGE_COOKIE usage = nullptr;
    ASSERT_EQ(CoIncrementMTAUsage(&usage), S_OK);
    DWORD mtaCookie = 0;
    ASSERT_EQ(Register(mtaFactory, &mtaCookie), S_OK);
    // The same class id is already registered in the MTA when this apartment registers its own, so
    // the address of the created object tells which table was searched.
    OnFreshThread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(Register(staFactory, &cookie), S_OK);
        IUnknown* object = nullptr;
        ASSERT_EQ(Create(&object), S_OK);
        EXPECT_EQ(object, static_cast<IUnknown*>(&staFactory));
        object->Release();
        EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
        CoUninitialize();
    });
    IUnknown* object = nullptr;
    ASSERT_EQ(Create(&object), S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(&mtaFactory));
    object->Release();
    // A class registered for out-of-process use only is not handed to in-process callers.
    DWORD localCookie = 0;
    // A second registration of the same factory, under another id. The creation below asks for
    // CLSCTX_INPROC_SERVER alone, because CLSCTX_ALL would include the local server context and
    // could match.
    ASSERT_EQ(CoRegisterClassObject(kOtherClsid, &mtaFactory, CLSCTX_LOCAL_SERVER, REGCLS_MULTIPLEUSE,
                                    &localCookie),
              S_OK);
    void* other = nullptr;
    EXPECT_EQ(CoCreateInstance(kOtherClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &other),
              REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoRevokeClassObject(localCookie), S_OK);
    EXPECT_EQ(CoRevokeClassObject(mtaCookie), S_OK);
    EXPECT_EQ(CoDecrementMTAUsage(usage), S_OK);
}

TEST_F(StandIn, ReleaseOnRevocationMayCallBackIntoCom) {
    // A class object's last Release often tears down a server that itself talks to COM; the stand-in must
    // not be holding its class-table lock at that moment, or this would deadlock.
    struct Case {
        const char* name;
        // Must bring the registration to an end and return the usage, each exactly once, whichever
        // of the two calls causes the final Release.
        std::function<void(DWORD cookie, CO_MTA_USAGE_COOKIE usage)> end;
    };
    const Case cases[] = {
        {"revoked",
         [](DWORD cookie, CO_MTA_USAGE_COOKIE usage) {
             // Here the class goes while the MTA is still alive. The other case never revokes, so
             // the class goes as part of the MTA ending.
             EXPECT_EQ(CoRevokeClassObject(cookie), S_OK);
             EXPECT_EQ(CoDecrementMTAUsage(usage), S_OK);
         }},
        {"MTA ended", [](DWORD, CO_MTA_USAGE_COOKIE usage) { EXPECT_EQ(CoDecrementMTAUsage(usage), S_OK); }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Factory factory;
        std::atomic<int> callbacks{0};
        factory.on_release = [&] {
            // Acts just on the Release that leaves the test's own reference: registering takes the
            // count from 1 to 2, and dropping the registration brings it back to 1.
            if (factory.Refs() != 1)
                return;
            ++callbacks;
            void* object = nullptr;
            const HRESULT hr = CoGetClassObject(kClsid, CLSCTX_ALL, nullptr, IID_IUnknown, &object);
            // Both answers are right: the class is already off the table, or the apartment itself
            // is already gone. Finding the class here would mean it was released while still
            // registered.
            EXPECT_TRUE(hr == REGDB_E_CLASSNOTREG || hr == CO_E_NOTINITIALIZED) << hr;
        };
        OnFreshThread([&] {
            CO_MTA_USAGE_COOKIE usage = nullptr;
            ASSERT_EQ(CoIncrementMTAUsage(&usage), S_OK);
            DWORD cookie = 0;
            ASSERT_EQ(Register(factory, &cookie), S_OK);
            c.end(cookie, usage);
        });
        EXPECT_EQ(callbacks.load(), 1);
        EXPECT_EQ(factory.Refs(), 1u);
        // The callback refers to the counter, which is destroyed before the factory because it was
        // declared later.
        factory.on_release = nullptr;
    }
}

TEST_F(StandIn, ANewMtaKeepsItsOwnClassesWhileTheOldOneIsRevoked) {
    // The old MTA's last class object, on its final Release, starts a new MTA and registers there:
    // the revocation still running for the old MTA must leave the new registration alone.
    Factory oldFactory;
    Factory newFactory;
    CO_MTA_USAGE_COOKIE newUsage = nullptr;
    DWORD newCookie = 0;
    oldFactory.on_release = [&] {
        // The second condition makes the callback act once, so a later Release that also leaves 1
        // cannot start another MTA and overwrite newUsage.
        if (oldFactory.Refs() != 1 || newUsage != nullptr)
            return;
        // Runs inside the CoDecrementMTAUsage call on the old cookie, so the new MTA comes to life
        // before the old one has finished ending.
        ASSERT_EQ(CoIncrementMTAUsage(&newUsage), S_OK);
        ASSERT_EQ(Register(newFactory, &newCookie), S_OK);
    };
    OnFreshThread([&] {
        CO_MTA_USAGE_COOKIE oldUsage = nullptr;
        ASSERT_EQ(CoIncrementMTAUsage(&oldUsage), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(Register(oldFactory, &cookie), S_OK);
        EXPECT_EQ(CoDecrementMTAUsage(oldUsage), S_OK);
    });
    oldFactory.on_release = nullptr;
    ASSERT_NE(newUsage, nullptr);
    // One reference is the test's and one the new registration's; a 1 here would mean the old
    // MTA's clean-up had taken the new class along.
    EXPECT_EQ(newFactory.Refs(), 2u);
    IUnknown* object = nullptr;
    // The test thread reaches the new MTA implicitly, through newUsage. Both factories used the
    // same class id, so the address shows which registration survived.
    ASSERT_EQ(Create(&object), S_OK);
    EXPECT_EQ(object, static_cast<IUnknown*>(&newFactory));
    object->Release();
    EXPECT_EQ(CoRevokeClassObject(newCookie), S_OK);
    EXPECT_EQ(CoDecrementMTAUsage(newUsage), S_OK);
}

// ---------------------------------------------------------------------------------------------------
// Many threads at once (for the thread sanitizer)

TEST_F(StandIn, ConcurrentApartmentsRegistrationsAndCreations) {
    Factory shared;
    CO_MTA_USAGE_COOKIE usage = nullptr;
    // Held by the test thread for the whole run. Without it the MTA could end whenever the workers
    // happened to be out of it, and the shared class would be revoked with it.
    ASSERT_EQ(CoIncrementMTAUsage(&usage), S_OK);
    DWORD sharedCookie = 0;
    ASSERT_EQ(Register(shared, &sharedCookie), S_OK);

    constexpr int kThreads = 8;
    constexpr int kRounds = 200;
    std::vector<std::thread> threads;
    threads.reserve(kThreads);
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            Factory own;
            // Threads 3 and 7 of the eight get a single-threaded apartment each; the other six
            // share the MTA.
            const bool sta = t % 4 == 3;
            ASSERT_TRUE(
                SUCCEEDED(CoInitializeEx(nullptr, sta ? COINIT_APARTMENTTHREADED : COINIT_MULTITHREADED)));
            for (int round = 0; round < kRounds; ++round) {
                DWORD cookie = 0;
                // The MTA threads register the same id side by side, so just the cookie tells
                // their entries apart. The creation below uses the default id instead and so
                // reaches the shared factory.
                ASSERT_EQ(Register(own, &cookie, kOtherClsid), S_OK);
                IUnknown* object = nullptr;
                // The shared class lives in the MTA's table and cannot be found from a
                // single-threaded apartment, so those threads skip this step.
                if (!sta) {
                    ASSERT_EQ(Create(&object), S_OK);
                    object->Release();
                }
                CO_MTA_USAGE_COOKIE extra = nullptr;
                ASSERT_EQ(CoIncrementMTAUsage(&extra), S_OK);
                LPOLESTR text = nullptr;
                ASSERT_EQ(StringFromIID(kClsid, &text), S_OK);
                CoTaskMemFree(text);
                SAFEARRAY* array = SafeArrayCreateVector(VT_UNKNOWN, 0, 1);
                LONG index = 0;
                // An interface array takes its own reference on the element and releases it when
                // destroyed. Within a round the count of own goes 1, 2 with the registration, 3
                // with the array, and back to 1.
                ASSERT_EQ(SafeArrayPutElement(array, &index, static_cast<IUnknown*>(&own)), S_OK);
                ASSERT_EQ(SafeArrayDestroy(array), S_OK);
                ASSERT_EQ(CoDecrementMTAUsage(extra), S_OK);
                ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
            }
            CoUninitialize();
            EXPECT_EQ(own.Refs(), 1u);
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(CoRevokeClassObject(sharedCookie), S_OK);
    EXPECT_EQ(CoDecrementMTAUsage(usage), S_OK);
    EXPECT_EQ(shared.Refs(), 1u);
}

} // namespace
