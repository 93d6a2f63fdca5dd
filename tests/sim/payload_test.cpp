// What the vendor service answers, and how the managers expose interfaces and services.
#include "sim_fixture.h"

namespace simtest {
namespace {

using Payload = SimTest;

// Checks the simulator's ordinary behaviour with no fault armed: the bytes of query answers and
// set echoes, the errors for unsuitable commands and arguments, and the listing and lookup of
// interfaces and services. Commands mostly run through a service with an open session, and their
// completions are compared byte by byte with little-endian expectations. Sets are also checked in
// the modem's remembered thresholds. Service objects keep the session state from the moment they
// were obtained, so the current state is read from a fresh one.
TEST_F(Payload, TemperatureQueryAnswersTenthsAsLittleEndianU32) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    const struct {
        // 456 is 0x01C8, sent as C8 01 00 00. Negative values travel in two's complement: -50 is
        // 0xFFFFFFCE, sent as CE FF FF FF.
        int32_t tenths;
        std::vector<uint8_t> bytes;
    } cases[] = {{456, {0xC8, 0x01, 0x00, 0x00}}, {-50, {0xCE, 0xFF, 0xFF, 0xFF}}, {0, {0, 0, 0, 0}}};
    for (const auto& c : cases) {
        ASSERT_EQ(mbnsim_modem_set_temperature(modem, c.tenths), S_OK);
        const Record r = Query(service.get(), MBNSIM_THERMAL_ID, Le32(0));
        EXPECT_EQ(r.status, S_OK);
        EXPECT_EQ(r.id, MBNSIM_THERMAL_ID);
        EXPECT_EQ(r.array.vartype, VT_UI1);
        EXPECT_EQ(r.array.lbound, 0);
        EXPECT_EQ(r.array.bytes, c.bytes) << c.tenths;
    }
}

TEST_F(Payload, ActQueryAnswersTheCurrentFrequencyInfo) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());

    Record r = Query(service.get(), MBNSIM_ACT_FREQ_INFO_ID, Le32(0));
    ASSERT_EQ(r.array.bytes.size(), MBNSIM_ACT_FREQ_INFO_SIZE);
    // A modem that was given no channels still reports an element count of 1.
    EXPECT_EQ(std::vector<uint8_t>(r.array.bytes.begin(), r.array.bytes.begin() + 4), Le32(1));

    const mbnsim_rf_channel channels[3] = {
        {0x1122334455667788ull, 0xAABBCCDDu, 7u, 8u, 2u}, {1u, 2u, 3u, 4u, 2u}, {0u, 0u, 0u, 0u, 3u}};
    // The count is 2 but three channels are passed. The count does not trim the answer: the third
    // record is still written, as its status at offset 80 shows.
    ASSERT_EQ(mbnsim_modem_set_act_channels(modem, 2, channels), S_OK);
    r = Query(service.get(), MBNSIM_ACT_FREQ_INFO_ID, Le32(0));
    // A reference into r, so its contents change when r is assigned again below.
    const std::vector<uint8_t>& b = r.array.bytes;
    // Records start at offset 12 and take 24 bytes (one 8-byte and four 4-byte fields), so three
    // of them end at 12 + 3 * 24 = 84.
    ASSERT_EQ(b.size(), 84u);
    EXPECT_EQ(b[0], 2u);     // ElementCount
    EXPECT_EQ(b[12], 0x88u); // record 0 CenterFrequency, low byte
    EXPECT_EQ(b[19], 0x11u); // ... high byte
    EXPECT_EQ(std::vector<uint8_t>(b.begin() + 20, b.begin() + 24), Le32(0xAABBCCDDu));
    // The status is the last field, 20 bytes into its record: 12 + 20 = 32 here, and 12 + 2 * 24 +
    // 20 = 80 for record 2.
    EXPECT_EQ(b[32], 2u); // record 0 ConnectionStatus
    EXPECT_EQ(b[36], 1u); // record 1 CenterFrequency
    EXPECT_EQ(b[80], 3u); // record 2 ConnectionStatus

    // Any payload, any length.
    const uint8_t shortInfo[5] = {9, 8, 7, 6, 5};
    // Raw bytes replace the channel answer as they are, with no padding to the usual size.
    ASSERT_EQ(mbnsim_modem_set_act_info(modem, shortInfo, 5), S_OK);
    r = Query(service.get(), MBNSIM_ACT_FREQ_INFO_ID, Le32(0));
    EXPECT_EQ(r.array.bytes, std::vector<uint8_t>(shortInfo, shortInfo + 5));
}

TEST_F(Payload, ThresholdSetIsRememberedAndEchoed) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    const std::vector<uint8_t> payload = ThresholdPayload(450, -1, 25);
    const Record r = Set(service.get(), MBNSIM_THERMAL_ID, payload);
    EXPECT_EQ(r.status, S_OK);
    EXPECT_EQ(r.array.bytes, payload);
    mbnsim_thresholds thresholds{};
    ASSERT_EQ(mbnsim_modem_get_thresholds(modem, &thresholds), S_OK);
    EXPECT_EQ(thresholds.threshold[0], 450);
    // The value is kept as signed, so -1 is not turned into a large positive threshold.
    EXPECT_EQ(thresholds.threshold[1], -1);
    EXPECT_EQ(thresholds.hysteresis[0], 25u);
    // The single hysteresis argument of the payload applies to both thresholds.
    EXPECT_EQ(thresholds.hysteresis[1], 25u);
    EXPECT_EQ(thresholds.sets, 1u);
    EXPECT_EQ(std::vector<uint8_t>(thresholds.last_payload, thresholds.last_payload + 56), payload);
    EXPECT_EQ(mbnsim_command_count(modem, 1, MBNSIM_THERMAL_ID), 1u);
    // Modem 0 asks for the count without naming a modem; with one modem present both counts agree.
    EXPECT_EQ(mbnsim_command_count(0, 1, MBNSIM_THERMAL_ID), 1u);
}

// Failures come in two ways. A missing session, a bad array or a null request pointer is refused
// by the call itself, while an unknown command or a wrong payload length is accepted and fails in
// the completion.
TEST_F(Payload, CommandsTheServiceDoesNotTakeFailOrAreRefused) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    ULONG request = 0;
    // No session yet: refused.
    EXPECT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request),
              MBNSIM_E_NO_SESSION);
    OpenSession(service.get());

    Record r = Query(service.get(), 0x1234, Le32(0));
    EXPECT_EQ(r.status, MBNSIM_E_NOT_SUPPORTED);
    EXPECT_FALSE(r.array.present);
    r = Set(service.get(), MBNSIM_ACT_FREQ_INFO_ID, Le32(0));
    EXPECT_EQ(r.status, MBNSIM_E_NOT_SUPPORTED);
    std::vector<uint8_t> shortPayload = ThresholdPayload(1, 2);
    // One byte short of the expected 56 is enough for the set to fail.
    shortPayload.pop_back();
    r = Set(service.get(), MBNSIM_THERMAL_ID, shortPayload);
    EXPECT_EQ(r.status, E_INVALIDARG);

    // Arrays that are not one-dimensional byte arrays are refused outright.
    EXPECT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, nullptr, &request), E_INVALIDARG);
    // The element type is checked in the call, before the payload length, which would only be
    // reported in a completion.
    const UniqueSafeArray words(SafeArrayCreateVector(VT_UI4, 0, 1));
    EXPECT_EQ(service->SetCommand(MBNSIM_THERMAL_ID, words.get(), &request), E_INVALIDARG);
    EXPECT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), nullptr), E_POINTER);
    mbnsim_thresholds thresholds{};
    ASSERT_EQ(mbnsim_modem_get_thresholds(modem, &thresholds), S_OK);
    // None of the failed sets above reached the stored thresholds.
    EXPECT_EQ(thresholds.sets, 0u);
}

TEST_F(Payload, InterfacesAreListedAsUnknownArraysWithBracedIds) {
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    // Given in lower case but reported in upper case, so ids from a config should not be compared
    // with reported ones as plain text.
    config.interface_id = L"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}";
    const int first = AddModem(&config);
    const int second = AddModem();
    EXPECT_EQ(IdOf(first), L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}");

    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(interfaceManager_->GetInterfaces(&raw), S_OK);
    // Takes ownership of the array; raw remains usable only as long as list holds it.
    UniqueSafeArray list(raw);
    VARTYPE vt = VT_EMPTY;
    ASSERT_EQ(SafeArrayGetVartype(raw, &vt), S_OK);
    EXPECT_EQ(vt, VT_UNKNOWN);
    LONG lower = -1;
    LONG upper = -1;
    ASSERT_EQ(SafeArrayGetLBound(raw, 1, &lower), S_OK);
    ASSERT_EQ(SafeArrayGetUBound(raw, 1, &upper), S_OK);
    EXPECT_EQ(lower, 0);
    ASSERT_EQ(upper, 1);
    std::vector<std::wstring> ids;
    for (LONG i = lower; i <= upper; ++i) {
        // SafeArrayGetElement adds a reference to the interface it hands out, which this holder
        // has to release.
        ComRef<IUnknown> element;
        ASSERT_EQ(SafeArrayGetElement(raw, &i, element.put_void()), S_OK);
        ComRef<IMbnInterface> item;
        ASSERT_EQ(element->QueryInterface(IID_IMbnInterface, item.put_void()), S_OK);
        BSTR id = nullptr;
        ASSERT_EQ(item->get_InterfaceID(&id), S_OK);
        // Copied before the BSTR is freed, with its stored length instead of a search for the
        // terminator.
        ids.emplace_back(id, SysStringLen(id));
        SysFreeString(id);
        GUID parsed{};
        EXPECT_EQ(IIDFromString(ids.back().c_str(), &parsed), S_OK);
    }
    // Interfaces are listed in the order in which the modems were added.
    EXPECT_EQ(ids, (std::vector<std::wstring>{IdOf(first), IdOf(second)}));
    list.reset();

    // Looked up by id in any case; an interface answers for its radio.
    ComRef<IMbnInterface> found;
    EXPECT_EQ(interfaceManager_->GetInterface(L"{0A1B2C3D-4E5F-6071-8293-a4b5c6d7e8f9}", found.put()), S_OK);
    ComRef<IMbnRadio> radio;
    EXPECT_EQ(found->QueryInterface(IID_IMbnRadio, radio.put_void()), S_OK);
    EXPECT_EQ(interfaceManager_->GetInterface(L"{00000000-0000-0000-0000-000000000000}", found.put()),
              MBNSIM_E_NOT_FOUND);

    // No modem: an empty list, not an error.
    ASSERT_EQ(mbnsim_modem_remove(first), S_OK);
    ASSERT_EQ(mbnsim_modem_remove(second), S_OK);
    ASSERT_EQ(interfaceManager_->GetInterfaces(&raw), S_OK);
    // Hands the second array to list, which gave up the first one above before raw was
    // overwritten.
    list.reset(raw);
    ASSERT_EQ(SafeArrayGetUBound(raw, 1, &upper), S_OK);
    // An empty vector has lower bound 0 and upper bound 0 + 0 - 1 = -1, so a loop from lower to
    // upper runs zero times.
    EXPECT_EQ(upper, -1);
}

TEST_F(Payload, OnlyVendorModemsOfferTheVendorService) {
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    config.has_vendor_service = 0;
    const int plain = AddModem(&config);
    const int vendor = AddModem();

    // Reports the two steps separately, since a modem without the vendor service still yields a
    // context and fails only at the service lookup.
    auto lookup = [&](int modem, const wchar_t* serviceId, HRESULT* contextResult) {
        BSTR id = SysAllocString(IdOf(modem).c_str());
        ComRef<IMbnDeviceServicesContext> context;
        *contextResult = servicesManager_->GetDeviceServicesContext(id, context.put());
        SysFreeString(id);
        if (!context) {
            return *contextResult;
        }
        // A null id is passed on as a null BSTR, to test the argument check; SysFreeString accepts
        // null afterwards.
        BSTR sid = serviceId != nullptr ? SysAllocString(serviceId) : nullptr;
        ComRef<IMbnDeviceService> service;
        const HRESULT hr = context->GetDeviceService(sid, service.put());
        SysFreeString(sid);
        return hr;
    };
    HRESULT contextResult = E_FAIL;
    EXPECT_EQ(lookup(plain, MBNSIM_VENDOR_SERVICE_ID, &contextResult), MBNSIM_E_NOT_FOUND);
    EXPECT_EQ(contextResult, S_OK);
    EXPECT_EQ(lookup(vendor, MBNSIM_VENDOR_SERVICE_ID, &contextResult), S_OK);
    EXPECT_EQ(lookup(vendor, L"{fdc22af2-f441-4d46-af8d-259fcdde4635}", &contextResult), S_OK);
    // Differs from the vendor id only in its last digit, so a comparison of just the leading part
    // would be caught.
    EXPECT_EQ(lookup(vendor, L"{FDC22AF2-F441-4D46-AF8D-259FCDDE4636}", &contextResult), MBNSIM_E_NOT_FOUND);
    // A null id is a bad argument, not a service that was not found.
    EXPECT_EQ(lookup(vendor, nullptr, &contextResult), E_INVALIDARG);

    ComRef<IMbnDeviceService> service = Service(vendor);
    BSTR text = nullptr;
    ASSERT_EQ(service->get_DeviceServiceID(&text), S_OK);
    EXPECT_EQ(std::wstring(text), MBNSIM_VENDOR_SERVICE_ID);
    SysFreeString(text);
    ASSERT_EQ(service->get_InterfaceID(&text), S_OK);
    EXPECT_EQ(std::wstring(text), IdOf(vendor));
    SysFreeString(text);
}

// No session is opened here: unlike queries and sets, listing the commands works without one.
TEST_F(Payload, SupportedCommandsListBothVendorIdsAsU4) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    ULONG request = 0;
    ASSERT_EQ(service->QuerySupportedCommands(&request), S_OK);
    const Record r = WaitRequest(Call::QuerySupportedCommandsComplete, request);
    EXPECT_EQ(r.array.vartype, VT_UI4);
    std::vector<uint8_t> expected = Le32(MBNSIM_THERMAL_ID);
    const std::vector<uint8_t> act = Le32(MBNSIM_ACT_FREQ_INFO_ID);
    expected.insert(expected.end(), act.begin(), act.end());
    // Order matters: the thermal id comes first, and the two 4-byte elements are compared as eight
    // little-endian bytes.
    EXPECT_EQ(r.array.bytes, expected);
}

TEST_F(Payload, SessionStateFollowsOpenAndCloseInFreshServiceObjects) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    BOOL open = TRUE;
    ASSERT_EQ(service->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_FALSE(open);
    OpenSession(service.get());
    ASSERT_EQ(Service(modem)->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_TRUE(open);
    // The object the session was opened through still reports what it saw when it was obtained.
    ASSERT_EQ(service->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_FALSE(open);
    ULONG request = 0;
    // The session belongs to the modem and not to the object: this one still reports it as closed,
    // yet it can close it.
    ASSERT_EQ(service->CloseCommandSession(&request), S_OK);
    EXPECT_EQ(WaitRequest(Call::CloseCommandSessionComplete, request).status, S_OK);
    ASSERT_EQ(Service(modem)->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_FALSE(open);
    mbnsim_counters counters{};
    ASSERT_EQ(mbnsim_get_counters(modem, &counters), S_OK);
    EXPECT_EQ(counters.sessions_opened, 1u);
    EXPECT_EQ(counters.sessions_closed, 1u);
}

} // namespace
} // namespace simtest
