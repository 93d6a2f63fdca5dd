// Bad input to the simulator's own interfaces and API gets an HRESULT, never a crash.
#include "sim_fixture.h"

#include <functional>

namespace simtest {
namespace {

using BadInput = SimTest;

// Each call is valid except for its null out pointer, so E_POINTER can only be about that pointer.
TEST_F(BadInput, NullOutPointersAreRefused) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    ComRef<IMbnRadio> radio = Radio(modem);
    ComRef<IMbnInterface> mbnInterface;
    ASSERT_EQ(radio->QueryInterface(IID_IMbnInterface, mbnInterface.put_void()), S_OK);
    ComRef<IConnectionPointContainer> container;
    ASSERT_EQ(interfaceManager_->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    BSTR id = SysAllocString(IdOf(modem).c_str());
    // The calls are wrapped in lambdas so that one loop can run them and name the one that fails.
    // They capture by reference, so id and the interface pointers must outlive the loop; that is
    // why id is freed only after it.
    const struct {
        const char* name;
        std::function<HRESULT()> call;
    } cases[] = {
        {"GetInterfaces", [&] { return interfaceManager_->GetInterfaces(nullptr); }},
        {"GetInterface", [&] { return interfaceManager_->GetInterface(id, nullptr); }},
        {"GetDeviceServicesContext", [&] { return servicesManager_->GetDeviceServicesContext(id, nullptr); }},
        {"FindConnectionPoint", [&] { return container->FindConnectionPoint(IID_IMbnRadioEvents, nullptr); }},
        {"QueryInterface", [&] { return service->QueryInterface(IID_IMbnDeviceService, nullptr); }},
        {"get_InterfaceID", [&] { return mbnInterface->get_InterfaceID(nullptr); }},
        {"service get_InterfaceID", [&] { return service->get_InterfaceID(nullptr); }},
        {"get_IsCommandSessionOpen", [&] { return service->get_IsCommandSessionOpen(nullptr); }},
        {"OpenCommandSession", [&] { return service->OpenCommandSession(nullptr); }},
        {"get_HardwareRadioState", [&] { return radio->get_HardwareRadioState(nullptr); }},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.call(), E_POINTER) << c.name;
    }
    SysFreeString(id);

    ComRef<IUnknown> none;
    // The service object does not offer the radio interface. A failed QueryInterface must also
    // leave no pointer behind, or the caller would release something it never got.
    EXPECT_EQ(service->QueryInterface(IID_IMbnRadio, none.put_void()), E_NOINTERFACE);
    EXPECT_FALSE(none);
    // A null id is an invalid argument, unlike a null out pointer, which gives E_POINTER.
    EXPECT_EQ(interfaceManager_->GetInterface(nullptr, mbnInterface.put()), E_INVALIDARG);
    ComRef<IMbnDeviceServicesContext> context;
    EXPECT_EQ(servicesManager_->GetDeviceServicesContext(nullptr, context.put()), E_INVALIDARG);
    ComRef<IUnknown> aggregated;
    // COM lets an aggregating caller ask only for IID_IUnknown, so asking for it here leaves the
    // outer object as the one reason to refuse.
    EXPECT_EQ(CoCreateInstance(CLSID_MbnInterfaceManager, interfaceManager_.get(), CLSCTX_INPROC_SERVER,
                               IID_IUnknown, aggregated.put_void()),
              CLASS_E_NOAGGREGATION);
}

TEST_F(BadInput, TheControlApiRejectsUnknownModemsAndBadArguments) {
    const int modem = AddModem();
    // Only one modem has been added, so this id belongs to none.
    const int unknown = modem + 100;
    EXPECT_EQ(mbnsim_modem_set_temperature(unknown, 1), E_INVALIDARG);
    EXPECT_EQ(mbnsim_modem_remove(unknown), E_INVALIDARG);
    EXPECT_EQ(mbnsim_notify_thermal(unknown), E_INVALIDARG);
    EXPECT_EQ(mbnsim_modem_get_temperature(modem, nullptr), E_POINTER);
    mbnsim_array_shape shape{MBNSIM_ARRAY_VECTOR, VT_UNKNOWN, 0};
    // No data with length 0 is accepted elsewhere, so here the element type is what is refused.
    // The next call has a default shape but claims 4 bytes at a null pointer.
    EXPECT_EQ(mbnsim_notify(modem, 1, nullptr, 0, &shape), E_INVALIDARG);
    EXPECT_EQ(mbnsim_notify(modem, 1, nullptr, 4, nullptr), E_INVALIDARG);
    mbnsim_fault fault = Fault(MBNSIM_OP_COUNT, MBNSIM_FAULT_REFUSE, E_FAIL);
    EXPECT_EQ(mbnsim_fault_arm(modem, &fault), E_INVALIDARG);
    // With the operation made valid, the unknown modem is the only thing wrong with the second
    // attempt.
    fault.op = MBNSIM_OP_QUERY;
    EXPECT_EQ(mbnsim_fault_arm(unknown, &fault), E_INVALIDARG);
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    config.interface_id = L"not-a-guid";
    // Adding reports failure as 0 in place of a modem id, not as an HRESULT.
    EXPECT_EQ(mbnsim_modem_add(&config), 0);
    // A GUID takes 36 characters even without braces, so ten cannot hold the id.
    wchar_t tooSmall[10];
    EXPECT_EQ(mbnsim_modem_interface_id(modem, tooSmall, 10), E_INVALIDARG);
    // The failed add left no modem behind, and the failed removal took none away.
    EXPECT_EQ(mbnsim_modem_count(), 1);
}

} // namespace
} // namespace simtest
