// What the platform documents, as the simulator does it by default: snapshots, array ownership,
// S_OK from every sink method, removal codes, the command size limit, device-service enumeration, and
// the test hooks for answers (fixed when taken, short, empty) and sent payloads.
#include "sim_fixture.h"

#include <functional>

namespace simtest {
namespace {

using Contract = SimTest;

// Takes a radio and a service first, then opens the session and switches the radio off. The old
// objects must still report the earlier state, while objects obtained afterwards must report the
// new one.
TEST_F(Contract, FunctionalObjectsAreSnapshotsAndFreshObjectsReadAfresh) {
    const int modem = AddModem();
    ComRef<IMbnInterface> mbnInterface;
    ASSERT_EQ(interfaceManager_->GetInterface(IdOf(modem).c_str(), mbnInterface.put()), S_OK);
    ComRef<IMbnRadio> before;
    ASSERT_EQ(mbnInterface->QueryInterface(IID_IMbnRadio, before.put_void()), S_OK);
    // Fetched before the session opens, which is why this object goes on reporting a closed
    // session further down.
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 0, 0), S_OK);
    ASSERT_TRUE(sink_.WaitFor(Call::RadioStateChange, 1));

    // The output variables start at the opposite of the expected values, so a getter that returned
    // S_OK without writing would be caught.
    MBN_RADIO software = MBN_RADIO_OFF;
    MBN_RADIO hardware = MBN_RADIO_OFF;
    ASSERT_EQ(before->get_SoftwareRadioState(&software), S_OK);
    ASSERT_EQ(before->get_HardwareRadioState(&hardware), S_OK);
    EXPECT_EQ(software, MBN_RADIO_ON);
    EXPECT_EQ(hardware, MBN_RADIO_ON);
    BOOL open = TRUE;
    ASSERT_EQ(service->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_FALSE(open);

    // Each way of obtaining the object again reads the modem's state of that moment.
    ComRef<IMbnRadio> requeried;
    // Three routes to a new radio follow: another QueryInterface on the interface object already
    // held, a new fetch through the fixture, and an element of the enumerated list.
    ASSERT_EQ(mbnInterface->QueryInterface(IID_IMbnRadio, requeried.put_void()), S_OK);
    ComRef<IMbnRadio> refetched = Radio(modem);
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(interfaceManager_->GetInterfaces(&raw), S_OK);
    UniqueSafeArray list(raw);
    // The test adds a single modem, so element 0 is that modem.
    LONG index = 0;
    ComRef<IUnknown> element;
    // SafeArrayGetElement adds a reference for the caller, so the element has its own lifetime
    // apart from the list.
    ASSERT_EQ(SafeArrayGetElement(raw, &index, element.put_void()), S_OK);
    ComRef<IMbnRadio> enumerated;
    ASSERT_EQ(element->QueryInterface(IID_IMbnRadio, enumerated.put_void()), S_OK);
    for (IMbnRadio* fresh : {requeried.get(), refetched.get(), enumerated.get()}) {
        ASSERT_EQ(fresh->get_SoftwareRadioState(&software), S_OK);
        ASSERT_EQ(fresh->get_HardwareRadioState(&hardware), S_OK);
        EXPECT_EQ(software, MBN_RADIO_OFF);
        EXPECT_EQ(hardware, MBN_RADIO_OFF);
    }
    // A newly fetched service sees the session that the older service object opened, because the
    // session state belongs to the modem.
    ASSERT_EQ(Service(modem)->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_TRUE(open);

    // The radio handed to OnRadioStateChange carries that change's states.
    const Record change = sink_.Of(Call::RadioStateChange)[0];
    EXPECT_EQ(change.radioState, MBN_RADIO_OFF);
    EXPECT_EQ(change.hardwareState, MBN_RADIO_OFF);
}

// The counterpart of the snapshot test: with both live flags chosen, objects fetched before a
// change report the state after it.
TEST_F(Contract, LiveGettersAreAChoice) {
    mbnsim_choices choices;
    mbnsim_choices_init(&choices);
    choices.live_getters = MBNSIM_LIVE_RADIO | MBNSIM_LIVE_SESSION;
    ASSERT_EQ(mbnsim_set_choices(&choices), S_OK);
    const int modem = AddModem();
    ComRef<IMbnRadio> radio = Radio(modem);
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    // The radio is read straight after this call with no wait for an event, so a live getter must
    // not depend on the callback having been delivered.
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 0, -1), S_OK);
    MBN_RADIO software = MBN_RADIO_ON;
    ASSERT_EQ(radio->get_SoftwareRadioState(&software), S_OK);
    EXPECT_EQ(software, MBN_RADIO_OFF);
    BOOL open = FALSE;
    ASSERT_EQ(service->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_TRUE(open);
}

// Two sinks on the device-services point, so a shared array would show.
class Ownership : public SimTest {
  protected:
    // The base SetUp comes first because the connection point used here belongs to the fixture.
    void SetUp() override {
        SimTest::SetUp();
        ASSERT_EQ(servicesPoint_->Advise(second_.Unknown(), &secondCookie_), S_OK);
    }
    // The reverse of SetUp: the extra sink is disconnected while the fixture's connection point
    // still exists.
    void TearDown() override {
        EXPECT_EQ(servicesPoint_->Unadvise(secondCookie_), S_OK);
        SimTest::TearDown();
    }
    // Query, set, supported commands and a notification: every array a sink is handed.
    void EveryArrayOnce(int modem) {
        // Four of the callbacks caused here carry an array: query, set, supported commands and
        // notification. The completion of OpenSession comes on top, which is why the tests below
        // count four arrays but five callbacks.
        ComRef<IMbnDeviceService> service = Service(modem);
        OpenSession(service.get());
        Query(service.get(), MBNSIM_THERMAL_ID, Le32(0));
        Set(service.get(), MBNSIM_THERMAL_ID, ThresholdPayload(450, 550));
        ULONG request = 0;
        // Issued and awaited by hand, by matching the request id, where Query and Set do both in
        // one step.
        ASSERT_EQ(service->QuerySupportedCommands(&request), S_OK);
        WaitRequest(Call::QuerySupportedCommandsComplete, request);
        ASSERT_EQ(mbnsim_notify_thermal(modem), S_OK);
        Idle();
    }
    TestSink second_;
    DWORD secondCookie_ = 0;
};

// The second sink tries to destroy each array while it is being called. The attempts must fail,
// and the fixture's sink must still read the same bytes.
TEST_F(Ownership, OneListPerCompletionStaysThePlatformsAndIsLockedDuringTheCall) {
    const int modem = AddModem();
    second_.Misbehave(S_OK, /*destroyArrays=*/true);
    EveryArrayOnce(modem);
    // Every destroy a sink tried failed: the array was the platform's and locked.
    const std::vector<HRESULT> results = second_.DestroyResults();
    ASSERT_EQ(results.size(), 4u);
    for (HRESULT hr : results) {
        // SafeArrayDestroy returns this code while an array's lock count is above zero, so it
        // shows that the lock was held during the callback.
        EXPECT_EQ(hr, DISP_E_ARRAYISLOCKED);
    }
    // Both sinks saw the same, intact list, after the other sink's destroy attempt.
    const std::vector<Record> first = sink_.Of(Call::QuerySupportedCommandsComplete);
    const std::vector<Record> other = second_.Of(Call::QuerySupportedCommandsComplete);
    ASSERT_EQ(first.size(), 1u);
    ASSERT_EQ(other.size(), 1u);
    EXPECT_EQ(first[0].array.bytes, other[0].array.bytes);
    EXPECT_EQ(first[0].array.bytes.size(), 8u);
#ifndef _WIN32
    mbnsim_violations violations{};
    mbnsim_get_violations(&violations);
    // One attempt per method, 1 + 1 + 1 + 1 = 4. The second sink still answers S_OK, so the total
    // is also 4, with no share from return codes.
    EXPECT_EQ(violations.array_frees, 4u);
    EXPECT_EQ(violations.array_frees_by_method[MBNSIM_SINK_QUERY_SUPPORTED_COMMANDS_COMPLETE], 1u);
    EXPECT_EQ(violations.array_frees_by_method[MBNSIM_SINK_QUERY_COMMAND_COMPLETE], 1u);
    EXPECT_EQ(violations.array_frees_by_method[MBNSIM_SINK_SET_COMMAND_COMPLETE], 1u);
    EXPECT_EQ(violations.array_frees_by_method[MBNSIM_SINK_EVENT_NOTIFICATION], 1u);
    EXPECT_EQ(violations.not_s_ok, 0u);
    EXPECT_EQ(violations.total, 4u);
#endif
}

// Repeats the destroy attempt with arrays of unusual shape, one without bounds and one with two
// dimensions, because the lending rule must not depend on the shape.
TEST_F(Ownership, MalformedArraysAreLentLockedToo) {
    const int modem = AddModem();
    second_.Misbehave(S_OK, /*destroyArrays=*/true);
    for (int kind : {MBNSIM_ARRAY_NO_BOUNDS, MBNSIM_ARRAY_TWO_DIM}) {
        const mbnsim_array_shape shape{kind, VT_UI1, 0};
        // The temporary vector lives until this statement ends, so its data pointer is valid for
        // the whole call; the length 4 is the size of that payload.
        ASSERT_EQ(mbnsim_notify(modem, 0x77, Le32(1).data(), 4, &shape), S_OK);
    }
    Idle();
    EXPECT_EQ(second_.DestroyResults(), (std::vector<HRESULT>{DISP_E_ARRAYISLOCKED, DISP_E_ARRAYISLOCKED}));
}

// The second sink answers E_FAIL everywhere while the fixture's sink behaves, so each callback
// adds one violation and not two.
TEST_F(Ownership, EverySinkReturnOtherThanSOkIsAViolation) {
    // Before the modem arrives: its arrival is delivered on a platform thread and must be answered so.
    second_.Misbehave(E_FAIL, /*destroyArrays=*/false);
    const int modem = AddModem();
    EveryArrayOnce(modem);
    mbnsim_violations violations{};
    mbnsim_get_violations(&violations);
    // Open session, query, set, supported commands, notification; the arrival too.
    const mbnsim_sink_method expected[] = {MBNSIM_SINK_OPEN_COMMAND_SESSION_COMPLETE,
                                           MBNSIM_SINK_QUERY_COMMAND_COMPLETE,
                                           MBNSIM_SINK_SET_COMMAND_COMPLETE,
                                           MBNSIM_SINK_QUERY_SUPPORTED_COMMANDS_COMPLETE,
                                           MBNSIM_SINK_EVENT_NOTIFICATION,
                                           MBNSIM_SINK_INTERFACE_STATE_CHANGE};
    for (mbnsim_sink_method method : expected) {
        EXPECT_EQ(violations.not_s_ok_by_method[method], 1u) << method;
    }
    // Equal to the number of methods in the list, one each, so no method outside the list has
    // added a violation.
    EXPECT_EQ(violations.not_s_ok, 6u);
    EXPECT_EQ(violations.last_result, E_FAIL);
    EXPECT_EQ(violations.array_frees, 0u);
    // Clearing must also reset the last method to -1, which stands for none recorded.
    mbnsim_clear_violations();
    mbnsim_get_violations(&violations);
    EXPECT_EQ(violations.total, 0u);
    EXPECT_EQ(violations.last_method, -1);
}

// Each pass chooses another code, fetches the objects while the modem is present, removes it, and
// expects that code from calls and getters alike.
TEST_F(Contract, RemovedModemsAnswerTheChosenDocumentedCode) {
    for (HRESULT removed : {MBNSIM_E_REMOVED, MBNSIM_E_NOT_FOUND, MBNSIM_E_SERVICE_NOT_ACTIVE}) {
        SCOPED_TRACE(removed);
        mbnsim_choices choices;
        mbnsim_choices_init(&choices);
        // Init restores the default even though the previous pass set another code, so the check
        // holds on all three passes.
        EXPECT_EQ(choices.removed_result, E_HANDLE);
        choices.removed_result = removed;
        ASSERT_EQ(mbnsim_set_choices(&choices), S_OK);
        const int modem = AddModem();
        // Both objects must be obtained before the removal, as the test is about objects that
        // outlive their modem.
        ComRef<IMbnDeviceService> service = Service(modem);
        ComRef<IMbnRadio> radio = Radio(modem);
        ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
        ULONG request = 0;
        MBN_RADIO state = MBN_RADIO_OFF;
        BOOL open = FALSE;
        EXPECT_EQ(service->OpenCommandSession(&request), removed);
        EXPECT_EQ(service->get_IsCommandSessionOpen(&open), removed);
        EXPECT_EQ(radio->get_SoftwareRadioState(&state), removed);
        EXPECT_EQ(radio->SetSoftwareRadioState(MBN_RADIO_OFF, &request), removed);
    }
}

// Lowers the limit from 4096 to 56 bytes, checks that the context reports it, and then probes both
// sides of the boundary for queries and sets.
TEST_F(Contract, MaxCommandSizeIsReportedAndEnforced) {
    mbnsim_choices choices;
    mbnsim_choices_init(&choices);
    EXPECT_EQ(choices.max_command_size, 4096u);
    choices.max_command_size = 56;
    ASSERT_EQ(mbnsim_set_choices(&choices), S_OK);
    const int modem = AddModem();
    BSTR id = SysAllocString(IdOf(modem).c_str());
    ComRef<IMbnDeviceServicesContext> context;
    ASSERT_EQ(servicesManager_->GetDeviceServicesContext(id, context.put()), S_OK);
    // The BSTR stays the caller's, so it is freed here after the call.
    SysFreeString(id);
    ULONG size = 0;
    ASSERT_EQ(context->get_MaxCommandSize(&size), S_OK);
    EXPECT_EQ(size, 56u);
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    const struct {
        bool isSet;
        size_t bytes;
        HRESULT expected;
    } cases[] = {{false, 56, S_OK}, {false, 57, E_INVALIDARG}, {true, 55, S_OK}, {true, 56, E_INVALIDARG}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.bytes);
        UniqueSafeArray data = MakeArray(std::vector<uint8_t>(c.bytes, 0));
        ULONG request = 0;
        const HRESULT hr = c.isSet ? service->SetCommand(MBNSIM_THERMAL_ID, data.get(), &request)
                                   : service->QueryCommand(MBNSIM_THERMAL_ID, data.get(), &request);
        EXPECT_EQ(hr, c.expected);
        mbnsim_command_info info{};
        // Position 0 is the newest entry. A refused command is logged as well, and with no buffer
        // given the entry still reports the full payload length.
        ASSERT_EQ(mbnsim_command_log(modem, 0, &info, nullptr, 0), S_OK);
        EXPECT_EQ(info.result, c.expected);
        EXPECT_EQ(info.length, c.bytes);
    }
    // The two accepted commands were not awaited in the loop, so their completions are let through
    // before the test ends.
    Idle();
}

// One modem keeps the default vendor service and the other has it switched off, so the same code
// must handle a list of one and an empty list.
TEST_F(Contract, EnumerateDeviceServicesListsTheOfferedServices) {
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    config.has_vendor_service = 0;
    const int modems[2] = {AddModem(), AddModem(&config)};
    const size_t expected[2] = {1, 0};
    for (int k = 0; k < 2; ++k) {
        BSTR id = SysAllocString(IdOf(modems[k]).c_str());
        ComRef<IMbnDeviceServicesContext> context;
        ASSERT_EQ(servicesManager_->GetDeviceServicesContext(id, context.put()), S_OK);
        SysFreeString(id);
        SAFEARRAY* raw = nullptr;
        ASSERT_EQ(context->EnumerateDeviceServices(&raw), S_OK);
        // The caller owns the returned array; the wrapper frees it on each way out, including a
        // failed ASSERT.
        UniqueSafeArray services(raw);
        VARTYPE vt = VT_EMPTY;
        ASSERT_EQ(SafeArrayGetVartype(raw, &vt), S_OK);
        EXPECT_EQ(vt, VT_BSTR);
        LONG lower = 0;
        LONG upper = 0;
        ASSERT_EQ(SafeArrayGetLBound(raw, 1, &lower), S_OK);
        ASSERT_EQ(SafeArrayGetUBound(raw, 1, &upper), S_OK);
        // Bounds are inclusive, hence the + 1. An empty array has its upper bound one below its
        // lower, for example 0 and -1, which gives 0.
        ASSERT_EQ(static_cast<size_t>(upper - lower + 1), expected[k]);
        if (expected[k] == 1) {
            BSTR service = nullptr;
            // SafeArrayGetElement hands out a copy of the string, so it is freed separately from
            // the array.
            ASSERT_EQ(SafeArrayGetElement(raw, &lower, &service), S_OK);
            EXPECT_EQ(std::wstring(service), MBNSIM_VENDOR_SERVICE_ID);
            SysFreeString(service);
        }
        EXPECT_EQ(context->EnumerateDeviceServices(nullptr), E_POINTER);
    }
}

// Changes the temperature while an answer is on its way. The delayed completion must carry 400,
// the value at the time of the query, and a new query must return 650.
TEST_F(Contract, AQueryAnswerIsFixedWhenTheModemTakesIt) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    ASSERT_EQ(mbnsim_modem_set_temperature(modem, 400), S_OK);
    mbnsim_fault late = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_LATE);
    // The delay leaves time to change the temperature before the completion is delivered; without
    // it the answer could arrive first and prove nothing.
    late.delay_ms = 100;
    ASSERT_EQ(mbnsim_fault_arm(modem, &late), S_OK);
    ULONG request = 0;
    ASSERT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request), S_OK);
    ASSERT_EQ(mbnsim_modem_set_temperature(modem, 650), S_OK);
    EXPECT_EQ(WaitRequest(Call::QueryCommandComplete, request).array.bytes, Le32(400));
    // Shows that the change to 650 did take effect, so the 400 above came from the earlier moment
    // and not from a change that was lost.
    EXPECT_EQ(Query(service.get(), MBNSIM_THERMAL_ID, Le32(0)).array.bytes, Le32(650));
}

TEST_F(Contract, ShortAndEmptySuccessfulAnswersCanBeMade) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    // The little-endian bytes are 1, 2, 3, 0. As they all differ, a cut answer can be checked by
    // content as well as by length: length 2 must give 1, 2.
    ASSERT_EQ(mbnsim_modem_set_temperature(modem, 0x030201), S_OK);
    for (uint32_t length : {0u, 1u, 2u, 3u}) {
        SCOPED_TRACE(length);
        mbnsim_fault fault = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_SHORT_ECHO);
        fault.echo_length = length;
        // Armed anew before each query, since each pass needs its own length.
        ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
        const Record r = Query(service.get(), MBNSIM_THERMAL_ID, Le32(0));
        EXPECT_EQ(r.status, S_OK);
        // Holds for length 0 too: by default an empty answer is an array with no elements, not a
        // null pointer.
        EXPECT_TRUE(r.array.present);
        const std::vector<uint8_t> full = Le32(0x030201);
        EXPECT_EQ(r.array.bytes, std::vector<uint8_t>(full.begin(), full.begin() + length));
    }
    // Empty as a null array, when so chosen.
    mbnsim_choices choices;
    mbnsim_choices_init(&choices);
    choices.empty_as_null = 1;
    // Applies to the modem that already exists; the next empty answer must arrive without an
    // array.
    ASSERT_EQ(mbnsim_set_choices(&choices), S_OK);
    mbnsim_fault fault = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_SHORT_ECHO);
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    const Record r = Query(service.get(), MBNSIM_THERMAL_ID, Le32(0));
    EXPECT_EQ(r.status, S_OK);
    EXPECT_FALSE(r.array.present);
}

// Sends one refused query, one set and one query, then reads the log backwards and compares each
// entry with what was sent.
TEST_F(Contract, EverySentPayloadIsObservable) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    ULONG request = 0;
    // Refused for want of a session: still logged, with its result.
    EXPECT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray({9}).get(), &request), MBNSIM_E_NO_SESSION);
    OpenSession(service.get());
    const std::vector<uint8_t> thresholds = ThresholdPayload(451, 552);
    const Record set = Set(service.get(), MBNSIM_THERMAL_ID, thresholds);
    const Record query = Query(service.get(), MBNSIM_ACT_FREQ_INFO_ID, {1, 2, 3});
    struct Expect {
        int isSet;
        ULONG command;
        ULONG request;
        HRESULT result;
        std::vector<uint8_t> bytes;
    };
    // The refused query comes last because it was sent first. It has request id 0, as it was never
    // accepted, but its payload is kept.
    const Expect newestFirst[] = {{0, MBNSIM_ACT_FREQ_INFO_ID, query.requestId, S_OK, {1, 2, 3}},
                                  {1, MBNSIM_THERMAL_ID, set.requestId, S_OK, thresholds},
                                  {0, MBNSIM_THERMAL_ID, 0, MBNSIM_E_NO_SESSION, {9}}};
    // With a single modem, the modem's own log and the log read through target 0 must hold the
    // same entries.
    for (int target : {modem, 0}) {
        for (uint32_t back = 0; back < 3; ++back) {
            SCOPED_TRACE(back);
            mbnsim_command_info info{};
            uint8_t bytes[64] = {};
            ASSERT_EQ(mbnsim_command_log(target, back, &info, bytes, sizeof bytes), S_OK);
            const Expect& e = newestFirst[back];
            // Sequence numbers start at 1 and grow with each command, so back 0, 1 and 2 give 3, 2
            // and 1. Opening the session takes no number.
            EXPECT_EQ(info.sequence, 3 - back);
            EXPECT_EQ(info.is_set, e.isSet);
            EXPECT_EQ(info.command_id, e.command);
            EXPECT_EQ(info.request_id, e.request);
            EXPECT_EQ(info.result, e.result);
            // ASSERT, because the next line uses this length to read from the 64-byte buffer.
            ASSERT_EQ(info.length, e.bytes.size());
            EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + info.length), e.bytes);
        }
        mbnsim_command_info info{};
        // Three commands were logged, so position 3 is the first one past the end.
        EXPECT_EQ(mbnsim_command_log(target, 3, &info, nullptr, 0), E_INVALIDARG);
    }
}

// Covers two variants of the interface list: an array that cannot name its element type, and an
// error code in place of a list when no modem is left.
TEST_F(Contract, InterfaceArraysMayLackTheirVartypeAndNoDeviceMayBeAnError) {
    const int modem = AddModem();
    mbnsim_choices choices;
    mbnsim_choices_init(&choices);
    choices.interfaces_without_vartype = 1;
    choices.no_device_result = MBNSIM_E_NOT_FOUND;
    ASSERT_EQ(mbnsim_set_choices(&choices), S_OK);
    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(interfaceManager_->GetInterfaces(&raw), S_OK);
    UniqueSafeArray list(raw);
    VARTYPE vt = VT_EMPTY;
    EXPECT_TRUE(FAILED(SafeArrayGetVartype(raw, &vt)));
    // The feature flag still marks the elements as IUnknown pointers, so a reader that gets no
    // vartype can rely on it.
    EXPECT_NE(raw->fFeatures & FADF_UNKNOWN, 0);
    LONG index = 0;
    ComRef<IUnknown> element;
    ASSERT_EQ(SafeArrayGetElement(raw, &index, element.put_void()), S_OK);
    ComRef<IMbnInterface> item;
    EXPECT_EQ(element->QueryInterface(IID_IMbnInterface, item.put_void()), S_OK);
    list.reset(); // releases the element it holds (the fixture checks every object is gone)

    ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
    // A non-null filler that is never dereferenced. Finding null afterwards shows that the failing
    // call cleared its output. The earlier array was already released through list, so overwriting
    // the pointer loses nothing.
    raw = reinterpret_cast<SAFEARRAY*>(1);
    EXPECT_EQ(interfaceManager_->GetInterfaces(&raw), MBNSIM_E_NOT_FOUND);
    EXPECT_EQ(raw, nullptr);
}

} // namespace
} // namespace simtest
