// Connection points: Advise holds its own reference, Unadvise drops it, and after Unadvise no
// callback to that sink runs or starts.
#include "sim_fixture.h"

#ifdef _WIN32
#include <olectl.h> // CONNECT_E_*
#endif

#include <atomic>
#include <thread>

namespace simtest {
namespace {

using Connection = SimTest;

// Uses a second sink next to the fixture's own, so that the count of foreign references reflects
// this one connection: 1 after Advise and 0 after Unadvise. Repeating Unadvise with the spent
// cookie must fail.
TEST_F(Connection, AdviseHoldsAReferenceUntilUnadvise) {
    TestSink second;
    DWORD cookie = 0;
    ASSERT_EQ(servicesPoint_->Advise(second.Unknown(), &cookie), S_OK);
    EXPECT_NE(cookie, servicesCookie_);
    EXPECT_EQ(second.ForeignRefs(), 1);
    ASSERT_EQ(servicesPoint_->Unadvise(cookie), S_OK);
    EXPECT_EQ(second.ForeignRefs(), 0);
    EXPECT_EQ(servicesPoint_->Unadvise(cookie), E_POINTER);
}

// The fixture's sink stays connected as a control. It must see both notifications while the second
// sink sees one, which shows that the later notification was really sent.
TEST_F(Connection, NoCallbackReachesASinkAfterUnadvise) {
    const int modem = AddModem();
    TestSink second;
    DWORD cookie = 0;
    ASSERT_EQ(servicesPoint_->Advise(second.Unknown(), &cookie), S_OK);
    ASSERT_EQ(mbnsim_notify_thermal(modem), S_OK);
    // The first notification is awaited before Unadvise; otherwise the disconnect could overtake
    // it and the count would be 0.
    ASSERT_TRUE(second.WaitFor(Call::EventNotification, 1));
    ASSERT_EQ(servicesPoint_->Unadvise(cookie), S_OK);
    ASSERT_EQ(mbnsim_notify_thermal(modem), S_OK);
    Idle();
    EXPECT_EQ(second.Of(Call::EventNotification).size(), 1u);
    EXPECT_EQ(sink_.Of(Call::EventNotification).size(), 2u);
}

// Holds a callback inside the sink, starts Unadvise meanwhile, and then checks that Unadvise came
// back only after the callback's hook had run.
TEST_F(Connection, UnadviseWaitsForACallbackRunningOnAnotherThread) {
    const int modem = AddModem();
    TestSink second;
    DWORD cookie = 0;
    ASSERT_EQ(servicesPoint_->Advise(second.Unknown(), &cookie), S_OK);
    std::atomic<bool> callbackDone{false};
    second.OnEach([&](const Record&) { callbackDone = true; });
    second.BlockNext();
    ASSERT_EQ(mbnsim_notify_thermal(modem), S_OK);
    ASSERT_TRUE(second.WaitBlocked());
    std::atomic<bool> doneWhenUnadviseReturned{false};
    // Unadvise needs its own thread: it waits for the held callback, and it is the main thread
    // that releases that callback. The flag is copied right after the return, on the same thread,
    // so a false value would mean Unadvise did not wait.
    std::thread unadvise([&] {
        EXPECT_EQ(servicesPoint_->Unadvise(cookie), S_OK);
        doneWhenUnadviseReturned = callbackDone.load();
    });
    second.Unblock();
    unadvise.join();
    EXPECT_TRUE(doneWhenUnadviseReturned);
    EXPECT_EQ(second.ForeignRefs(), 0);
}

TEST_F(Connection, WrongCookiesPointsAndSinksAreRefused) {
    // A cookie that names no connection of this point: E_POINTER, as documented.
    EXPECT_EQ(radioPoint_->Unadvise(servicesCookie_), E_POINTER);
    EXPECT_EQ(radioPoint_->Unadvise(0xFFFF), E_POINTER);
    DWORD cookie = 1;
    EXPECT_EQ(radioPoint_->Advise(nullptr, &cookie), E_POINTER);
    EXPECT_EQ(radioPoint_->Advise(sink_.Unknown(), nullptr), E_POINTER);

    // An object that is not a sink of the point's interface.
    ComRef<IUnknown> notASink;
    // A live COM object that does not implement the radio events interface, so the failure
    // concerns the interface and not a null pointer.
    ASSERT_EQ(interfaceManager_->QueryInterface(IID_IUnknown, notASink.put_void()), S_OK);
    EXPECT_EQ(radioPoint_->Advise(notASink.get(), &cookie), CONNECT_E_CANNOTCONNECT);

    ComRef<IConnectionPointContainer> container;
    ASSERT_EQ(interfaceManager_->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    ComRef<IConnectionPoint> point;
    // Device-services events belong to another manager's container, so this one has no such point
    // and must leave the result empty.
    EXPECT_EQ(container->FindConnectionPoint(IID_IMbnDeviceServicesEvents, point.put()),
              CONNECT_E_NOCONNECTION);
    EXPECT_FALSE(point);
    IID iid{};
    ASSERT_EQ(radioPoint_->GetConnectionInterface(&iid), S_OK);
    EXPECT_TRUE(IsEqualGUID(iid, IID_IMbnRadioEvents));
}

// Nothing calls Unadvise here. The connection has to end because the manager goes away.
TEST_F(Connection, ReleasingAManagerDropsItsSinks) {
    ComRef<IMbnDeviceServicesManager> manager;
    ASSERT_EQ(CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMbnDeviceServicesManager, manager.put_void()),
              S_OK);
    ComRef<IConnectionPointContainer> container;
    ASSERT_EQ(manager->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    ComRef<IConnectionPoint> point;
    ASSERT_EQ(container->FindConnectionPoint(IID_IMbnDeviceServicesEvents, point.put()), S_OK);
    TestSink second;
    DWORD cookie = 0;
    ASSERT_EQ(point->Advise(second.Unknown(), &cookie), S_OK);
    EXPECT_EQ(second.ForeignRefs(), 1);
    // The point and the container are references into the same manager, so all three are dropped
    // before the sink's count is checked.
    point.reset();
    container.reset();
    manager.reset();
    EXPECT_EQ(second.ForeignRefs(), 0);
}

} // namespace
} // namespace simtest
