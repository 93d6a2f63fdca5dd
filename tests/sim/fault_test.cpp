// Each fault kind, per operation, with its nth/count arming.
#include "sim_fixture.h"

#include <chrono>
#include <functional>

namespace simtest {
namespace {

// Arms faults on simulated modems and checks what a caller sees for them. The tests add a modem,
// obtain its service or radio, arm a fault with mbnsim_fault_arm and then make the call it is
// armed for. A refused call shows in the HRESULT it returns; with the other kinds the call is
// accepted, and the effect shows in the completion recorded by sink_, or in its absence. Queries
// and sets need an open session first, or they would fail for lack of one instead of through the
// fault.
constexpr HRESULT kInjected = static_cast<HRESULT>(0x80041234);

using Faults = SimTest;

// The table's lambdas capture by reference, so service, radio, id and request have to outlive it.
// Every case is called twice under a single arming: the first call must be refused and the second
// must go through.
TEST_F(Faults, RefusedCallsReturnTheGivenResultOnce) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    ComRef<IMbnRadio> radio = Radio(modem);
    OpenSession(service.get());
    const std::wstring id = IdOf(modem);
    struct Case {
        const char* name;
        mbnsim_op op;
        int target; // modem, or 0 for a platform-wide fault
        std::function<HRESULT()> call;
    };
    ULONG request = 0;
    const Case cases[] = {
        {"session open", MBNSIM_OP_SESSION_OPEN, modem,
         [&] { return service->OpenCommandSession(&request); }},
        {"session close", MBNSIM_OP_SESSION_CLOSE, modem,
         [&] { return service->CloseCommandSession(&request); }},
        {"session state", MBNSIM_OP_SESSION_STATE, modem,
         [&] {
             BOOL open = FALSE;
             return service->get_IsCommandSessionOpen(&open);
         }},
        {"query", MBNSIM_OP_QUERY, modem,
         [&] { return service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request); }},
        {"set", MBNSIM_OP_SET, modem,
         [&] {
             return service->SetCommand(MBNSIM_THERMAL_ID, MakeArray(ThresholdPayload(1, 2)).get(), &request);
         }},
        {"radio set", MBNSIM_OP_RADIO_SET, modem,
         [&] { return radio->SetSoftwareRadioState(MBN_RADIO_ON, &request); }},
        {"radio get", MBNSIM_OP_RADIO_GET, modem,
         [&] {
             MBN_RADIO state = MBN_RADIO_OFF;
             return radio->get_HardwareRadioState(&state);
         }},
        {"enumeration", MBNSIM_OP_ENUM_INTERFACES, 0,
         [&] {
             UniqueSafeArray list;
             return interfaceManager_->GetInterfaces(list.put());
         }},
        {"interface id", MBNSIM_OP_ENUM_INTERFACES, modem,
         [&] {
             ComRef<IMbnInterface> item;
             // The fault is armed for MBNSIM_OP_ENUM_INTERFACES, while this lookup belongs to
             // MBNSIM_OP_GET_INTERFACE, so the lookup passes and the refusal lands on
             // get_InterfaceID.
             interfaceManager_->GetInterface(id.c_str(), item.put());
             // Starts as null because the refused call may leave it unwritten, and SysFreeString
             // accepts null.
             BSTR text = nullptr;
             const HRESULT hr = item->get_InterfaceID(&text);
             SysFreeString(text);
             return hr;
         }},
        {"services context", MBNSIM_OP_DS_CONTEXT, modem,
         [&] {
             BSTR text = SysAllocString(id.c_str());
             ComRef<IMbnDeviceServicesContext> context;
             const HRESULT hr = servicesManager_->GetDeviceServicesContext(text, context.put());
             SysFreeString(text);
             return hr;
         }},
        {"service lookup", MBNSIM_OP_DS_LOOKUP, modem,
         [&] {
             BSTR text = SysAllocString(id.c_str());
             ComRef<IMbnDeviceServicesContext> context;
             // Obtaining the context is a separate operation, so it does not use up the fault
             // meant for GetDeviceService.
             servicesManager_->GetDeviceServicesContext(text, context.put());
             SysFreeString(text);
             BSTR sid = SysAllocString(MBNSIM_VENDOR_SERVICE_ID);
             ComRef<IMbnDeviceService> found;
             const HRESULT hr = context->GetDeviceService(sid, found.put());
             SysFreeString(sid);
             return hr;
         }},
        {"get interface", MBNSIM_OP_GET_INTERFACE, modem,
         [&] {
             ComRef<IMbnInterface> item;
             return interfaceManager_->GetInterface(id.c_str(), item.put());
         }},
        {"advise", MBNSIM_OP_ADVISE, 0,
         [&] {
             TestSink other;
             DWORD cookie = 0;
             const HRESULT hr = radioPoint_->Advise(other.Unknown(), &cookie);
             if (SUCCEEDED(hr)) {
                 // The accepted call leaves a live connection to a sink on this stack frame; it
                 // must be dropped before the sink is destroyed.
                 radioPoint_->Unadvise(cookie);
             }
             return hr;
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const mbnsim_fault fault = Fault(c.op, MBNSIM_FAULT_REFUSE, kInjected);
        ASSERT_EQ(mbnsim_fault_arm(c.target, &fault), S_OK);
        EXPECT_EQ(c.call(), kInjected);
        EXPECT_TRUE(SUCCEEDED(c.call()));
        // The accepted second call may have started a command; let its completion arrive before
        // the next case arms its fault.
        Idle();
        OpenSession(service.get()); // the session cases may have closed it
    }
}

// An accepted command can still fail in its completion. The modem's state is read through the
// mbnsim getters, since service and radio objects only report what held when they were obtained.
TEST_F(Faults, FailStatusCompletesWithTheStatusAndChangesNothing) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    ComRef<IMbnRadio> radio = Radio(modem);
    mbnsim_fault fault = Fault(MBNSIM_OP_SESSION_OPEN, MBNSIM_FAULT_FAIL_STATUS, kInjected);
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    ULONG request = 0;
    ASSERT_EQ(service->OpenCommandSession(&request), S_OK);
    EXPECT_EQ(WaitRequest(Call::OpenCommandSessionComplete, request).status, kInjected);
    // Starts at 1 so that the 0 expected below proves the getter wrote it.
    int open = 1;
    ASSERT_EQ(mbnsim_modem_session_open(modem, &open), S_OK);
    EXPECT_EQ(open, 0);

    // The failed open left no session and used up its fault, so this one succeeds and lets the set
    // and the query get as far as their own faults.
    OpenSession(service.get());
    // Only the operation changes between stages; the fault kind and the injected status carry
    // over.
    fault.op = MBNSIM_OP_SET;
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    Record r = Set(service.get(), MBNSIM_THERMAL_ID, ThresholdPayload(450, 600));
    EXPECT_EQ(r.status, kInjected);
    // A successful set echoes its payload, a failed one carries no array at all.
    EXPECT_FALSE(r.array.present);
    mbnsim_thresholds thresholds{};
    ASSERT_EQ(mbnsim_modem_get_thresholds(modem, &thresholds), S_OK);
    EXPECT_EQ(thresholds.sets, 0u);

    fault.op = MBNSIM_OP_QUERY;
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    EXPECT_EQ(Query(service.get(), MBNSIM_THERMAL_ID, Le32(0)).status, kInjected);

    fault.op = MBNSIM_OP_RADIO_SET;
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    ASSERT_EQ(radio->SetSoftwareRadioState(MBN_RADIO_OFF, &request), S_OK);
    EXPECT_EQ(WaitRequest(Call::SetSoftwareRadioStateComplete, request).status, kInjected);
    // Starts at a value that is neither on nor off; 1 then shows the radio still on after the
    // failed switch to off.
    int software = -1;
    ASSERT_EQ(mbnsim_modem_get_radio(modem, &software, nullptr), S_OK);
    EXPECT_EQ(software, 1);
}

TEST_F(Faults, NeverCompleteHoldsTheRequestUntilTheModemGoes) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    const mbnsim_fault fault = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_NEVER_COMPLETE);
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    ULONG request = 0;
    ASSERT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request), S_OK);
    // Gives a completion time to arrive, so that the empty record below means it is withheld and
    // not just on its way.
    Idle();
    EXPECT_TRUE(sink_.Of(Call::QueryCommandComplete).empty());
    mbnsim_live live{};
    mbnsim_get_live(&live);
    // A held request counts as outstanding too, so both counters read 1 here and both must drop
    // when the modem is removed.
    EXPECT_EQ(live.held, 1);
    EXPECT_EQ(live.outstanding, 1);
    ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
    mbnsim_get_live(&live);
    EXPECT_EQ(live.held, 0);
    EXPECT_EQ(live.outstanding, 0);
}

// Only lower bounds are checked, because a busy machine can lengthen a wait but not shorten it.
TEST_F(Faults, LateCompletionsAndLatencyWaitTheirTime) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    mbnsim_fault fault = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_LATE);
    fault.delay_ms = 120;
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    // Taken before the call, so the measured span covers the whole delay; the steady clock is
    // immune to changes of the system time.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Query(service.get(), MBNSIM_THERMAL_ID, Le32(0)).status, S_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(120));

    ASSERT_EQ(mbnsim_modem_set_completion(modem, E_PENDING, 80), S_OK);
    start = std::chrono::steady_clock::now();
    ULONG request = 0;
    // E_PENDING is a failure code by its sign bit, yet the request is accepted: the request id is
    // filled in and the completion follows with S_OK. A plain SUCCEEDED test would misjudge it.
    EXPECT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request), E_PENDING);
    EXPECT_EQ(WaitRequest(Call::QueryCommandComplete, request).status, S_OK);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(80));
}

TEST_F(Faults, MalformedArraysHaveTheRequestedShape) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    struct Case {
        const char* name;
        // The cases fill this in as kind, element type and lower bound.
        mbnsim_array_shape shape;
        std::function<void(const ArrayView&)> check;
    };
    const Case cases[] = {
        {"null", {MBNSIM_ARRAY_NULL, VT_UI1, 0}, [](const ArrayView& a) { EXPECT_FALSE(a.present); }},
        {"no bounds",
         {MBNSIM_ARRAY_NO_BOUNDS, VT_UI1, 0},
         [](const ArrayView& a) {
             EXPECT_TRUE(a.present);
             EXPECT_TRUE(FAILED(a.lboundResult));
             EXPECT_TRUE(FAILED(a.uboundResult));
         }},
        {"two dimensions",
         {MBNSIM_ARRAY_TWO_DIM, VT_UI1, 3},
         [](const ArrayView& a) {
             EXPECT_EQ(a.dims, 2u);
             EXPECT_EQ(a.lboundResult, S_OK);
             EXPECT_EQ(a.lbound, 3);
             // Four payload bytes starting at index 3 end at 3 + 4 - 1 = 6.
             EXPECT_EQ(a.ubound, 6);
         }},
        {"32-bit elements",
         {MBNSIM_ARRAY_VECTOR, VT_UI4, 0},
         [](const ArrayView& a) {
             EXPECT_EQ(a.vartype, VT_UI4);
             EXPECT_EQ(a.elementSize, 4u);
             // The upper bound stays 3 with 4-byte elements: there is one element for each of the
             // four payload bytes, not one for all of them.
             EXPECT_EQ(a.ubound, 3);
         }},
        {"lower bound 5",
         {MBNSIM_ARRAY_VECTOR, VT_UI1, 5},
         [](const ArrayView& a) {
             EXPECT_EQ(a.lbound, 5);
             // The shifted bound must not disturb the data: 421 is 0x01A5, so the bytes are A5 01
             // 00 00, starting at index 5 instead of 0.
             EXPECT_EQ(a.bytes, Le32(421));
         }},
    };
    // Makes the query answer the same four bytes as the notification sent below, so one check
    // serves both.
    ASSERT_EQ(mbnsim_modem_set_temperature(modem, 421), S_OK);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        mbnsim_fault fault = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_MALFORMED);
        fault.array = c.shape;
        ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
        const Record r = Query(service.get(), MBNSIM_THERMAL_ID, Le32(0));
        // The status stays S_OK: the damage is confined to the array, and a caller cannot detect
        // it from the status.
        EXPECT_EQ(r.status, S_OK);
        c.check(r.array);
        // Notifications take the same shapes.
        ASSERT_EQ(mbnsim_notify(modem, 0x77, Le32(421).data(), 4, &c.shape), S_OK);
        Idle();
        // Notifications from earlier cases stay recorded, so the newest is the one with this
        // case's shape.
        c.check(sink_.Of(Call::EventNotification).back().array);
    }
}

// These faults alter only the echo in the completion. The set itself takes effect, which is why
// both sets are counted at the end.
TEST_F(Faults, ThresholdEchoCanBeShortOrCorrupt) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    const std::vector<uint8_t> payload = ThresholdPayload(450, 600);
    mbnsim_fault fault = Fault(MBNSIM_OP_SET, MBNSIM_FAULT_SHORT_ECHO);
    fault.echo_length = 52;
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    Record r = Set(service.get(), MBNSIM_THERMAL_ID, payload);
    // The echo is the start of the 56-byte payload, with its last four bytes cut off.
    EXPECT_EQ(r.array.bytes, std::vector<uint8_t>(payload.begin(), payload.begin() + 52));

    // Built anew so that the echo length of the previous fault does not carry over.
    fault = Fault(MBNSIM_OP_SET, MBNSIM_FAULT_CORRUPT_ECHO);
    fault.corrupt_index = 12;
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    r = Set(service.get(), MBNSIM_THERMAL_ID, payload);
    std::vector<uint8_t> expected = payload;
    // Corruption inverts all bits of one byte, so it differs whatever its value was: 0x00 would
    // become 0xFF. The cast is needed because ~ works on a promoted int.
    expected[12] = static_cast<uint8_t>(~expected[12]);
    EXPECT_EQ(r.array.bytes, expected);
    // The modem took the thresholds all the same.
    mbnsim_thresholds thresholds{};
    ASSERT_EQ(mbnsim_modem_get_thresholds(modem, &thresholds), S_OK);
    EXPECT_EQ(thresholds.sets, 2u);
}

TEST_F(Faults, NthAndCountSelectWhichCallsFail) {
    const int modem = AddModem();
    ComRef<IMbnRadio> radio = Radio(modem);
    mbnsim_fault fault = Fault(MBNSIM_OP_RADIO_GET, MBNSIM_FAULT_REFUSE, kInjected);
    fault.nth = 2;
    fault.count = 2;
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    MBN_RADIO state = MBN_RADIO_OFF;
    // With nth 2 and count 2, call 1 passes, calls 2 and 3 are refused and call 4 passes again.
    const HRESULT expected[] = {S_OK, kInjected, kInjected, S_OK};
    for (HRESULT hr : expected) {
        EXPECT_EQ(radio->get_SoftwareRadioState(&state), hr);
    }
    // Arming starts the count afresh: nth 1 means the next call from here, although four calls
    // were already made.
    fault.nth = 1;
    fault.count = 0; // every call until cleared
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(radio->get_SoftwareRadioState(&state), kInjected);
    }
    mbnsim_fault_clear(modem);
    EXPECT_EQ(radio->get_SoftwareRadioState(&state), S_OK);
}

} // namespace
} // namespace simtest
