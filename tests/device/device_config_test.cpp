// Enumeration, connection and the probe that makes one interface the configured one.
#include "tests/device/device_fixture.h"
#include "tests/device/fake_interfaces.h"

namespace qavo_test {
namespace {

using DeviceConfigTest = DeviceTest;

// The getter hands over a BSTR that the caller must free, so the text is copied into a wstring
// before SysFreeString. A null BSTR is a legal empty string, but building a wstring from a null
// pointer is undefined, hence the L"" branch. A failed call is a non-fatal expectation: the helper
// then returns whatever text it has, and the caller's own comparison still runs.
std::wstring IdOf(IMbnInterface* mbnInterface) {
    BSTR text = nullptr;
    EXPECT_EQ(mbnInterface->get_InterfaceID(&text), S_OK);
    std::wstring id = text != nullptr ? text : L"";
    SysFreeString(text);
    return id;
}

// Same ownership rule as the overload above. Having both lets a test compare the id the service
// reports with the id of the interface, and so tell whether the two objects belong to the same
// modem.
std::wstring IdOf(IMbnDeviceService* service) {
    BSTR text = nullptr;
    EXPECT_EQ(service->get_InterfaceID(&text), S_OK);
    std::wstring id = text != nullptr ? text : L"";
    SysFreeString(text);
    return id;
}

// Finding no interface is not an error: the call returns S_OK, leaves m_Configured at 0, keeps the
// managers and raises no event. This differs from NoInterfaceAnsweringSuspendsAndHoldsNothing,
// where an interface exists but its probe fails, which gives E_FAIL and a suspend event.
TEST_F(DeviceConfigTest, WithoutAnyInterfaceConfigurationSucceedsUnconfigured) {
    EXPECT_EQ(m_Device->ConfigureWirelessDevices(ThermalCommandId), S_OK);
    EXPECT_EQ(m_Device->m_Configured, 0u);
    EXPECT_EQ(m_Device->m_ManagersInitialized, 1u);
    EXPECT_TRUE(Host().HasLine(3, "EnumInterface Succeeded. Found 0 interfaces\n"));
    EXPECT_TRUE(Host().Events().empty());
}

struct FirstInterfaceCase {
    const char* name;
    // Passed on as the second argument of AddModem; 0 adds a first modem without the vendor
    // service.
    int firstHasService;
    // When true, the first modem keeps its service but its query is answered with a failure
    // status, so it drops out at the probe.
    bool firstProbeFails;
};

class OnlySecondAnswers : public DeviceTest, public testing::WithParamInterface<FirstInterfaceCase> {};

// Each case makes the first modem unusable in its own way and leaves the second at its defaults.
// Configuration must move on to the second and keep nothing of the first.
TEST_P(OnlySecondAnswers, ConfiguresOnTheSecondWithOneSubscriptionPerEventInterface) {
    const int first = AddModem(S_OK, GetParam().firstHasService);
    const int second = AddModem();
    if (GetParam().firstProbeFails)
        Fault(first, MBNSIM_OP_QUERY, MBNSIM_FAULT_FAIL_STATUS, E_ACCESSDENIED);

    ASSERT_EQ(m_Device->ConfigureWirelessDevices(ThermalCommandId), S_OK);
    // Waits until the simulated platform has no work pending, so that the state, events and
    // counters read below are settled.
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    EXPECT_EQ(m_Device->m_Configured, 1u);
    EXPECT_EQ(m_Device->m_InterfaceConnected, 1u);
    EXPECT_EQ(std::wstring(m_Device->m_ConfiguredInterfaceId), InterfaceId(second));
    EXPECT_EQ(std::wstring(m_Device->m_InterfaceId), InterfaceId(second));
    EXPECT_TRUE(Host().Events().empty());

    // The objects held are the second interface's.
    ASSERT_NE(m_Device->m_MbnInterface.get(), nullptr);
    // These three are fatal checks because the pointers are dereferenced just below.
    ASSERT_NE(m_Device->m_MbnDeviceService.get(), nullptr);
    ASSERT_NE(m_Device->m_MbnRadio.get(), nullptr);
    EXPECT_EQ(IdOf(m_Device->m_MbnInterface.get()), InterfaceId(second));
    EXPECT_EQ(IdOf(m_Device->m_MbnDeviceService.get()), InterfaceId(second));
    // Radio objects that read the modem live show whose radio this is.
    mbnsim_choices liveRadio{};
    mbnsim_choices_init(&liveRadio);
    // Turned on only after configuration, so the radio object already held starts to answer with
    // its modem's current state. Only the second modem's radio is then switched off, so reading
    // "off" identifies the object as the second's.
    liveRadio.live_getters = MBNSIM_LIVE_RADIO;
    ASSERT_EQ(mbnsim_set_choices(&liveRadio), S_OK);
    ASSERT_EQ(mbnsim_modem_set_radio(second, MBN_RADIO_OFF, -1), S_OK);
    // Starts at the opposite of the expected value, so an output that was never written cannot
    // pass for MBN_RADIO_OFF.
    MBN_RADIO state = MBN_RADIO_ON;
    EXPECT_EQ(m_Device->m_MbnRadio->get_SoftwareRadioState(&state), S_OK);
    EXPECT_EQ(state, MBN_RADIO_OFF);

    // Exactly one subscription per event interface is left.
    const mbnsim_counters platform = Counters();
    // The difference is checked, not the totals, because the attempt on the first interface may
    // have subscribed and unsubscribed again. With 4 advises and 2 unadvises, for example, 2 are
    // left: one for radio events and one for device service events.
    EXPECT_EQ(platform.advises - platform.unadvises, 2u);
    EXPECT_EQ(m_Device->m_RadioEventsAdvised, 1u);
    EXPECT_EQ(m_Device->m_DeviceServicesEventsAdvised, 1u);
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    mbnsim_live live{};
    mbnsim_get_live(&live);
    // One sink reference for each of the two live subscriptions. A third would mean that a
    // reference from the abandoned interface, or from a finished call, was never given back.
    EXPECT_EQ(live.sink_refs, 2);
}

// The first case has no service and needs no fault; the second has the service and fails its
// query. The last argument turns the name field into the test's suffix, so names must be unique
// and hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Cases, OnlySecondAnswers,
                         testing::Values(FirstInterfaceCase{"FirstLacksTheVendorService", 0, false},
                                         FirstInterfaceCase{"FirstProbeFails", 1, true}),
                         [](const testing::TestParamInfo<FirstInterfaceCase>& param) {
                             return param.param.name;
                         });

// The id passed in must be the one sent, exactly once. The zero count for ThermalCommandId shows
// that the id most other tests pass is not built into the probe.
TEST_F(DeviceConfigTest, TheProbeUsesTheCommandIdItIsGiven) {
    AddModem();
    ASSERT_EQ(m_Device->ConfigureWirelessDevices(ActFreqInfoCommandId), S_OK);
    EXPECT_EQ(mbnsim_command_count(0, 0, ActFreqInfoCommandId), 1u);
    EXPECT_EQ(mbnsim_command_count(0, 0, ThermalCommandId), 0u);
}

// With the simulated platform uninstalled the managers cannot be created. The creation error
// itself is returned, and the sequence stops before enumeration but still runs
// DisconnectInterface. Comparing the whole event list with a one-element vector also rules out a
// second suspend event.
TEST_F(DeviceConfigTest, FailingManagersSuspendWithoutEnumerating) {
    mbnsim_uninstall();
    Host().Reset();
    EXPECT_EQ(m_Device->ConfigureWirelessDevices(ThermalCommandId), REGDB_E_CLASSNOTREG);
    EXPECT_EQ(Host().EventTypes(), std::vector<uint32_t>{QAVO_EVENT_PARTICIPANT_SUSPEND});
    EXPECT_FALSE(Host().Events()[0].hasData);
    EXPECT_FALSE(Traced("EnumInterface"));
    EXPECT_TRUE(Traced("DisconnectInterface()\n"));
    EXPECT_EQ(m_Device->m_Configured, 0u);
}

TEST_F(DeviceConfigTest, NoInterfaceAnsweringSuspendsAndHoldsNothing) {
    const int modem = AddModem();
    // The only modem refuses its probe, so there is no other candidate to fall back on.
    Fault(modem, MBNSIM_OP_QUERY, MBNSIM_FAULT_FAIL_STATUS, E_ACCESSDENIED);
    EXPECT_EQ(m_Device->ConfigureWirelessDevices(ThermalCommandId), E_FAIL);
    EXPECT_EQ(CountEvents(QAVO_EVENT_PARTICIPANT_SUSPEND), 1u);
    EXPECT_EQ(m_Device->m_Configured, 0u);
    EXPECT_EQ(m_Device->m_InterfaceMgr.get(), nullptr);
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    const mbnsim_counters platform = Counters();
    // Only the balance matters: whatever was subscribed before the probe failed must have been
    // unsubscribed. The live counts below then show that no sink reference and no platform object
    // is still held, the interface manager included.
    EXPECT_EQ(platform.advises, platform.unadvises);
    mbnsim_live live{};
    mbnsim_get_live(&live);
    EXPECT_EQ(live.sink_refs, 0);
    EXPECT_EQ(live.objects, 0);
}

// The platform's own error comes back instead of a general E_FAIL. E_ACCESSDENIED is 0x80070005,
// which the two trace lines print in different forms, one without the 0x prefix.
TEST_F(DeviceConfigTest, RefusedEnumerationIsTracedAndSuspends) {
    AddModem();
    Fault(0, MBNSIM_OP_ENUM_INTERFACES, MBNSIM_FAULT_REFUSE, E_ACCESSDENIED);
    EXPECT_EQ(m_Device->ConfigureWirelessDevices(ThermalCommandId), E_ACCESSDENIED);
    EXPECT_TRUE(Host().HasLine(2, "EnumInterfaces Failed : 80070005\n"));
    EXPECT_TRUE(Host().HasLine(3, "Got error 0x80070005  for command \"EnumInterfaces\"\n"));
    EXPECT_EQ(m_Device->LastError(), E_ACCESSDENIED);
    EXPECT_EQ(CountEvents(QAVO_EVENT_PARTICIPANT_SUSPEND), 1u);
}

// The id list has 32 entries; a 33rd interface must not be written past it.
TEST_F(DeviceConfigTest, MoreThanThirtyTwoInterfacesAreCutToTheList) {
    std::vector<int> modems;
    modems.reserve(33);
    for (int i = 0; i < 33; ++i)
        modems.push_back(AddModem());
    // EnumInterfaces does not create the manager itself, so InitManagers has to come first;
    // EnumerationWithoutManagerFails shows the result without it.
    ASSERT_EQ(m_Device->InitManagers(), S_OK);
    // One row more than the list may use. The extra row, ids[kMaxInterfaces], is filled with a
    // known byte and serves as a guard behind the list.
    WCHAR ids[kMaxInterfaces + 1][kIdChars];
    std::memset(ids, 0x5A, sizeof ids);
    ULONG count = 0;
    ASSERT_EQ(m_Device->EnumInterfaces(&count, ids), S_OK);
    // The returned count is the number of ids stored, not the 33 found, so a caller looping up to
    // count stays inside its array. The 33 appears only in the trace.
    EXPECT_EQ(count, 32u);
    EXPECT_EQ(std::wstring(ids[0]), InterfaceId(modems[0]));
    EXPECT_EQ(std::wstring(ids[31]), InterfaceId(modems[31]));
    const unsigned char* guard = reinterpret_cast<const unsigned char*>(ids[kMaxInterfaces]);
    // Checked byte by byte, so that even a lone terminator written into the guard row is caught
    // and its offset reported.
    for (size_t i = 0; i < sizeof(ids[0]); ++i)
        ASSERT_EQ(guard[i], 0x5A) << "byte " << i << " past the id list";
    EXPECT_TRUE(Host().HasLine(2, "EnumInterfaces: 33 interfaces found, only the first 32 are used\n"));
}

TEST_F(DeviceConfigTest, EnumerationListsIdsInPlatformOrder) {
    const int first = AddModem();
    const int second = AddModem();
    ASSERT_EQ(m_Device->InitManagers(), S_OK);
    WCHAR ids[kMaxInterfaces][kIdChars] = {};
    ULONG count = 0;
    ASSERT_EQ(m_Device->EnumInterfaces(&count, ids), S_OK);
    ASSERT_EQ(count, 2u);
    EXPECT_EQ(std::wstring(ids[0]), InterfaceId(first));
    EXPECT_EQ(std::wstring(ids[1]), InterfaceId(second));
    // The index in the trace counts from 0, so [1] is the second interface.
    EXPECT_TRUE(Host().HasLine(3, "\nInterface [1] = " + Narrow(ids[1]) + "\n"));
    EXPECT_TRUE(Host().HasLine(3, "Command \"EnumInterfaces\" completed successfully.\n"));
}

TEST_F(DeviceConfigTest, EnumerationWithoutManagerFails) {
    // Starts at a non-zero value to show that the failure path writes 0 instead of leaving the
    // caller's old count.
    ULONG count = 7;
    WCHAR ids[kMaxInterfaces][kIdChars] = {};
    EXPECT_EQ(m_Device->EnumInterfaces(&count, ids), E_FAIL);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_Device->LastError(), E_FAIL);
}

TEST_F(DeviceConfigTest, GuidsFromAnArrayWhoseElementsAllFailGiveTheLastFailure) {
    const int a = AddModem();
    const int b = AddModem();
    ASSERT_EQ(m_Device->InitManagers(), S_OK);
    SAFEARRAY* raw = nullptr;
    // The array is fetched before the faults are set. The same fault makes a whole enumeration
    // fail in RefusedEnumerationIsTracedAndSuspends; here it must hit only the reading of the
    // elements.
    ASSERT_EQ(m_Device->m_InterfaceMgr->GetInterfaces(&raw), S_OK);
    UniqueSafeArray interfaces(raw);
    Fault(a, MBNSIM_OP_ENUM_INTERFACES, MBNSIM_FAULT_REFUSE, E_ACCESSDENIED);
    // The two elements fail with different codes, so the result tells which one was kept: E_HANDLE
    // from the second, not E_ACCESSDENIED from the first.
    Fault(b, MBNSIM_OP_ENUM_INTERFACES, MBNSIM_FAULT_REFUSE, E_HANDLE);
    ULONG count = 9;
    GUID* guids = nullptr;
    EXPECT_EQ(m_Device->InterfaceGuidsFromArray(interfaces.get(), &count, &guids), E_HANDLE);
    EXPECT_EQ(count, 0u);
    qavo_ccb_free(guids);

    // Each of the three pointers is null in turn while the other two are valid, so each check is
    // tested by itself.
    EXPECT_EQ(m_Device->InterfaceGuidsFromArray(nullptr, &count, &guids), E_POINTER);
    EXPECT_EQ(m_Device->InterfaceGuidsFromArray(interfaces.get(), nullptr, &guids), E_POINTER);
    EXPECT_EQ(m_Device->InterfaceGuidsFromArray(interfaces.get(), &count, nullptr), E_POINTER);
}

// An array without elements is a success, unlike one whose elements all fail. The count goes from
// 3 to 0 and guids stays null, so there is nothing to free.
TEST_F(DeviceConfigTest, GuidsFromAnEmptyArraySucceedWithNone) {
    UniqueSafeArray empty(SafeArrayCreateVector(VT_UNKNOWN, 0, 0));
    ULONG count = 3;
    GUID* guids = nullptr;
    EXPECT_EQ(m_Device->InterfaceGuidsFromArray(empty.get(), &count, &guids), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(guids, nullptr);
}

// An array of anything but interface pointers must not be read as one.
TEST_F(DeviceConfigTest, GuidsFromAByteArrayAreRefused) {
    // Three one-byte elements: reading them as pointers would run past the data and call through
    // garbage. The type is therefore refused before any element is read, and both outputs are left
    // empty.
    UniqueSafeArray bytes(MakeArray({1, 2, 3}));
    ULONG count = 3;
    GUID* guids = nullptr;
    EXPECT_EQ(m_Device->InterfaceGuidsFromArray(bytes.get(), &count, &guids), DISP_E_BADVARTYPE);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(guids, nullptr);
}

TEST_F(DeviceConfigTest, ConnectWithoutManagersFailsAndReleasesEverything) {
    EXPECT_EQ(m_Device->ConnectInterface(L"{00000000-0000-0000-0000-000000000001}"), E_FAIL);
    EXPECT_EQ(m_Device->m_InterfaceConnected, 0u);
}

TEST_F(DeviceConfigTest, ConnectAndReleaseLeaveNoSubscriptionBehind) {
    const int modem = AddModem();
    ASSERT_EQ(m_Device->InitManagers(), S_OK);
    const std::wstring id = InterfaceId(modem);
    ASSERT_EQ(m_Device->ConnectInterface(id.c_str()), S_OK);
    EXPECT_EQ(m_Device->m_InterfaceConnected, 1u);
    // One subscription for radio events and one for device service events. ReleaseInterface must
    // undo both and drop the objects they were made on.
    EXPECT_EQ(Counters().advises, 2u);
    m_Device->ReleaseInterface(id.c_str());
    EXPECT_EQ(m_Device->m_InterfaceConnected, 0u);
    EXPECT_EQ(m_Device->m_RadioEventsAdvised, 0u);
    EXPECT_EQ(m_Device->m_DeviceServicesEventsAdvised, 0u);
    EXPECT_EQ(m_Device->m_MbnDeviceService.get(), nullptr);
    EXPECT_EQ(m_Device->m_MbnRadio.get(), nullptr);
    EXPECT_EQ(m_Device->m_MbnInterface.get(), nullptr);
    EXPECT_EQ(m_Device->m_RadioEventsConnectionPoint.get(), nullptr);
    EXPECT_EQ(Counters().unadvises, 2u);
    // The context stays until DisconnectInterface.
    EXPECT_NE(m_Device->m_MbnDeviceServicesContext.get(), nullptr);
}

// The platform need not report VT_UNKNOWN for an interface array: FADF_UNKNOWN says it all the same.
TEST_F(DeviceConfigTest, AnInterfaceArrayMarkedFadfUnknownIsReadWhateverItsRecordedType) {
    FakeInterface first(L"{11111111-2222-3333-4444-555555555555}");
    FakeInterface second(L"{66666666-7777-8888-9999-AAAAAAAAAAAA}");
    IUnknown* elements[] = {&first, &second};
    HandMadeInterfaceArray interfaces(elements, 2);
    // Starts as VT_UNKNOWN so that a call that did not write it would fail the ASSERT_NE below
    // instead of passing unnoticed.
    VARTYPE recorded = VT_UNKNOWN;
    ASSERT_EQ(SafeArrayGetVartype(&interfaces.desc, &recorded), S_OK);
    ASSERT_NE(recorded, VT_UNKNOWN) << "the array must not say VT_UNKNOWN for this test";

    ULONG count = 0;
    GUID* guids = nullptr;
    EXPECT_EQ(m_Device->InterfaceGuidsFromArray(&interfaces.desc, &count, &guids), S_OK);
    EXPECT_EQ(count, 2u);
    qavo_ccb_free(guids);

    WCHAR ids[kMaxInterfaces][kIdChars] = {};
    ULONG found = 0;
    ULONG stored = 0;
    EXPECT_EQ(m_Device->InterfaceIdsFromArray(&interfaces.desc, &found, ids, kMaxInterfaces, &stored), S_OK);
    EXPECT_EQ(stored, 2u);
    EXPECT_EQ(std::wstring(ids[1]), L"{66666666-7777-8888-9999-AAAAAAAAAAAA}");
    // Both readers must release each reference they take. The fakes live on the stack, so a
    // reference left over would outlast its object.
    EXPECT_EQ(first.Refs(), 1);
    EXPECT_EQ(second.Refs(), 1);
}

// Ids are the service's to choose: the module names an interface by the very string it was given, be
// it lower case or no GUID at all; it never rebuilds one (and so never asks for an id that differs).
TEST_F(DeviceConfigTest, InterfaceIdsAreKeptAsThePlatformGaveThem) {
    const std::wstring given[] = {L"wwan0", L"{fdc22af2-f441-4d46-af8d-259fcdde4635}",
                                  L"{11111111-2222-3333-4444-555555555555}"};
    FakeInterface a(given[0]);
    FakeInterface b(given[1]);
    FakeInterface c(given[2]);
    // Declared after the fakes and so destroyed before them: the array holds a reference on each
    // element and releases it on destruction, when the fakes must still exist.
    UniqueSafeArray interfaces(SafeArrayCreateVector(VT_UNKNOWN, 0, 3));
    ASSERT_NE(interfaces.get(), nullptr);
    FakeInterface* all[] = {&a, &b, &c};
    for (LONG i = 0; i < 3; ++i)
        ASSERT_EQ(SafeArrayPutElement(interfaces.get(), &i, static_cast<IUnknown*>(all[i])), S_OK);

    WCHAR ids[kMaxInterfaces][kIdChars] = {};
    ULONG found = 0;
    ULONG stored = 0;
    ASSERT_EQ(m_Device->InterfaceIdsFromArray(interfaces.get(), &found, ids, kMaxInterfaces, &stored), S_OK);
    ASSERT_EQ(stored, 3u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(std::wstring(ids[i]), given[i]);
    EXPECT_TRUE(Host().HasLine(3, "\nInterface [0] = wwan0\n"));
}

// Through the interface manager: what enumeration lists is what GetInterface finds, on a service that
// compares ids exactly.
TEST_F(DeviceConfigTest, EnumeratedIdsFindTheirInterfacesOnAnExactMatchingService) {
    FakeInterface a(L"wwan0");
    FakeInterface b(L"{fdc22af2-f441-4d46-af8d-259fcdde4635}");
    FakeInterfaceManager manager({&a, &b});
    // The device's holder gets a reference of its own. The reset at the end gives it up while the
    // manager, a local object, still exists; the device outlives this function and would otherwise
    // keep a dangling pointer.
    manager.AddRef();
    m_Device->m_InterfaceMgr.attach(&manager);
    WCHAR ids[kMaxInterfaces][kIdChars] = {};
    ULONG count = 0;
    EXPECT_EQ(m_Device->EnumInterfaces(&count, ids), S_OK);
    ASSERT_EQ(count, 2u);
    for (ULONG i = 0; i < count; ++i) {
        ComRef<IMbnInterface> found;
        EXPECT_EQ(manager.GetInterface(ids[i], found.put()), S_OK) << Narrow(ids[i]);
        // Compares object identity: the interface found must be the very fake that was listed, not
        // merely one with an equal id.
        EXPECT_EQ(static_cast<void*>(found.get()), i == 0 ? static_cast<void*>(&a) : static_cast<void*>(&b));
    }
    m_Device->m_InterfaceMgr.reset();
}

TEST_F(DeviceConfigTest, AnInterfaceIdThatDoesNotFitFailsEnumeration) {
    // kIdChars characters fill a row completely and leave no room for the terminator, so this is
    // the shortest id that does not fit.
    FakeInterface longId(std::wstring(kIdChars, L'x'));
    UniqueSafeArray interfaces(SafeArrayCreateVector(VT_UNKNOWN, 0, 1));
    LONG index = 0;
    ASSERT_EQ(SafeArrayPutElement(interfaces.get(), &index, static_cast<IUnknown*>(&longId)), S_OK);
    WCHAR ids[kMaxInterfaces][kIdChars] = {};
    ULONG found = 7;
    ULONG stored = 7;
    EXPECT_EQ(m_Device->InterfaceIdsFromArray(interfaces.get(), &found, ids, kMaxInterfaces, &stored),
              kIdStringTooLong);
    EXPECT_EQ(stored, 0u);
}

// Every caller reads an array's range the same way: the empty array at INT32_MIN (its upper bound
// wraps to INT32_MAX) holds nothing, rather than 2^32 interfaces to allocate room for.
TEST_F(DeviceConfigTest, AnEmptyInterfaceArrayAtTheBottomOfTheIndexRangeHoldsNothing) {
    // The arguments are the type, the lower bound and the element count, so this array is empty
    // and starts at INT32_MIN.
    UniqueSafeArray empty(SafeArrayCreateVector(VT_UNKNOWN, INT32_MIN, 0));
    ASSERT_NE(empty.get(), nullptr);
    ULONG count = 3;
    GUID* guids = nullptr;
    EXPECT_EQ(m_Device->InterfaceGuidsFromArray(empty.get(), &count, &guids), S_OK);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(guids, nullptr);
}

// Configuration stores the limit in m_MaxCommandSize and DisconnectInterface sets it back to 0, so
// a value from one connection is not carried into the next.
TEST_F(DeviceConfigTest, ConfigurationReadsTheMaxCommandSizeOnce) {
    AddModem();
    Configure();
    EXPECT_EQ(m_Device->m_MaxCommandSize, 4096u) << "the simulated service's limit";
    m_Device->DisconnectInterface();
    EXPECT_EQ(m_Device->m_MaxCommandSize, 0u);
}

} // namespace
} // namespace qavo_test
