// The event sink: its interfaces, the completion protocol, the safe-array copy and the radio events.
#include "tests/device/device_fixture.h"
#include "tests/device/fake_radio.h"

#include <chrono>
#include <future>

#include "host/request_events.h"

namespace qavo_test {
namespace {

// Calls the sink's callbacks directly, in the platform's place, and checks what they leave behind:
// completion events, the device's buffers and cached radio state, trace lines, and the events the
// host receives. A completion test usually arms a kind with Await, invokes the matching callback
// with kRequestId, and collects the outcome with EndCompletion. Callbacks outside that protocol
// have device events of their own, which a test resets before the call so that a signal afterwards
// can only come from it. The return value is checked apart from the stored status, because the
// sink answers S_OK even when the completion it is given reports a failure.
constexpr ULONG kRequestId = 7;

class SinkTest : public DeviceTest {
  protected:
    // The conversion from the sink to one of its interface bases may shift the pointer, so calls
    // made through the result use that base's own method table, as calls from the platform do.
    IMbnDeviceServicesEvents* Services() const { return Sink(); }
    IMbnRadioEvents* Radio() const { return Sink(); }
    // A command of the kind waits for kRequestId, its event reset as the issuing side does.
    void Await(CompletionKind kind) {
        // The reset must come before the callback runs. Later it would erase the signal under
        // test, and without it a signal left from earlier would make EventSet true for no reason.
        // Claiming comes last and ties the kind to kRequestId, the id the callback must then
        // carry.
        m_Device->BeginCompletion(kind);
        ResetEvent(m_Device->CompletionEvent(kind));
        m_Device->ClaimCompletion(kind, kRequestId);
    }
    // A wait of zero milliseconds only polls, so a missing signal fails at once instead of hanging
    // the test.
    bool EventSet(CompletionKind kind) const { return Signalled(m_Device->CompletionEvent(kind)); }
};

TEST_F(SinkTest, AnswersForItsThreeInterfacesOnOneCount) {
    struct Case {
        const IID* iid;
        void* expected;
    };
    // The sink inherits IUnknown through several bases, so a direct cast to it would be ambiguous.
    // Going through CUnknown names the one that serves as the object's identity, which COM
    // requires to be the same pointer on every query.
    const Case cases[] = {{&IID_IUnknown, static_cast<IUnknown*>(static_cast<CUnknown*>(Sink()))},
                          {&IID_IMbnRadioEvents, static_cast<IMbnRadioEvents*>(Sink())},
                          {&IID_IMbnDeviceServicesEvents, static_cast<IMbnDeviceServicesEvents*>(Sink())}};
    // AddRef returns the new count, so subtracting one gives the count before this test. With a
    // count of 1, AddRef returns 2 and base is 1; a successful query then makes it 3, and
    // releasing that reference returns 2, which is base + 1. The extra reference is held until the
    // final Release brings the count back to base.
    const ULONG base = Sink()->AddRef() - 1;
    for (const Case& c : cases) {
        void* out = nullptr;
        ASSERT_EQ(Sink()->QueryInterface(*c.iid, &out), S_OK);
        EXPECT_EQ(out, c.expected);
        EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), base + 1) << "one count for every interface";
    }
    // The out parameter starts non-null, so finding it null afterwards proves that the refused
    // query cleared it rather than left it alone.
    void* out = static_cast<void*>(&Sentinel());
    EXPECT_EQ(Sink()->QueryInterface(IID_IMbnRadio, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(Sink()->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    // Through a sub-object's own table.
    ASSERT_EQ(Radio()->QueryInterface(IID_IMbnDeviceServicesEvents, &out), S_OK);
    EXPECT_EQ(static_cast<IUnknown*>(out)->Release(), base + 1);
    EXPECT_EQ(Sink()->Release(), base);
    EXPECT_EQ(Sink()->m_NotificationLength, 0u);
}

TEST_F(SinkTest, AQueryCompletionDeliversItsBytes) {
    Await(CompletionKind::Query);
    UniqueSafeArray data(MakeArray({0x5E, 0x01, 0xAA}, 3));
    // The array is only lent to the callback: the test's owner frees it when the scope ends, so
    // the sink has to copy the bytes and must not destroy it.
    EXPECT_EQ(Services()->OnQueryCommandComplete(nullptr, 1, data.get(), S_OK, kRequestId), S_OK);
    EXPECT_TRUE(EventSet(CompletionKind::Query));
    EXPECT_EQ(m_Device->m_QcLength, 3u);
    EXPECT_EQ(std::vector<uint8_t>(m_Device->m_QcBuffer, m_Device->m_QcBuffer + 3),
              (std::vector<uint8_t>{0x5E, 0x01, 0xAA}));
    EXPECT_EQ(m_Device->m_MbnStatus, S_OK);
    EXPECT_TRUE(Host().HasLine(4, "\t Response = "));
    EXPECT_TRUE(Host().HasLine(4, "5E "));
    EXPECT_TRUE(Host().HasLine(4, "\t NumElements = 3\n"));
    EXPECT_TRUE(Host().HasLine(3, "\t *****responseID = 1\n"));
}

struct QueryCase {
    const char* name;
    HRESULT status;
    bool withArray;
};

// A completion can lack usable data in two ways: a failure status, even with an array attached, or
// success with a null array. Both still count as answers, so the waiting command is woken and gets
// the status.
class QueryWithoutData : public SinkTest, public testing::WithParamInterface<QueryCase> {};

TEST_P(QueryWithoutData, StoresTheStatusAndLeavesTheLength) {
    Await(CompletionKind::Query);
    // The value 99 is a marker. Copying the two-element array would turn it into 2 and clearing it
    // would give 0, so 99 afterwards means the length was not touched.
    m_Device->m_QcLength = 99;
    UniqueSafeArray data(GetParam().withArray ? MakeArray({1, 2}) : UniqueSafeArray());
    EXPECT_EQ(Services()->OnQueryCommandComplete(nullptr, 1, data.get(), GetParam().status, kRequestId),
              S_OK);
    EXPECT_TRUE(EventSet(CompletionKind::Query));
    EXPECT_EQ(m_Device->m_QcLength, 99u);
    EXPECT_EQ(m_Device->m_MbnStatus, GetParam().status);
    // For the null array the expected status equals this starting value, so there the true result
    // of EndCompletion is what shows that a completion arrived. In the failure case the changed
    // status shows it as well.
    HRESULT status = S_OK;
    EXPECT_TRUE(m_Device->EndCompletion(CompletionKind::Query, &status));
    EXPECT_EQ(status, GetParam().status);
}

// The name becomes part of the test's name, so it must be unique in this list and use only
// characters that googletest accepts there.
INSTANTIATE_TEST_SUITE_P(Cases, QueryWithoutData,
                         testing::Values(QueryCase{"FailureStatus", E_ACCESSDENIED, true},
                                         QueryCase{"NullArray", S_OK, false}),
                         [](const testing::TestParamInfo<QueryCase>& param) { return param.param.name; });

// An empty array differs from a null one: it is a real answer of no bytes, so the length becomes 0
// instead of keeping its old value.
TEST_F(SinkTest, AnEmptyArrayStoresLengthZero) {
    Await(CompletionKind::Query);
    UniqueSafeArray data(MakeArray({}));
    EXPECT_EQ(Services()->OnQueryCommandComplete(nullptr, 1, data.get(), S_OK, kRequestId), S_OK);
    EXPECT_EQ(m_Device->m_QcLength, 0u);
    EXPECT_TRUE(Host().HasLine(4, "\n"));
    EXPECT_TRUE(Host().HasLine(4, "\t NumElements = 0\n"));
    EXPECT_FALSE(Host().HasLine(4, "\t Response = "));
}

// A response may come in several completion calls for one request. The module takes the first: the
// platform gives no sign of which fragment is the last, so appending would have to guess when the
// answer is whole. Later fragments are dropped and change nothing the waiting command reads; an answer
// cut short that way then fails the command's own checks instead of being pieced together.
TEST_F(SinkTest, LaterFragmentsOfOneResponseChangeNothing) {
    Await(CompletionKind::Query);
    UniqueSafeArray first(MakeArray({0xD3, 0x02}));
    UniqueSafeArray second(MakeArray({0x00, 0x00, 0x77}));
    EXPECT_EQ(Services()->OnQueryCommandComplete(nullptr, 1, first.get(), S_OK, kRequestId), S_OK);
    EXPECT_EQ(Services()->OnQueryCommandComplete(nullptr, 1, second.get(), S_OK, kRequestId), S_OK);
    // Starts as a failure so that S_OK afterwards must have been written by EndCompletion.
    HRESULT status = E_FAIL;
    EXPECT_TRUE(m_Device->EndCompletion(CompletionKind::Query, &status));
    EXPECT_EQ(status, S_OK);
    // The fragments have different sizes to tell the outcomes apart: keeping the first gives 2,
    // replacing it would give 3, and appending would give 5.
    EXPECT_EQ(m_Device->m_QcLength, 2u);
    EXPECT_EQ(m_Device->m_QcBuffer[0], 0xD3);
    EXPECT_EQ(m_Device->m_QcBuffer[1], 0x02);
}

TEST_F(SinkTest, AQueryResponseIsCutAtTheBufferCapacity) {
    Await(CompletionKind::Query);
    // 5000 bytes exceed the 4096 that the query buffer keeps. The values repeat every 256 bytes,
    // so index 4095 holds 0xFF, and finding it there shows that the buffer is filled to its last
    // byte.
    std::vector<uint8_t> bytes(5000);
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i);
    UniqueSafeArray data(MakeArray(bytes));
    g_TraceVerbosity = 3; // 5000 byte lines are not the point here
    EXPECT_EQ(Services()->OnQueryCommandComplete(nullptr, 1, data.get(), S_OK, kRequestId), S_OK);
    EXPECT_EQ(m_Device->m_QcLength, 4096u);
    EXPECT_EQ(m_Device->m_QcBuffer[4095], static_cast<uint8_t>(4095));
}

// Elements are read into one byte; wider elements must not be read into it.
TEST_F(SinkTest, AnArrayOfWiderElementsIsRefusedLikeUnreadableBounds) {
    Await(CompletionKind::Query);
    UniqueSafeArray data(MakeArray({1, 2, 3}, 0, VT_UI4));
    m_Device->m_QcLength = 99;
    // A VT_UI4 element takes four bytes, so reading one into a single byte would overwrite its
    // neighbours. The sink returns S_OK without recording an answer: the event stays unset, the
    // marker length survives, and EndCompletion reports that nothing completed.
    EXPECT_EQ(Services()->OnQueryCommandComplete(nullptr, 1, data.get(), S_OK, kRequestId), S_OK);
    EXPECT_FALSE(EventSet(CompletionKind::Query));
    EXPECT_EQ(m_Device->m_QcLength, 99u);
    HRESULT status = S_OK;
    EXPECT_FALSE(m_Device->EndCompletion(CompletionKind::Query, &status));
}

TEST_F(SinkTest, ASetCompletionWritesAtMostTheCapacityIntoTheWaitingBuffer) {
    // The buffer is larger than the capacity announced in m_ScMax, and its tail acts as a guard.
    // Of the six bytes supplied, four are copied and the last four must still be 0xCC; a fifth
    // byte written would show up as 5.
    BYTE buffer[8];
    std::memset(buffer, 0xCC, sizeof buffer);
    m_Device->m_ScBuffer = buffer;
    m_Device->m_ScMax = 4;
    Await(CompletionKind::Set);
    UniqueSafeArray data(MakeArray({1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(Services()->OnSetCommandComplete(nullptr, 2, data.get(), S_OK, kRequestId), S_OK);
    EXPECT_TRUE(EventSet(CompletionKind::Set));
    EXPECT_EQ(m_Device->m_ScLength, 4u);
    EXPECT_EQ(std::vector<uint8_t>(buffer, buffer + 8),
              (std::vector<uint8_t>{1, 2, 3, 4, 0xCC, 0xCC, 0xCC, 0xCC}));
    // Ending a Set also drops the device's pointer to the caller's buffer. That buffer lives on
    // the caller's stack, so a completion arriving later must not find the pointer still in place.
    m_Device->EndCompletion(CompletionKind::Set, nullptr);
    EXPECT_EQ(m_Device->m_ScBuffer, nullptr);
}

TEST_F(SinkTest, ASetCompletionNobodyWaitsForWritesNothing) {
    // No Await comes first, so request 7 has no claimant. The absence of a "01 " line shows that
    // the data was not even traced before the completion was dropped.
    UniqueSafeArray data(MakeArray({1, 2, 3}));
    EXPECT_EQ(Services()->OnSetCommandComplete(nullptr, 2, data.get(), S_OK, kRequestId), S_OK);
    EXPECT_EQ(m_Device->m_ScLength, 0u);
    EXPECT_FALSE(Host().HasLine(4, "01 "));
    EXPECT_TRUE(Host().HasLine(2, "\t Dropped a completion no command waits for: requestID = 7\n"));
}

TEST_F(SinkTest, SessionCompletionsStoreTheirStatus) {
    for (CompletionKind kind : {CompletionKind::OpenSession, CompletionKind::CloseSession}) {
        Await(kind);
        // Two results are in play here: E_HANDLE is the session's outcome, which must reach the
        // waiting command, while the callback's own return value to the platform stays S_OK.
        const HRESULT hr = kind == CompletionKind::OpenSession
                               ? Services()->OnOpenCommandSessionComplete(nullptr, E_HANDLE, kRequestId)
                               : Services()->OnCloseCommandSessionComplete(nullptr, E_HANDLE, kRequestId);
        EXPECT_EQ(hr, S_OK);
        EXPECT_TRUE(EventSet(kind));
        HRESULT status = S_OK;
        EXPECT_TRUE(m_Device->EndCompletion(kind, &status));
        EXPECT_EQ(status, E_HANDLE);
    }
    EXPECT_TRUE(Host().HasLine(4, "\t *****requestID = 7\n"));
}

// The list stays the platform's, which frees it after the call returns: the sink copies, and the list
// is still whole (and destroyable exactly once, by its owner) afterwards.
TEST_F(SinkTest, SupportedCommandsAreCopiedAndTheListLeftToThePlatform) {
    // 300 entries exceed the 256 that the device keeps. Ids count up from 0x1000, so the last one
    // kept, at index 255, is 0x10FF, while index 299 is beyond the copy and can only be read from
    // the list itself.
    SAFEARRAY* list = SafeArrayCreateVector(VT_UI4, 0, 300);
    ASSERT_NE(list, nullptr);
    UniqueSafeArray owner(list);
    for (LONG i = 0; i < 300; ++i) {
        ULONG id = 0x1000 + static_cast<ULONG>(i);
        SafeArrayPutElement(list, &i, &id);
    }
    ResetEvent(m_Device->m_EventOnQuerySupportedCommandsComplete.get());
    g_TraceVerbosity = 3;
    EXPECT_EQ(Services()->OnQuerySupportedCommandsComplete(nullptr, list, S_OK, 1), S_OK);
    EXPECT_EQ(m_Device->m_NumberOfSupportedCommands, 256u);
    EXPECT_EQ(m_Device->m_SupportedCommands[255], 0x1000u + 255);
    EXPECT_TRUE(Signalled(m_Device->m_EventOnQuerySupportedCommandsComplete.get()));
    LONG last = 299;
    ULONG id = 0;
    EXPECT_EQ(SafeArrayGetElement(list, &last, &id), S_OK) << "the sink destroyed the platform's list";
    EXPECT_EQ(id, 0x1000u + 299);
    // Releasing the owner first makes this the only destruction of the list. S_OK also shows that
    // the sink left no lock on it, since SafeArrayDestroy refuses a locked array.
    EXPECT_EQ(SafeArrayDestroy(owner.release()), S_OK);

    ResetEvent(m_Device->m_EventOnQuerySupportedCommandsComplete.get());
    // A failed query with no list keeps the commands learned earlier: the count stays 256, while
    // the new status is stored and the event is still set so that a waiter wakes.
    EXPECT_EQ(Services()->OnQuerySupportedCommandsComplete(nullptr, nullptr, E_HANDLE, 2), S_OK);
    EXPECT_EQ(m_Device->m_NumberOfSupportedCommands, 256u);
    EXPECT_EQ(m_Device->m_MbnStatus, E_HANDLE);
    EXPECT_TRUE(Signalled(m_Device->m_EventOnQuerySupportedCommandsComplete.get()));
}

// Arrays the sink cannot read are no answer, yet the platform is told S_OK: a sink must never fail.
TEST_F(SinkTest, UnreadableArraysAreNoAnswerAndStillS_OK) {
    BYTE buffer[8] = {};
    m_Device->m_ScBuffer = buffer;
    m_Device->m_ScMax = sizeof buffer;
    UniqueSafeArray wide(MakeArray({1, 2, 3}, 0, VT_UI4));
    // Set comes second because ending it drops the buffer pointer installed above. The buffer
    // starts at zero and the first element is 1, so any copy would show in buffer[0].
    for (CompletionKind kind : {CompletionKind::Query, CompletionKind::Set}) {
        Await(kind);
        const HRESULT hr = kind == CompletionKind::Query
                               ? Services()->OnQueryCommandComplete(nullptr, 1, wide.get(), S_OK, kRequestId)
                               : Services()->OnSetCommandComplete(nullptr, 1, wide.get(), S_OK, kRequestId);
        EXPECT_EQ(hr, S_OK);
        EXPECT_FALSE(EventSet(kind));
        EXPECT_FALSE(m_Device->EndCompletion(kind, nullptr));
    }
    EXPECT_EQ(buffer[0], 0u);
}

// The state is a plain integer so that a case can hold a value that is neither off nor on. The
// read field is the result of the radio's getter, not of the callback, and an empty events list
// demands that the host receives nothing.
struct RadioCase {
    const char* name;
    HRESULT read;
    int state;
    std::vector<uint32_t> events;
    const char* trace;
    uint32_t level;
};

class RadioChange : public SinkTest, public testing::WithParamInterface<RadioCase> {};

TEST_P(RadioChange, BecomesAParticipantEventAndAlwaysSetsTheEvent) {
    FakeRadio radio;
    // When the read result is a failure, FakeRadio leaves the caller's variable untouched, so the
    // state given in such a case never reaches the sink.
    radio.software = static_cast<ULONG>(GetParam().state);
    radio.result = GetParam().read;
    ResetEvent(m_Device->m_EventOnRadioStateChange.get());
    EXPECT_EQ(Radio()->OnRadioStateChange(&radio), S_OK);
    EXPECT_EQ(Host().EventTypes(), GetParam().events);
    EXPECT_TRUE(Signalled(m_Device->m_EventOnRadioStateChange.get()));
    EXPECT_TRUE(Host().HasLine(GetParam().level, GetParam().trace));
    // A change made outside the module refreshes the cache, so a later "SPPC" does not skip a switch.
    const bool read = SUCCEEDED(GetParam().read);
    // Caching depends on the read alone, not on whether the value is known. State 5 raises no
    // event but is still stored and marked as updated; a failed read leaves the flag at 0.
    EXPECT_EQ(m_Device->m_RadioStateUpdated, read ? 1u : 0u);
    if (read) {
        EXPECT_EQ(RadioStateValue(&m_Device->m_SoftwareRadioState), static_cast<ULONG>(GetParam().state));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, RadioChange,
    testing::Values(RadioCase{"On",
                              S_OK,
                              1,
                              {QAVO_EVENT_PARTICIPANT_RESUME},
                              "\t *****Received OnRadioStateChange(1) Event\n",
                              3},
                    RadioCase{"Off",
                              S_OK,
                              0,
                              {QAVO_EVENT_PARTICIPANT_SUSPEND},
                              "\t *****Received OnRadioStateChange(0) Event\n",
                              3},
                    RadioCase{"Unknown", S_OK, 5, {}, "\t Unknown SoftwareRadioState\n", 1},
                    RadioCase{
                        "Unreadable", E_ACCESSDENIED, 1, {}, "\t Failed getting SoftwareRadioState\n", 1}),
    [](const testing::TestParamInfo<RadioCase>& param) { return param.param.name; });

TEST_F(SinkTest, ASwitchCompletionRefreshesTheCacheAndStoresItsStatus) {
    FakeRadio radio;
    // Off differs from FakeRadio's default of on, so the cached value, the suspend event and the
    // traced word must all come from reading this radio.
    radio.software = MBN_RADIO_OFF;
    Await(CompletionKind::SoftwareRadio);
    EXPECT_EQ(Radio()->OnSetSoftwareRadioStateComplete(&radio, kRequestId, S_OK), S_OK);
    EXPECT_EQ(m_Device->m_SoftwareRadioState, MBN_RADIO_OFF);
    EXPECT_EQ(m_Device->m_RadioStateUpdated, 1u);
    EXPECT_EQ(Host().EventTypes(), std::vector<uint32_t>{QAVO_EVENT_PARTICIPANT_SUSPEND});
    EXPECT_TRUE(Host().HasLine(4, "\t OnSetSoftwareRadioStateComplete: New SoftwareRadioState \tOff\n"));
    EXPECT_TRUE(EventSet(CompletionKind::SoftwareRadio));
}

// The platform may also raise OnRadioStateChange for our own switch, before or after its completion:
// every report is one event, as the platform sends it, and each one refreshes the radio cache.
TEST_F(SinkTest, EveryRadioReportIsOneEventAndRefreshesTheCache) {
    for (bool changeFirst : {false, true}) {
        SCOPED_TRACE(changeFirst ? "change first" : "completion first");
        Host().Reset();
        FakeRadio radio;
        Await(CompletionKind::SoftwareRadio);
        // Runs both reports in the chosen order: changeFirst, then its opposite. With changeFirst
        // false, the completion comes first and the change second.
        for (bool change : {changeFirst, !changeFirst}) {
            // The two reports carry different states, so their events reveal the order: the change
            // gives a suspend and the completion a resume. The flag is cleared before each report,
            // because a 1 left by the first would hide a second that did not refresh the cache.
            radio.software = change ? MBN_RADIO_OFF : MBN_RADIO_ON;
            m_Device->m_RadioStateUpdated = 0;
            EXPECT_EQ(change ? Radio()->OnRadioStateChange(&radio)
                             : Radio()->OnSetSoftwareRadioStateComplete(&radio, kRequestId, S_OK),
                      S_OK);
            EXPECT_EQ(m_Device->m_RadioStateUpdated, 1u) << "the report left the cache stale";
            EXPECT_EQ(m_Device->m_SoftwareRadioState, radio.software);
        }
        // Ends this round's wait before the next round arms the same kind again.
        m_Device->EndCompletion(CompletionKind::SoftwareRadio, nullptr);
        const uint32_t completion = QAVO_EVENT_PARTICIPANT_RESUME;
        const uint32_t change = QAVO_EVENT_PARTICIPANT_SUSPEND;
        const std::vector<uint32_t> expected = changeFirst ? std::vector<uint32_t>{change, completion}
                                                           : std::vector<uint32_t>{completion, change};
        EXPECT_EQ(Host().EventTypes(), expected);
    }
}

// The report of a switch that a host request waits for is that request's event: the request does not
// return before the host has it. A change reported once the completion was taken is not the request's.
TEST_F(SinkTest, ASwitchReportIsAnEventOfTheRequestWaitingForIt) {
    FakeRadio radio;
    radio.software = MBN_RADIO_OFF;
    // Stops the host at this trace line, which keeps the suspend event undelivered until
    // ReleaseLine and gives the test time to see whether the request waits for it.
    Host().HoldLine("Sending QAVO_EVENT_PARTICIPANT_SUSPEND event to QAVO\n");
    // The request needs a thread of its own: AwaitDelivery blocks while the line is held, and only
    // the test's thread can release it.
    auto request = std::async(std::launch::async, [&] {
        // Created before the completion is armed, so it is already in place when the switch is
        // reported. The second radio report comes after EndCompletion, when the request no longer
        // waits for a switch.
        RequestEvents events;
        Await(CompletionKind::SoftwareRadio);
        EXPECT_EQ(Radio()->OnSetSoftwareRadioStateComplete(&radio, kRequestId, S_OK), S_OK);
        m_Device->EndCompletion(CompletionKind::SoftwareRadio, nullptr);
        FakeRadio later;
        later.software = MBN_RADIO_ON;
        EXPECT_EQ(Radio()->OnRadioStateChange(&later), S_OK);
        events.AwaitDelivery();
    });
    ASSERT_TRUE(Host().WaitHoldingLine()) << "the switch's report never went to the host";
    // The timeout is the expected result: 100 ms after the host was stopped, the request must
    // still be blocked.
    EXPECT_EQ(request.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout)
        << "the request returned before the host had its event";
    Host().ReleaseLine();
    // Joins the request's thread before the host's events are read, and rethrows anything it
    // threw.
    request.get();
    EXPECT_EQ(Host().EventTypes(),
              (std::vector<uint32_t>{QAVO_EVENT_PARTICIPANT_SUSPEND, QAVO_EVENT_PARTICIPANT_RESUME}));
}

TEST_F(SinkTest, ASwitchCompletionWhoseStateCannotBeReadStillCompletes) {
    FakeRadio radio;
    radio.result = E_ACCESSDENIED;
    Await(CompletionKind::SoftwareRadio);
    // The two failures differ on purpose: reading the state gives E_ACCESSDENIED and the switch
    // itself E_HANDLE. Getting E_HANDLE back shows that the waiting command receives the switch's
    // own outcome and that the failed read does not replace it.
    EXPECT_EQ(Radio()->OnSetSoftwareRadioStateComplete(&radio, kRequestId, E_HANDLE), S_OK);
    EXPECT_TRUE(Host().HasLine(1, "OnSetSoftwareRadioStateComplete: get_SoftwareRadioState failed\n"));
    EXPECT_TRUE(Host().Events().empty());
    EXPECT_EQ(m_Device->m_RadioStateUpdated, 0u);
    EXPECT_TRUE(EventSet(CompletionKind::SoftwareRadio));
    HRESULT status = S_OK;
    m_Device->EndCompletion(CompletionKind::SoftwareRadio, &status);
    EXPECT_EQ(status, E_HANDLE);
}

TEST_F(SinkTest, CallbacksNoCommandWaitsForSetTheirEvents) {
    struct Case {
        const char* name;
        HANDLE event;
        std::function<HRESULT()> call;
        // False for the callbacks that carry no status argument, OnReadData and
        // OnInterfaceStateChange, which must leave the stored status as it was.
        bool storesStatus;
    };
    UniqueSafeArray data(MakeArray({1}));
    const std::vector<Case> cases = {
        {"OpenData", m_Device->m_EventOnOpenDataSessionComplete.get(),
         [&] { return Services()->OnOpenDataSessionComplete(nullptr, E_HANDLE, 1); }, true},
        {"CloseData", m_Device->m_EventOnCloseDataSessionComplete.get(),
         [&] { return Services()->OnCloseDataSessionComplete(nullptr, E_ABORT, 1); }, true},
        {"WriteData", m_Device->m_EventOnWriteDataComplete.get(),
         [&] { return Services()->OnWriteDataComplete(nullptr, E_POINTER, 1); }, true},
        {"ReadData", m_Device->m_EventOnReadData.get(),
         [&] { return Services()->OnReadData(nullptr, data.get()); }, false},
        {"InterfaceState", m_Device->m_EventOnInterfaceStateChange.get(),
         [&] {
             return Services()->OnInterfaceStateChange(nullptr,
                                                       MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_ARRIVAL);
         },
         false},
    };
    for (const Case& c : cases) {
        // A marker equal to none of the statuses passed in, so any store is visible. It is set
        // again for each case because the earlier one may have replaced it.
        m_Device->m_MbnStatus = 12345;
        ResetEvent(c.event);
        EXPECT_EQ(c.call(), S_OK) << c.name;
        EXPECT_TRUE(Signalled(c.event)) << c.name;
        EXPECT_EQ(m_Device->m_MbnStatus != 12345, c.storesStatus) << c.name;
    }
    EXPECT_TRUE(Host().HasLine(3, "\t *****Received OnOpenDataSessionComplete Event\n"));
    EXPECT_TRUE(Host().HasLine(4, "\t *****Received OnReadData Event\n"));
}

// Each callback's own lines, in order and at their levels, before anything its hand-over traces: its
// arrival, then the arguments it shows.
TEST_F(SinkTest, EachCallbackTracesItsArrivalAndArguments) {
    using Line = std::pair<uint32_t, std::string>;
    struct Case {
        const char* callback;
        uint32_t arrivalLevel;
        std::function<HRESULT()> call;
        std::vector<Line> arguments;
    };
    // Only traced, never called: the platform's pointer shows as its low 32 bits.
    IMbnDeviceService* const service = reinterpret_cast<IMbnDeviceService*>(uintptr_t{0x1234ABCD});
    // The levels are part of what is compared: the same text at another level counts as a
    // mismatch.
    const Line pointer{4, "\t *****deviceService = 1234abcd\n"};
    const Line status{4, "\t *****status = 80004005\n"};
    // The id 26 reads differently in the two bases, 1a in hexadecimal and 26 in decimal, so the
    // test can tell which one a callback uses: the close callbacks print hexadecimal, the set and
    // query completions decimal.
    const Line hexId{4, "\t *****requestID = 1a\n"};
    const Line id{4, "\t *****requestID = 26\n"};
    const Line response{4, "\t *****responseID = 5\n"};
    UniqueSafeArray data(MakeArray({1}));
    IMbnDeviceServicesEvents* const events = Services();
    const std::vector<Case> cases = {
        {"OnOpenCommandSessionComplete",
         4,
         [&] { return events->OnOpenCommandSessionComplete(service, E_FAIL, 26); },
         {pointer, status}},
        {"OnCloseCommandSessionComplete",
         4,
         [&] { return events->OnCloseCommandSessionComplete(service, E_FAIL, 26); },
         {status, hexId}},
        {"OnOpenDataSessionComplete",
         3,
         [&] { return events->OnOpenDataSessionComplete(service, E_FAIL, 26); },
         {}},
        {"OnCloseDataSessionComplete",
         4,
         [&] { return events->OnCloseDataSessionComplete(service, E_FAIL, 26); },
         {status, hexId}},
        {"OnWriteDataComplete", 4, [&] { return events->OnWriteDataComplete(service, E_FAIL, 26); }, {}},
        {"OnReadData", 4, [&] { return events->OnReadData(service, data.get()); }, {}},
        {"OnInterfaceStateChange",
         4,
         [&] {
             return events->OnInterfaceStateChange(nullptr, MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_ARRIVAL);
         },
         {}},
        {"OnQuerySupportedCommandsComplete",
         4,
         [&] { return events->OnQuerySupportedCommandsComplete(service, nullptr, E_FAIL, 26); },
         {}},
        {"OnSetCommandComplete",
         4,
         [&] { return events->OnSetCommandComplete(service, 5, nullptr, E_FAIL, 26); },
         {id, response, status}},
        {"OnQueryCommandComplete",
         4,
         [&] { return events->OnQueryCommandComplete(service, 5, nullptr, E_FAIL, 26); },
         {pointer, id, {3, response.second}, {3, status.second}}},
    };
    for (const Case& c : cases) {
        // Clears the previous callback's lines, since the comparison starts at the first line
        // recorded.
        Host().Reset();
        EXPECT_EQ(c.call(), S_OK) << c.callback;
        std::vector<Line> expected = {
            {c.arrivalLevel, std::string("\t *****Received ") + c.callback + " Event\n"}};
        expected.insert(expected.end(), c.arguments.begin(), c.arguments.end());
        std::vector<Line> traced;
        for (const LogLine& line : Host().Lines())
            traced.emplace_back(line.level, line.text);
        // Checked before the resize, which would otherwise pad a short trace with blank lines.
        // Cutting to the expected size ignores what follows the callback's own lines: for
        // OnQueryCommandComplete, the arrival and four arguments make five lines to compare.
        ASSERT_GE(traced.size(), expected.size()) << c.callback;
        traced.resize(expected.size());
        EXPECT_EQ(traced, expected) << c.callback;
    }
}

// A sink the platform still holds outlives the device: its callbacks must not reach the freed object.
TEST_F(SinkTest, CallbacksAfterTheDeviceIsGoneTouchNothing) {
    CMbnSinks* sink = Sink();
    // This reference keeps the sink alive once the device has given up its own. The pointer is
    // fetched while the device still exists and is used directly from here on.
    sink->AddRef();
    CMbimDeviceInterface* device = WithdrawWwanDevice();
    device->Release();
    // The fixture's pointer would otherwise dangle after the release above.
    m_Device = nullptr;
    FakeRadio radio;
    UniqueSafeArray data(MakeArray({1, 2}));
    IMbnDeviceServicesEvents* services = sink;
    IMbnRadioEvents* radioEvents = sink;
    EXPECT_EQ(services->OnQueryCommandComplete(nullptr, 1, data.get(), S_OK, 1), S_OK);
    EXPECT_EQ(services->OnSetCommandComplete(nullptr, 1, data.get(), S_OK, 1), S_OK);
    EXPECT_EQ(services->OnOpenCommandSessionComplete(nullptr, S_OK, 1), S_OK);
    EXPECT_EQ(services->OnReadData(nullptr, data.get()), S_OK);
    EXPECT_EQ(radioEvents->OnSetSoftwareRadioStateComplete(&radio, 1, S_OK), S_OK);
    EXPECT_EQ(radioEvents->OnRadioStateChange(&radio), S_OK);
    // Zero means that the test held the last reference: the device released its own when it went
    // away, and none of the late callbacks kept one.
    EXPECT_EQ(sink->Release(), 0u);
}

} // namespace
} // namespace qavo_test
