// COM run time as the module relies on it: apartments, MTA usage, class registration and creation,
// GUID text, task memory. Runs against the stand-in and, under Wine, against real ole32.
#include "platform/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/platform_counters.h"

namespace {

// {6F1D33A0-58C4-4E2B-9A51-3C0B7D9E4F21}: a class id nothing else registers.
const CLSID kTestClsid = {0x6F1D33A0, 0x58C4, 0x4E2B, {0x9A, 0x51, 0x3C, 0x0B, 0x7D, 0x9E, 0x4F, 0x21}};
// {6F1D33A1-58C4-4E2B-9A51-3C0B7D9E4F21}: never registered.
const CLSID kUnregisteredClsid = {
    0x6F1D33A1, 0x58C4, 0x4E2B, {0x9A, 0x51, 0x3C, 0x0B, 0x7D, 0x9E, 0x4F, 0x21}};
// {6F1D33A2-58C4-4E2B-9A51-3C0B7D9E4F21}: an interface the test objects do not offer.
const IID kOtherIid = {0x6F1D33A2, 0x58C4, 0x4E2B, {0x9A, 0x51, 0x3C, 0x0B, 0x7D, 0x9E, 0x4F, 0x21}};

// Each body starts on a thread that has entered no apartment, and that thread is gone, along with
// any membership it held, before the caller goes on.
void OnFreshThread(const std::function<void()>& body) {
    std::thread thread(body);
    thread.join();
}

// Whether the calling thread can reach COM: a creation of an unregistered class says
// CO_E_NOTINITIALIZED outside every apartment and REGDB_E_CLASSNOTREG inside one.
HRESULT Probe() {
    // Starts non-null so that the check below proves a failed creation clears the out pointer.
    // Probing neither enters nor leaves an apartment, so it can be repeated between steps.
    void* object = reinterpret_cast<void*>(1);
    const HRESULT hr =
        CoCreateInstance(kUnregisteredClsid, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown, &object);
    EXPECT_EQ(object, nullptr);
    return hr;
}

// An object made by the test factory: it counts live instances and deletes itself on its last Release.
class TestObject final : public IUnknown {
  public:
    // Shared by all instances, so a test can see a leaked object even after losing its pointer.
    // ClassTable expects it to be back at 0 when each test ends.
    static std::atomic<int> s_live;

    TestObject() { ++s_live; }
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IUnknown*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override {
        // Copied to a local because the delete destroys m_refs with the object; after it no member
        // may be touched.
        const ULONG refs = --m_refs;
        if (refs == 0)
            delete this;
        return refs;
    }

  private:
    // Private, so an instance cannot live on the stack or be deleted from outside; Release is the
    // one way to end it.
    ~TestObject() { --s_live; }
    // The creator owns the first reference and must release it.
    std::atomic<ULONG> m_refs{1};
};
std::atomic<int> TestObject::s_live{0};

// A class object owned by the test (never deleted by Release), so its count can be checked.
class TestFactory final : public IClassFactory {
  public:
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        if (!IsEqualIID(riid, IID_IUnknown) && !IsEqualIID(riid, IID_IClassFactory)) {
            *object = nullptr;
            return E_NOINTERFACE;
        }
        AddRef();
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_refs; }
    ULONG STDMETHODCALLTYPE Release() override { return --m_refs; }
    // The out pointer is cleared before either refusal can return, so a failure leaves null there.
    // A null out pointer has to be ruled out first, since it would be written through.
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr)
            return E_POINTER;
        *object = nullptr;
        if (outer != nullptr)
            return CLASS_E_NOAGGREGATION;
        // The new object holds one reference for this method. If the interface is offered, the
        // count goes to 2 and the Release leaves the caller's 1; if not, the same Release takes it
        // from 1 to 0 and deletes the object. One path thus serves both results.
        TestObject* instance = new TestObject;
        const HRESULT hr = instance->QueryInterface(riid, object);
        instance->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

    ULONG Refs() const { return m_refs.load(); }

  private:
    // Release just counts down and never deletes, so 1 is the resting value while nobody but the
    // test holds the factory.
    std::atomic<ULONG> m_refs{1};
};

// On the stand-in every test also proves that it gave back what it took.
using qavo_test::ComCountersAtBaseline;

// ---------------------------------------------------------------------------------------------------
// Apartments

enum class Op { InitMta, InitSta, Uninit, Probe };
struct Step {
    Op op;
    HRESULT expected; // ignored for Uninit
};
// The name becomes part of the generated test name, so it must be unique within the suite and hold
// just letters, digits or underscores.
struct ApartmentCase {
    const char* name;
    std::vector<Step> steps;
};

class ApartmentTransitions : public ComCountersAtBaseline,
                             public ::testing::WithParamInterface<ApartmentCase> {};

TEST_P(ApartmentTransitions, EachCallAnswersAsWindowsDoes) {
    // Apartment membership belongs to a thread, so all steps of a case run in order on one new
    // thread that starts outside COM.
    OnFreshThread([] {
        int index = 0;
        for (const Step& step : GetParam().steps) {
            // The steps use EXPECT_ rather than ASSERT_, so after a wrong answer the later
            // CoUninitialize steps still run; the step number in the trace tells which one failed.
            SCOPED_TRACE("step " + std::to_string(index++));
            switch (step.op) {
            case Op::InitMta:
                EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), step.expected);
                break;
            case Op::InitSta:
                EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), step.expected);
                break;
            case Op::Uninit:
                CoUninitialize();
                break;
            case Op::Probe:
                EXPECT_EQ(Probe(), step.expected);
                break;
            }
        }
    });
}

constexpr HRESULT kIn = REGDB_E_CLASSNOTREG; // the probe's answer inside an apartment
constexpr HRESULT kOut = CO_E_NOTINITIALIZED;

// S_OK and S_FALSE each count as one initialisation, while RPC_E_CHANGED_MODE counts as none. In
// MtaRepeatNeedsBalancing the count goes 1, 2, 1 (still inside), 0 (outside); in
// OtherModeRefusedAndNotCounted a single CoUninitialize is enough. ExtraUninitIsHarmless shows
// that the surplus call is not carried over: the next InitMta again answers S_OK and one Uninit
// ends it.
INSTANTIATE_TEST_SUITE_P(
    Com, ApartmentTransitions,
    ::testing::Values(
        ApartmentCase{"NoInitIsNoApartment", {{Op::Probe, kOut}, {Op::Uninit, S_OK}, {Op::Probe, kOut}}},
        ApartmentCase{"MtaRepeatNeedsBalancing",
                      {{Op::InitMta, S_OK},
                       {Op::InitMta, S_FALSE},
                       {Op::Uninit, S_OK},
                       {Op::Probe, kIn},
                       {Op::Uninit, S_OK},
                       {Op::Probe, kOut}}},
        ApartmentCase{"StaRepeatNeedsBalancing",
                      {{Op::InitSta, S_OK},
                       {Op::InitSta, S_FALSE},
                       {Op::Uninit, S_OK},
                       {Op::Probe, kIn},
                       {Op::Uninit, S_OK},
                       {Op::Probe, kOut}}},
        ApartmentCase{
            "OtherModeRefusedAndNotCounted",
            {{Op::InitMta, S_OK}, {Op::InitSta, RPC_E_CHANGED_MODE}, {Op::Uninit, S_OK}, {Op::Probe, kOut}}},
        ApartmentCase{"StaThenMtaRefused",
                      {{Op::InitSta, S_OK},
                       {Op::InitMta, RPC_E_CHANGED_MODE},
                       {Op::Probe, kIn},
                       {Op::Uninit, S_OK},
                       {Op::Probe, kOut}}},
        ApartmentCase{"ModeFreeAgainAfterBalancing",
                      {{Op::InitSta, S_OK}, {Op::Uninit, S_OK}, {Op::InitMta, S_OK}, {Op::Uninit, S_OK}}},
        ApartmentCase{"ExtraUninitIsHarmless",
                      {{Op::InitMta, S_OK},
                       {Op::Uninit, S_OK},
                       {Op::Uninit, S_OK},
                       {Op::InitMta, S_OK},
                       {Op::Uninit, S_OK},
                       {Op::Probe, kOut}}}),
    [](const ::testing::TestParamInfo<ApartmentCase>& p) { return std::string(p.param.name); });

// Hands a thread's state over to the test thread and keeps the thread parked until released.
class Gate {
  public:
    // Opening is permanent, so a Wait that comes after it returns at once and the two threads may
    // arrive in either order.
    void Open() {
        std::lock_guard<std::mutex> guard(m_lock);
        m_open = true;
        m_changed.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> guard(m_lock);
        // The predicate covers both a wakeup without cause and an Open that happened before the
        // wait began.
        m_changed.wait(guard, [this] { return m_open; });
    }

  private:
    std::mutex m_lock;
    std::condition_variable m_changed;
    bool m_open = false;
};

using MtaLifetime = ComCountersAtBaseline;

// The opening probe makes sure no MTA is left from elsewhere, since the later answers would prove
// nothing otherwise. With the cookie held, both this thread and a nested one that never
// initialised count as inside; once it is returned, this thread is outside again.
TEST_F(MtaLifetime, UsageCookieKeepsTheImplicitMtaWithoutAnyThreadInIt) {
    OnFreshThread([] {
        EXPECT_EQ(Probe(), kOut);
        CO_MTA_USAGE_COOKIE cookie = nullptr;
        ASSERT_EQ(CoIncrementMTAUsage(&cookie), S_OK);
        EXPECT_NE(cookie, nullptr);
        EXPECT_EQ(Probe(), kIn);
        OnFreshThread([] { EXPECT_EQ(Probe(), kIn); });
        EXPECT_EQ(CoDecrementMTAUsage(cookie), S_OK);
        EXPECT_EQ(Probe(), kOut);
    });
}

TEST_F(MtaLifetime, ModuleStartupPatternKeepsTheMtaAfterCoUninitialize) {
    // Initialise, take a usage cookie, uninitialise: the MTA must stay until the cookie is returned.
    CO_MTA_USAGE_COOKIE cookie = nullptr;
    // The cookie lives outside the threads because it is taken on one and returned on another: the
    // usage does not belong to the thread that asked for it, and it survives that thread.
    OnFreshThread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoIncrementMTAUsage(&cookie), S_OK);
        CoUninitialize();
        // After CoUninitialize the thread has no membership of its own left, so it is the cookie's
        // implicit MTA that answers here.
        EXPECT_EQ(Probe(), kIn);
    });
    OnFreshThread([] { EXPECT_EQ(Probe(), kIn); });
    OnFreshThread([&] { EXPECT_EQ(CoDecrementMTAUsage(cookie), S_OK); });
    OnFreshThread([] { EXPECT_EQ(Probe(), kOut); });
}

TEST_F(MtaLifetime, StaThreadCanHoldTheMtaForOthers) {
    // The refused CoInitializeEx adds nothing to balance, so the one CoUninitialize at the end
    // matches the first call. Once the cookie is returned other threads are outside COM again,
    // even though this thread is still in its own apartment.
    OnFreshThread([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CO_MTA_USAGE_COOKIE cookie = nullptr;
        ASSERT_EQ(CoIncrementMTAUsage(&cookie), S_OK);
        // The STA thread stays in its own apartment; a thread without one joins the MTA implicitly.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), RPC_E_CHANGED_MODE);
        OnFreshThread([] { EXPECT_EQ(Probe(), kIn); });
        EXPECT_EQ(CoDecrementMTAUsage(cookie), S_OK);
        OnFreshThread([] { EXPECT_EQ(Probe(), kOut); });
        CoUninitialize();
    });
}

TEST_F(MtaLifetime, AnMtaThreadPutsOtherThreadsInTheImplicitMta) {
    Gate initialised;
    Gate done;
    std::thread member([&] {
        // EXPECT_ and not ASSERT_: leaving the lambda early would skip Open, and the test thread
        // would wait for ever.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        initialised.Open();
        // Keeps the thread in the MTA while another thread probes; if it left at once, that probe
        // could run after the MTA had ended.
        done.Wait();
        CoUninitialize();
    });
    initialised.Wait();
    OnFreshThread([] { EXPECT_EQ(Probe(), kIn); });
    done.Open();
    // The join makes sure CoUninitialize has run before the last probe looks for the MTA's end.
    member.join();
    OnFreshThread([] { EXPECT_EQ(Probe(), kOut); });
}

// ---------------------------------------------------------------------------------------------------
// Class registration and creation, from a thread in the MTA

class ClassTable : public ComCountersAtBaseline {
  protected:
    void SetUp() override {
        ComCountersAtBaseline::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        // Set only once initialisation has passed. TearDown runs even when SetUp stops at a failed
        // ASSERT_, and it must not then leave an apartment that was never entered.
        m_initialised = true;
    }
    void TearDown() override {
        // A non-zero cookie means the class is still registered, so a test that revokes it must
        // also zero the field. Revoking comes before CoUninitialize, because the end of the MTA
        // would drop the class and make the cookie unknown.
        if (m_cookie != 0) {
            EXPECT_EQ(CoRevokeClassObject(m_cookie), S_OK);
        }
        if (m_initialised)
            CoUninitialize();
        // Checked once the apartment has been left, when neither the table nor a creation should
        // still hold the factory.
        EXPECT_EQ(m_factory.Refs(), 1u) << "the class object's references are all given back";
        EXPECT_EQ(TestObject::s_live.load(), 0);
        ComCountersAtBaseline::TearDown();
    }
    // The fixture remembers one cookie, so revoke and zero it before registering again. A failed
    // ASSERT_ in here returns from this helper and not from the test.
    void Register(DWORD context = CLSCTX_INPROC_SERVER) {
        ASSERT_EQ(CoRegisterClassObject(kTestClsid, &m_factory, context, REGCLS_MULTIPLEUSE, &m_cookie),
                  S_OK);
        EXPECT_NE(m_cookie, 0u);
    }
    // Passing outer asks for aggregation, which the factory refuses. On S_OK the caller must
    // release the object.
    HRESULT Create(REFIID riid, void** object, IUnknown* outer = nullptr) {
        return CoCreateInstance(kTestClsid, outer, CLSCTX_ALL, riid, object);
    }

    TestFactory m_factory;
    DWORD m_cookie = 0;
    bool m_initialised = false;
};

TEST_F(ClassTable, RegistrationHoldsOneReferenceUntilRevoked) {
    Register();
    EXPECT_EQ(m_factory.Refs(), 2u);
    EXPECT_EQ(CoRevokeClassObject(m_cookie), S_OK);
    // Tells TearDown that nothing is left to revoke; a second revoke of the same cookie would
    // answer E_INVALIDARG.
    m_cookie = 0;
    EXPECT_EQ(m_factory.Refs(), 1u);
}

TEST_F(ClassTable, CreateInstanceAsksTheRegisteredFactory) {
    Register();
    IUnknown* object = nullptr;
    ASSERT_EQ(Create(IID_IUnknown, reinterpret_cast<void**>(&object)), S_OK);
    ASSERT_NE(object, nullptr);
    EXPECT_EQ(TestObject::s_live.load(), 1);
    // One reference is the fixture's and one the registration's, so whatever the creation took on
    // the factory for its own use is already back.
    EXPECT_EQ(m_factory.Refs(), 2u) << "the factory is let go once the object is made";
    // Drops the one reference the caller was given, which deletes the object and brings s_live
    // back to the 0 that TearDown expects.
    object->Release();
}

TEST_F(ClassTable, CreationFailuresLeaveTheOutPointerNull) {
    struct Case {
        const char* name;
        bool registered;
        const IID* iid;
        bool aggregate;
        HRESULT expected;
    };
    // A real object to pass as the outer unknown. It counts in s_live like any other, so it has to
    // be released at the end.
    TestObject* outer = new TestObject;
    const Case cases[] = {
        {"not registered", false, &IID_IUnknown, false, REGDB_E_CLASSNOTREG},
        {"interface not offered", true, &kOtherIid, false, E_NOINTERFACE},
        {"aggregation refused by the factory", true, &IID_IUnknown, true, CLASS_E_NOAGGREGATION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The order of the table matters: once registered, the class stays so for the cases that
        // follow, and the unregistered case must therefore come first. The third case finds the
        // cookie set and does not register twice.
        if (c.registered && m_cookie == 0)
            Register();
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(Create(*c.iid, &object, c.aggregate ? outer : nullptr), c.expected);
        EXPECT_EQ(object, nullptr);
    }
    outer->Release();
}

TEST_F(ClassTable, NullOutPointerIsRefused) {
    Register();
    // The class is registered, so a missing class cannot be the reason for the refusal. The two
    // calls report the same mistake with different codes, and callers that compare codes depend on
    // that.
    EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
    EXPECT_EQ(CoGetClassObject(kTestClsid, CLSCTX_ALL, nullptr, IID_IClassFactory, nullptr), E_INVALIDARG);
}

TEST_F(ClassTable, GetClassObjectHandsOutAReference) {
    Register();
    IClassFactory* factory = nullptr;
    ASSERT_EQ(CoGetClassObject(kTestClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory,
                               reinterpret_cast<void**>(&factory)),
              S_OK);
    EXPECT_EQ(factory, static_cast<IClassFactory*>(&m_factory));
    // The three are the fixture's own reference, the registration's and the caller's; the Release
    // below gives back the last.
    EXPECT_EQ(m_factory.Refs(), 3u);
    factory->Release();
    void* other = nullptr;
    EXPECT_EQ(CoGetClassObject(kUnregisteredClsid, CLSCTX_INPROC_SERVER, nullptr, IID_IClassFactory, &other),
              REGDB_E_CLASSNOTREG);
}

TEST_F(ClassTable, RevokedClassIsGoneAndItsCookieUnknown) {
    Register();
    // Copied because m_cookie is zeroed after the revoke, while the old number is still needed to
    // show that it is no longer accepted.
    const DWORD cookie = m_cookie;
    ASSERT_EQ(CoRevokeClassObject(cookie), S_OK);
    m_cookie = 0;
    void* object = nullptr;
    EXPECT_EQ(Create(IID_IUnknown, &object), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(CoRevokeClassObject(cookie), E_INVALIDARG);
    EXPECT_EQ(CoRevokeClassObject(0xBADC0DEu), E_INVALIDARG);
}

TEST_F(ClassTable, OtherThreadsOfTheMtaFindTheClass) {
    Register();
    OnFreshThread([] {
        // Explicitly in the MTA, then implicitly.
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        // EXPECT_ lets the thread go on after a failed creation, so that CoUninitialize still
        // runs; the pointer may then be null.
        if (object != nullptr)
            object->Release();
        CoUninitialize();
    });
    // This thread never initialises. It finds the class through the implicit MTA, which exists
    // because the test thread joined it in SetUp and stays in it until TearDown.
    OnFreshThread([] {
        IUnknown* object = nullptr;
        EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_IUnknown,
                                   reinterpret_cast<void**>(&object)),
                  S_OK);
        if (object != nullptr)
            object->Release();
    });
}

TEST(ComOutsideApartments, RegistrationAndCreationNeedAnApartment) {
    OnFreshThread([] {
        TestFactory factory;
        DWORD cookie = 0;
        EXPECT_EQ(
            CoRegisterClassObject(kTestClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            CO_E_NOTINITIALIZED);
        // A refused registration must not keep a reference, as there is no cookie with which to
        // give it back.
        EXPECT_EQ(factory.Refs(), 1u);
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
                  CO_E_NOTINITIALIZED);
        EXPECT_EQ(object, nullptr);
    });
}

TEST(ComOutsideApartments, EndOfTheMtaRevokesItsClasses) {
    TestFactory factory;
    OnFreshThread([&] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        DWORD cookie = 0;
        ASSERT_EQ(
            CoRegisterClassObject(kTestClsid, &factory, CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &cookie),
            S_OK);
        EXPECT_EQ(factory.Refs(), 2u);
        // Nothing is revoked by hand. The thread was the MTA's last member, so leaving ends the
        // MTA, and the count falls from 2 to the 1 checked below.
        CoUninitialize();
    });
    EXPECT_EQ(factory.Refs(), 1u);
    OnFreshThread([] {
        // Starts another MTA, because without an apartment the answer would be CO_E_NOTINITIALIZED
        // and would say nothing about the class.
        CO_MTA_USAGE_COOKIE cookie = nullptr;
        ASSERT_EQ(CoIncrementMTAUsage(&cookie), S_OK);
        void* object = nullptr;
        EXPECT_EQ(CoCreateInstance(kTestClsid, nullptr, CLSCTX_ALL, IID_IUnknown, &object),
                  REGDB_E_CLASSNOTREG);
        EXPECT_EQ(CoDecrementMTAUsage(cookie), S_OK);
    });
}

// ---------------------------------------------------------------------------------------------------
// GUID text

struct GuidText {
    GUID guid;
    const wchar_t* text;
};

// Other tests pick entries by position: [2] as an ordinary GUID and [3] as one with all bits set,
// so add new entries at the end. The last entry's digits rise in order, which makes swapped bytes
// or groups visible.
const GuidText kGuidTexts[] = {
    {{0, 0, 0, {0, 0, 0, 0, 0, 0, 0, 0}}, L"{00000000-0000-0000-0000-000000000000}"},
    {{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}}, L"{00000000-0000-0000-C000-000000000046}"},
    {{0xDCBBBAB6, 0x201B, 0x4BBB, {0xAA, 0xEE, 0x33, 0x8E, 0x36, 0x8A, 0xF6, 0xFA}},
     L"{DCBBBAB6-201B-4BBB-AAEE-338E368AF6FA}"},
    {{0xFFFFFFFF, 0xFFFF, 0xFFFF, {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}},
     L"{FFFFFFFF-FFFF-FFFF-FFFF-FFFFFFFFFFFF}"},
    {{0x01234567, 0x89AB, 0xCDEF, {0x01, 0x23, 0x45, 0x67, 0x89, 0xAB, 0xCD, 0xEF}},
     L"{01234567-89AB-CDEF-0123-456789ABCDEF}"},
};

// Changes just the hex letters, for example C to c by its distance of 2 from A; braces, dashes and
// digits stay as they are.
std::wstring Lower(const wchar_t* text) {
    std::wstring lower(text);
    for (wchar_t& c : lower) {
        if (c >= L'A' && c <= L'F')
            c = static_cast<wchar_t>(c - L'A' + L'a');
    }
    return lower;
}

using GuidStrings = ComCountersAtBaseline;

TEST_F(GuidStrings, RoundTripInBothCases) {
    for (const GuidText& entry : kGuidTexts) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(entry.text)));
        LPOLESTR text = nullptr;
        ASSERT_EQ(StringFromIID(entry.guid, &text), S_OK);
        EXPECT_EQ(std::wstring(text), entry.text);
        // Each call hands over a new task block, so it is freed before the pointer is used again.
        CoTaskMemFree(text);
        text = nullptr;
        ASSERT_EQ(StringFromCLSID(entry.guid, &text), S_OK);
        EXPECT_EQ(std::wstring(text), entry.text);
        CoTaskMemFree(text);

        // The text has 32 digits, 4 dashes and 2 braces, 38 characters in all, and the terminator
        // makes 39. The returned count includes the terminator.
        OLECHAR buffer[39];
        EXPECT_EQ(StringFromGUID2(entry.guid, buffer, 39), 39);
        EXPECT_EQ(std::wstring(buffer), entry.text);

        // Output is upper case, but parsing has to take both cases and give the same GUID.
        for (const std::wstring& form : {std::wstring(entry.text), Lower(entry.text)}) {
            IID iid{};
            EXPECT_EQ(IIDFromString(form.c_str(), &iid), S_OK);
            EXPECT_TRUE(IsEqualGUID(iid, entry.guid));
            CLSID clsid{};
            EXPECT_EQ(CLSIDFromString(form.c_str(), &clsid), S_OK);
            EXPECT_TRUE(IsEqualGUID(clsid, entry.guid));
        }
    }
}

TEST_F(GuidStrings, Guid2NeedsRoomForTheTerminator) {
    OLECHAR buffer[39];
    buffer[0] = L'x';
    // Room for the 38 characters alone is not enough: the answer is 0, not a shortened text.
    EXPECT_EQ(StringFromGUID2(kGuidTexts[2].guid, buffer, 38), 0);
}

TEST_F(GuidStrings, NullTextIsTheNullGuid) {
    // Starts with all bits set, so a null GUID afterwards proves that the call wrote the result
    // and did not just leave it alone.
    IID iid = kGuidTexts[3].guid;
    EXPECT_EQ(IIDFromString(nullptr, &iid), S_OK);
    EXPECT_TRUE(IsEqualGUID(iid, GUID_NULL));
    CLSID clsid = kGuidTexts[3].guid;
    EXPECT_EQ(CLSIDFromString(nullptr, &clsid), S_OK);
    EXPECT_TRUE(IsEqualGUID(clsid, GUID_NULL));
}

TEST_F(GuidStrings, MalformedTextIsRefused) {
    // IIDFromString tells text of a GUID's length (CO_E_IIDSTRING) from any other (E_INVALIDARG);
    // CLSIDFromString refuses both as a class string.
    constexpr HRESULT kLength = E_INVALIDARG;
    constexpr HRESULT kForm = CO_E_IIDSTRING;
    struct Case {
        const wchar_t* text;
        HRESULT iid;
    };
    // The dividing line is 38 characters. Without the closing brace the text has 37, and with a
    // trailing x it has 39, so both are errors of length. With a G as the last digit it still has
    // 38 and fails on its form.
    const Case cases[] = {
        {L"", kLength},
        {L"{}", kLength},
        {L"DCBBBAB6-201B-4BBB-AAEE-338E368AF6FA", kLength},    // no braces
        {L"{DCBBBAB6-201B-4BBB-AAEE-338E368AF6FA", kLength},   // no closing brace
        {L"{DCBBBAB6-201B-4BBB-AAEE-338E368AF6F}", kLength},   // one digit short
        {L"{DCBBBAB6-201B-4BBB-AAEE-338E368AF6FAA}", kLength}, // one digit long
        {L"{DCBBBAB6-201B-4BBB-AAEE-338E368AF6FA}x", kLength}, // trailing text
        {L"{DCBBBAB6-201B-4BBB-AAEE-338E368AF6FA} ", kLength}, // trailing blank
        {L"{DCBBBAB6-201B-4BBB-AAEE-338E368AF6FG}", kForm},    // bad hex
        {L"{DCBBBAB6-201B-4BBB-AAEE-3 8E368AF6FA}", kForm},    // blank inside
        {L"{DCBBBAB6-201B-4BBB-AAEE0338E368AF6FA}", kForm},    // missing dash
        {L"{DCBBBAB60201B-4BBB-AAEE-338E368AF6FA}", kForm},    // missing dash
        {L"{DCBBBAB6-201B-4BBB-AAEE-338E368AF6FA)", kForm},    // wrong closing bracket
        {L"(DCBBBAB6-201B-4BBB-AAEE-338E368AF6FA)", kForm},    // parentheses
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.text)));
        IID iid{};
        EXPECT_EQ(IIDFromString(c.text, &iid), c.iid);
        CLSID clsid{};
        EXPECT_EQ(CLSIDFromString(c.text, &clsid), CO_E_CLASSSTRING);
    }
}

// ---------------------------------------------------------------------------------------------------
// Task memory

using TaskMemory = ComCountersAtBaseline;

TEST_F(TaskMemory, AllocReallocFree) {
    auto* block = static_cast<unsigned char*>(CoTaskMemAlloc(16));
    ASSERT_NE(block, nullptr);
    // Fills the block with a known pattern, each byte holding its own index, so that lost or
    // shifted bytes show after the move.
    for (int i = 0; i < 16; ++i)
        block[i] = static_cast<unsigned char>(i);
    // The block may move, so the old pointer must not be used or freed after this succeeds; just
    // grown is valid from here on.
    auto* grown = static_cast<unsigned char*>(CoTaskMemRealloc(block, 4096));
    ASSERT_NE(grown, nullptr);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(grown[i], i);
    CoTaskMemFree(grown);

    // With a null block, realloc acts as a plain allocation.
    void* fresh = CoTaskMemRealloc(nullptr, 8);
    ASSERT_NE(fresh, nullptr);
    CoTaskMemFree(fresh);

    // A request for no bytes still gives a real block, which must be freed like any other, so null
    // can be read as failure whatever the size.
    void* empty = CoTaskMemAlloc(0);
    EXPECT_NE(empty, nullptr);
    CoTaskMemFree(empty);
    // Freeing null does nothing, which lets clean-up code skip the test.
    CoTaskMemFree(nullptr);
}

} // namespace
