// Command sessions, query and set commands, and the radio state against a virtual modem.
#include "tests/device/device_fixture.h"

namespace qavo_test {
namespace {

// A device connected to one modem (managers, subscriptions, vendor service, radio), not yet probed.
class ConnectedDeviceTest : public DeviceTest {
  protected:
    // Opens no command session, so session counters start at 0 for each test. `accepted` is the
    // code with which the modem takes a request, S_OK or E_PENDING. A failing ASSERT here leaves
    // only this helper, not the test that called it.
    void Connect(int32_t accepted = S_OK) {
        m_Modem = AddModem(accepted);
        m_Id = InterfaceId(m_Modem);
        ASSERT_EQ(m_Device->InitManagers(), S_OK);
        ASSERT_EQ(m_Device->ConnectInterface(m_Id.c_str()), S_OK);
    }
    // `length` carries the capacity of `response` in and the length of the answer out, and may be
    // null. No session has to be open beforehand, because QueryCommand opens one itself.
    BOOL Query(ULONG commandId, std::vector<uint8_t> payload, ULONG* length, BYTE* response) {
        return m_Device->QueryCommand(m_Id.c_str(), VendorDeviceServiceId, commandId,
                                      static_cast<ULONG>(payload.size()), payload.data(), length, response);
    }
    // The payload is all zeros but for its first byte. As with a query, `length` goes in as the
    // capacity of `echo` and comes back as the response length, but only when the command
    // succeeds.
    BOOL SetThresholds(BYTE* echo, ULONG* length) {
        std::vector<uint8_t> payload(kThresholdPayloadSize, 0);
        payload[0] = 1;
        return m_Device->SetCommand(m_Id.c_str(), VendorDeviceServiceId, ThermalCommandId,
                                    kThresholdPayloadSize, payload.data(), length, echo);
    }
    // Counts closed sessions too: CloseCommandSession clears SessionOpen but leaves InUse set.
    // CloseOpenSessions and DisconnectInterface bring the count back to 0.
    size_t EntriesInUse() const {
        size_t n = 0;
        for (const CommandSessionEntry& entry : m_Device->m_CommandSessions)
            n += entry.InUse;
        return n;
    }

    int m_Modem = 0;
    std::wstring m_Id;
};

// ---- Command session ----

TEST_F(ConnectedDeviceTest, OpeningRecordsTheSessionAndAnOpenSessionReturnsAtOnce) {
    Connect();
    ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    EXPECT_EQ(Counters(m_Modem).sessions_opened, 1u);
    EXPECT_EQ(EntriesInUse(), 1u);
    EXPECT_EQ(std::wstring(m_Device->m_CommandSessions[0].DeviceServiceId), VendorDeviceServiceId);
    EXPECT_EQ(m_Device->m_CommandSessions[0].SessionOpen, 1u);

    // Clears the trace of the first open, so that the checks below see only what the second call
    // writes.
    Host().Reset();
    ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    EXPECT_EQ(Counters(m_Modem).sessions_opened, 1u);
    EXPECT_EQ(EntriesInUse(), 1u);
    // The service object's flag is a snapshot from before the open; the recorded session counts.
    EXPECT_TRUE(Host().HasLine(4, "\t bCommandSessionOpen = 0\n"));
    EXPECT_FALSE(Traced("\t OpenCommandSession\n"));
}

TEST_F(ConnectedDeviceTest, OpenWhoseCompletionNeverComesTimesOutAtTheSessionLimit) {
    Connect();
    Fault(m_Modem, MBNSIM_OP_SESSION_OPEN, MBNSIM_FAULT_NEVER_COMPLETE);
    WatchWaits();
    EXPECT_FALSE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    // The HRESULT form of WAIT_TIMEOUT: 0x80070000 combined with 0x102. The other timeout tests
    // expect the same value.
    EXPECT_EQ(m_Device->LastError(), static_cast<HRESULT>(0x80070102));
    // The limit handed to the wait is compared, not the elapsed time, so a slow machine can't make
    // this check fail.
    EXPECT_EQ(WaitWatch::LastLimit().load(), 5000u);
    // A session whose open was never confirmed leaves no entry behind.
    EXPECT_EQ(EntriesInUse(), 0u);
}

TEST_F(ConnectedDeviceTest, OpenWithAFailedCompletionReportsItsStatus) {
    Connect();
    Fault(m_Modem, MBNSIM_OP_SESSION_OPEN, MBNSIM_FAULT_FAIL_STATUS, E_ACCESSDENIED);
    EXPECT_FALSE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    EXPECT_EQ(m_Device->LastError(), E_ACCESSDENIED);
    EXPECT_TRUE(Host().HasLine(1, "\t if (FAILED(0x80070005))\n"));
}

TEST_F(ConnectedDeviceTest, ADeviceServiceIdThatDoesNotFitFailsAfterOpening) {
    Connect();
    // 64 characters are more than an entry's DeviceServiceId can hold. The id is stored only after
    // the platform has opened the session, so the modem counts one open while the call fails and
    // no entry is in use.
    const std::wstring longId(64, L'A');
    EXPECT_FALSE(m_Device->OpenCommandSession(m_Id.c_str(), longId.c_str()));
    EXPECT_EQ(m_Device->LastError(), static_cast<HRESULT>(0x800401F4));
    EXPECT_EQ(Counters(m_Modem).sessions_opened, 1u);
    EXPECT_EQ(EntriesInUse(), 0u);
}

TEST_F(ConnectedDeviceTest, FailedCloseLeavesTheEntryOpenUntilAllSessionsAreClosed) {
    Connect();
    ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    Fault(m_Modem, MBNSIM_OP_SESSION_CLOSE, MBNSIM_FAULT_FAIL_STATUS, E_ACCESSDENIED);
    EXPECT_FALSE(m_Device->CloseCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    // The close reports a plain 1 here, not the E_ACCESSDENIED that its completion carried.
    EXPECT_EQ(m_Device->LastError(), 1);
    EXPECT_EQ(m_Device->m_CommandSessions[0].SessionOpen, 1u);
    // Clears the entry as a whole, both InUse and SessionOpen, where the failed single close had
    // left it marked open.
    m_Device->CloseOpenSessions();
    EXPECT_EQ(EntriesInUse(), 0u);
    EXPECT_EQ(m_Device->m_CommandSessions[0].SessionOpen, 0u);
}

TEST_F(ConnectedDeviceTest, CloseMarksTheEntryClosed) {
    Connect();
    ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    EXPECT_TRUE(m_Device->CloseCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    // The entry keeps its place in the table after a close; only the open flag drops.
    EXPECT_EQ(m_Device->m_CommandSessions[0].InUse, 1u);
    EXPECT_EQ(m_Device->m_CommandSessions[0].SessionOpen, 0u);
    // Starts at 1 so that the 0 expected below has to come from the modem. The test of the full
    // table starts at 0 and expects 1 for the same reason.
    int open = 1;
    ASSERT_EQ(mbnsim_modem_session_open(m_Modem, &open), S_OK);
    EXPECT_EQ(open, 0);
}

TEST_F(ConnectedDeviceTest, AThirtyThirdSessionOpensUnrecordedAndIsNotClosed) {
    Connect();
    // Fills the whole table with closed sessions of another id. The open below then finds neither
    // an entry for its own id nor a free one, and still succeeds on the modem.
    for (CommandSessionEntry& entry : m_Device->m_CommandSessions) {
        entry.InUse = 1;
        entry.SessionOpen = 0;
        std::wcscpy(entry.DeviceServiceId, L"{other}");
    }
    ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    int open = 0;
    ASSERT_EQ(mbnsim_modem_session_open(m_Modem, &open), S_OK);
    EXPECT_EQ(open, 1);
    // Works from the recorded entries, and none of them is marked open. The unrecorded session
    // therefore stays open and the modem counts no close.
    m_Device->CloseOpenSessions();
    EXPECT_EQ(Counters(m_Modem).sessions_closed, 0u);
}

TEST_F(ConnectedDeviceTest, DisconnectClosesTheRecordedSession) {
    Connect();
    ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    m_Device->DisconnectInterface();
    EXPECT_EQ(Counters(m_Modem).sessions_closed, 1u);
    EXPECT_EQ(EntriesInUse(), 0u);
    // The service object goes with the connection; commands need a new ConnectInterface before
    // they can work again.
    EXPECT_EQ(m_Device->m_MbnDeviceService.get(), nullptr);
}

// ---- Query and set ----

TEST_F(ConnectedDeviceTest, QueryCopiesTheResponseAndReportsItsLength) {
    Connect();
    const std::vector<uint8_t> five = {1, 2, 3, 4, 5};
    ASSERT_EQ(mbnsim_modem_set_act_info(m_Modem, five.data(), 5), S_OK);
    BYTE response[16];
    // The filler shows which bytes were written. With a five-byte answer, response[5] is the first
    // that must still hold 0xCC.
    std::memset(response, 0xCC, sizeof response);
    ULONG length = sizeof response;
    ASSERT_TRUE(Query(ActFreqInfoCommandId, {0, 0, 0, 0}, &length, response));
    EXPECT_EQ(length, 5u);
    EXPECT_EQ(std::vector<uint8_t>(response, response + 5), five);
    EXPECT_EQ(response[5], 0xCC);
    EXPECT_TRUE(Host().HasLine(3, "Command \"QueryCommand\" completed successfully.\n"));
}

TEST_F(ConnectedDeviceTest, QueryNeverCopiesMoreThanTheCapacity) {
    Connect();
    BYTE response[16];
    std::memset(response, 0xCC, sizeof response);
    // Capacity 10 against an answer of 84 bytes: bytes 0 to 9 may be written, 10 to 15 must keep
    // the filler. The length comes back as 84, the size of the whole answer, so a caller has to
    // compare it with its capacity before reading that many bytes.
    ULONG length = 10;
    ASSERT_TRUE(Query(ActFreqInfoCommandId, {0, 0, 0, 0}, &length, response));
    EXPECT_EQ(length, 84u);
    for (size_t i = 10; i < sizeof response; ++i)
        EXPECT_EQ(response[i], 0xCC) << i;
}

TEST_F(ConnectedDeviceTest, QueryWithoutResponseLengthStillSucceeds) {
    Connect();
    BYTE response[8];
    std::memset(response, 0xCC, sizeof response);
    // A null length leaves the device without a capacity, so it copies nothing, yet the query
    // itself counts as a success.
    EXPECT_TRUE(Query(ThermalCommandId, {0, 0, 0, 0}, nullptr, response));
    EXPECT_TRUE(Host().HasLine(1, "\t pulResponseLength = NULL\n"));
    EXPECT_EQ(response[0], 0xCC);
}

TEST_F(ConnectedDeviceTest, QueryOfNoBytesOpensTheSessionButSendsNothing) {
    Connect();
    ULONG length = 4;
    BYTE response[4];
    // The session is opened before the payload size is looked at, which is why the modem counts
    // one open but no query.
    EXPECT_FALSE(m_Device->QueryCommand(m_Id.c_str(), VendorDeviceServiceId, ThermalCommandId, 0, nullptr,
                                        &length, response));
    EXPECT_EQ(m_Device->LastError(), 1);
    EXPECT_EQ(Counters(m_Modem).sessions_opened, 1u);
    EXPECT_EQ(Counters(m_Modem).queries, 0u);
}

TEST_F(ConnectedDeviceTest, CommandBytesAreTracedOneByOne) {
    Connect();
    ULONG length = 8;
    BYTE response[8];
    // The result is ignored on purpose, since only the trace of the three payload bytes matters
    // here.
    Query(ThermalCommandId, {0x01, 0x02, 0x0A}, &length, response);
    const std::vector<LogLine> lines = Host().Lines();
    std::vector<std::string> bytes;
    bool inData = false;
    for (const LogLine& line : lines) {
        // The header line starts the dump and a lone newline ends it. Each line between them holds
        // one byte as two uppercase hex digits and a space, so 0x0A is traced as "0A ".
        if (line.text == "\t Command Data=") {
            inData = true;
        } else if (inData && line.text == "\n") {
            break;
        } else if (inData) {
            bytes.push_back(line.text);
            EXPECT_EQ(line.level, 4u);
        }
    }
    EXPECT_EQ(bytes, (std::vector<std::string>{"01 ", "02 ", "0A "}));
}

TEST_F(ConnectedDeviceTest, PendingIsAcceptedLikeSuccessWithoutTheRequestIdLine) {
    // E_PENDING is a failure code by its sign bit, so a bare FAILED() check would turn these
    // commands away. The device has to go on and wait for the completion just as after S_OK.
    Connect(E_PENDING);
    ULONG length = 8;
    BYTE response[8] = {};
    EXPECT_TRUE(Query(ThermalCommandId, {0, 0, 0, 0}, &length, response));
    // The capacity was 8; the thermal answer has 4 bytes.
    EXPECT_EQ(length, 4u);
    EXPECT_TRUE(Host().HasLine(3, "\t QueryCommand call successful\n"));
    EXPECT_FALSE(Traced("waiting for callback -> requestID"));
    BYTE echo[kThresholdPayloadSize] = {};
    ULONG echoLength = kThresholdPayloadSize;
    EXPECT_TRUE(SetThresholds(echo, &echoLength));
    EXPECT_EQ(echoLength, kThresholdPayloadSize);
}

// A query may carry at most MaxCommandSize bytes, a set less than that; a larger payload is refused
// with a clear failure and never reaches the platform.
TEST_F(ConnectedDeviceTest, PayloadsBeyondTheMaxCommandSizeAreNeverSent) {
    Connect();
    // The limit the device starts with is far above both payloads, so each case below overrides it
    // to put the limit right at the edge.
    ASSERT_EQ(m_Device->m_MaxCommandSize, 4096u);
    struct Case {
        bool isSet;
        ULONG max;
        bool sent;
    };
    // The query payload has 4 bytes: it goes out at a limit of 4 and is refused at 3. The set
    // payload has 56 bytes and must stay below the limit, so it goes out at 57 and is refused at
    // 56.
    const Case cases[] = {{false, 4, true}, {false, 3, false}, {true, 57, true}, {true, 56, false}};
    for (const Case& c : cases) {
        m_Device->m_MaxCommandSize = c.max;
        // The modem's count runs on across the cases, so each case is judged by the difference
        // from this value.
        const uint32_t before = mbnsim_command_count(m_Modem, c.isSet ? 1 : 0, ThermalCommandId);
        BYTE response[kProbeResponseSize] = {};
        ULONG length = sizeof response;
        const BOOL ok = c.isSet ? SetThresholds(response, &length)
                                : Query(ThermalCommandId, {0, 0, 0, 0}, &length, response);
        // The count is read only once the simulator is idle, so a command still in progress can't
        // be missed.
        ASSERT_TRUE(mbnsim_wait_idle(10000));
        const uint32_t sent = mbnsim_command_count(m_Modem, c.isSet ? 1 : 0, ThermalCommandId) - before;
        EXPECT_EQ(sent, c.sent ? 1u : 0u) << (c.isSet ? "set" : "query") << " max " << c.max;
        if (!c.sent) {
            EXPECT_FALSE(ok);
            EXPECT_EQ(m_Device->LastError(), kCommandTooLarge);
        }
    }
    EXPECT_TRUE(Host().HasLine(1, "\t QueryCommand payload of 4 bytes exceeds MaxCommandSize 3: not sent\n"));
    EXPECT_TRUE(Host().HasLine(1, "\t SetCommand payload of 56 bytes exceeds MaxCommandSize 56: not sent\n"));
}

// Uses the plain fixture, which connects no interface, so there is no vendor service to send
// through. Both commands must fail with E_FAIL and not reach for the absent service.
TEST_F(DeviceTest, CommandsWithoutADeviceServiceFail) {
    ULONG length = 4;
    BYTE response[4];
    const BYTE payload[4] = {};
    EXPECT_FALSE(
        m_Device->QueryCommand(L"x", VendorDeviceServiceId, ThermalCommandId, 4, payload, &length, response));
    EXPECT_EQ(m_Device->LastError(), E_FAIL);
    EXPECT_FALSE(
        m_Device->SetCommand(L"x", VendorDeviceServiceId, ThermalCommandId, 4, payload, &length, response));
    EXPECT_EQ(m_Device->LastError(), E_FAIL);
}

TEST_F(ConnectedDeviceTest, ACommandWhoseSessionDoesNotOpenFailsWith0x32) {
    Connect();
    Fault(m_Modem, MBNSIM_OP_SESSION_OPEN, MBNSIM_FAULT_REFUSE, E_ACCESSDENIED);
    ULONG length = 4;
    BYTE response[4];
    EXPECT_FALSE(Query(ThermalCommandId, {0, 0, 0, 0}, &length, response));
    // The caller gets this fixed code in place of the E_ACCESSDENIED with which the open was
    // refused.
    EXPECT_EQ(m_Device->LastError(), 0x32);
    EXPECT_TRUE(Host().HasLine(1, "\t OpenCommandSession failed\n"));
}

// One way in which the platform can fail a command, run against both query and set. `result` is
// what the platform returns or completes with, `expected` what LastError() must then give. They
// differ for a command that never completes, where the device supplies the timeout code itself.
struct CommandFault {
    const char* name;
    int kind;
    int32_t result;
    HRESULT expected;
    const char* trace; // a line the failure must leave, "" for none
};

class CommandFailure : public ConnectedDeviceTest, public testing::WithParamInterface<CommandFault> {};

TEST_P(CommandFailure, QueryReportsTheCause) {
    Connect();
    // Opened before the fault is armed, so that the failure can come only from the query itself
    // and not from the open it would otherwise do first.
    ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    Fault(m_Modem, MBNSIM_OP_QUERY, GetParam().kind, GetParam().result);
    WatchWaits();
    ULONG length = 8;
    BYTE response[8];
    EXPECT_FALSE(Query(ThermalCommandId, {0, 0, 0, 0}, &length, response));
    EXPECT_EQ(m_Device->LastError(), GetParam().expected);
    if (*GetParam().trace != 0) {
        // The table holds only the part after the command's name, so that one row serves both the
        // query and the set test.
        EXPECT_TRUE(Host().HasLine(2, std::string("\t QueryCommand") + GetParam().trace));
    }
    if (GetParam().kind == MBNSIM_FAULT_NEVER_COMPLETE) {
        EXPECT_EQ(WaitWatch::LastLimit().load(), 5000u);
    }
}

TEST_P(CommandFailure, SetReportsTheCause) {
    Connect();
    ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    Fault(m_Modem, MBNSIM_OP_SET, GetParam().kind, GetParam().result);
    WatchWaits();
    BYTE echo[kThresholdPayloadSize];
    std::memset(echo, 0xCC, sizeof echo);
    ULONG length = kThresholdPayloadSize;
    EXPECT_FALSE(SetThresholds(echo, &length));
    EXPECT_EQ(m_Device->LastError(), GetParam().expected);
    EXPECT_EQ(length, kThresholdPayloadSize) << "the length is written only on success";
    // The device must let go of the caller's echo buffer when a set fails. Otherwise a completion
    // that comes later could write into memory the caller has already reused.
    EXPECT_EQ(m_Device->m_ScBuffer, nullptr);
    if (*GetParam().trace != 0) {
        EXPECT_TRUE(Host().HasLine(2, std::string("\t SetCommand") + GetParam().trace));
    }
    if (GetParam().kind == MBNSIM_FAULT_NEVER_COMPLETE) {
        EXPECT_EQ(WaitWatch::LastLimit().load(), 5000u);
    }
}

// The three rows fail at different points: the call itself is refused, the completion arrives with
// a failing status, or no completion arrives and the wait runs out.
INSTANTIATE_TEST_SUITE_P(Cases, CommandFailure,
                         testing::Values(CommandFault{"Refused", MBNSIM_FAULT_REFUSE, E_ACCESSDENIED,
                                                      E_ACCESSDENIED, " call PENDING/FAIL\n"},
                                         CommandFault{"FailureStatus", MBNSIM_FAULT_FAIL_STATUS, E_HANDLE,
                                                      E_HANDLE, ""},
                                         CommandFault{"NeverCompletes", MBNSIM_FAULT_NEVER_COMPLETE, 0,
                                                      static_cast<HRESULT>(0x80070102), ""}),
                         [](const testing::TestParamInfo<CommandFault>& param) { return param.param.name; });

TEST_F(ConnectedDeviceTest, AFailedQueryStatusIsTraced) {
    Connect();
    Fault(m_Modem, MBNSIM_OP_QUERY, MBNSIM_FAULT_FAIL_STATUS, E_ACCESSDENIED);
    ULONG length = 8;
    BYTE response[8];
    EXPECT_FALSE(Query(ThermalCommandId, {0, 0, 0, 0}, &length, response));
    // The same code appears in two forms: bare hex digits in the status line, and with a 0x prefix
    // in the closing error line.
    EXPECT_TRUE(Host().HasLine(1, "\t m_MbnStatus = 80070005\n"));
    EXPECT_TRUE(Host().HasLine(3, "Got error 0x80070005  for command \"QueryCommand\"\n"));
}

TEST_F(ConnectedDeviceTest, ASetCompletionArrivingAfterTheTimeOutWritesNothing) {
    Connect();
    ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    mbnsim_fault late{};
    late.op = MBNSIM_OP_SET;
    late.kind = MBNSIM_FAULT_LATE;
    late.delay_ms = 200;
    ASSERT_EQ(mbnsim_fault_arm(m_Modem, &late), S_OK);
    // The wait gives up after 20 ms while the completion comes after 200 ms, so the set has
    // returned well before its answer arrives.
    m_Device->m_SetCommandTimeout = 20;
    BYTE echo[kThresholdPayloadSize];
    std::memset(echo, 0xCC, sizeof echo);
    ULONG length = kThresholdPayloadSize;
    EXPECT_FALSE(SetThresholds(echo, &length));
    EXPECT_EQ(m_Device->LastError(), static_cast<HRESULT>(0x80070102));
    // Taken before the simulator goes idle. The count must grow afterwards, which proves that the
    // late completion really came; without that, an untouched echo buffer would prove nothing.
    const uint32_t before = Counters(m_Modem).completions;
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    EXPECT_GT(Counters(m_Modem).completions, before) << "the late completion came";
    for (BYTE b : echo)
        ASSERT_EQ(b, 0xCC);
    EXPECT_EQ(m_Device->m_ScLength, 0u);
    EXPECT_TRUE(Traced("Dropped a completion no command waits for"));
}

// ---- Radio ----

TEST_F(DeviceTest, RadioStateWithoutRadioControlFailsAndLeavesTheOutputs) {
    MBN_RADIO hardware = MBN_RADIO_ON;
    MBN_RADIO software = MBN_RADIO_ON;
    // 7 is neither ON nor OFF, so a state written by the failing call would show.
    SetRadioStateValue(&hardware, 7);
    SetRadioStateValue(&software, 7);
    EXPECT_FALSE(m_Device->GetRadioState(L"x", &hardware, &software));
    EXPECT_EQ(m_Device->LastError(), E_FAIL);
    EXPECT_EQ(RadioStateValue(&hardware), 7u);
    EXPECT_EQ(RadioStateValue(&software), 7u);
    EXPECT_FALSE(m_Device->SetSoftwareRadioState(L"x", MBN_RADIO_ON));
    EXPECT_EQ(m_Device->LastError(), E_FAIL);
}

TEST_F(ConnectedDeviceTest, RadioStateReadsBothStates) {
    Connect();
    ASSERT_EQ(mbnsim_modem_set_radio(m_Modem, 1, 0), S_OK);
    // Both outputs start as the opposite of what is expected, so each has to be written. The
    // modem's two states also differ, so a mix-up of hardware and software would be caught.
    MBN_RADIO hardware = MBN_RADIO_ON;
    MBN_RADIO software = MBN_RADIO_OFF;
    ASSERT_TRUE(m_Device->GetRadioState(m_Id.c_str(), &hardware, &software));
    EXPECT_EQ(hardware, MBN_RADIO_OFF);
    EXPECT_EQ(software, MBN_RADIO_ON);
    EXPECT_TRUE(Host().HasLine(3, "\t SoftwareRadioState : ON\n"));
    EXPECT_TRUE(Host().HasLine(3, "\t HardwareRadioState : OFF\n"));
}

TEST_F(ConnectedDeviceTest, RadioStateReadFailureIsReported) {
    Connect();
    Fault(m_Modem, MBNSIM_OP_RADIO_GET, MBNSIM_FAULT_REFUSE, E_ACCESSDENIED);
    MBN_RADIO hardware = MBN_RADIO_ON;
    MBN_RADIO software = MBN_RADIO_ON;
    EXPECT_FALSE(m_Device->GetRadioState(m_Id.c_str(), &hardware, &software));
    EXPECT_EQ(m_Device->LastError(), E_ACCESSDENIED);
    EXPECT_TRUE(Host().HasLine(3, "Got error 0x80070005  for command \"GetRadioState\"\n"));
}

TEST_F(ConnectedDeviceTest, SwitchingTheRadioWaitsForTheConfirmation) {
    Connect();
    ASSERT_TRUE(m_Device->SetSoftwareRadioState(m_Id.c_str(), MBN_RADIO_OFF));
    // The call returns only after the completion callback has run, so the new state and the
    // updated flag can be read here without further waiting.
    EXPECT_EQ(m_Device->m_SoftwareRadioState, MBN_RADIO_OFF);
    EXPECT_EQ(m_Device->m_RadioStateUpdated, 1u);
    EXPECT_TRUE(Host().HasLine(4, "\t Wait successful for OnSetSoftwareRadioStateComplete\n"));
    EXPECT_TRUE(Traced("\t SetSoftwareRadioState call successful requestID = "));
    // The return of the call is not taken as proof that the host already has its event, so the
    // test waits for one before comparing the list.
    ASSERT_TRUE(Host().WaitForEvents(1));
    EXPECT_EQ(Host().EventTypes(), std::vector<uint32_t>{QAVO_EVENT_PARTICIPANT_SUSPEND});
}

TEST_F(ConnectedDeviceTest, PendingRadioSwitchWaitsWithoutTracingTheRequestId) {
    Connect(E_PENDING);
    ASSERT_TRUE(m_Device->SetSoftwareRadioState(m_Id.c_str(), MBN_RADIO_OFF));
    // With E_PENDING the switch still waits for its confirmation and succeeds; only the line with
    // the request id is left out.
    EXPECT_FALSE(Traced("call successful requestID"));
}

TEST_F(ConnectedDeviceTest, RadioSwitchWithoutConfirmationTimesOut) {
    Connect();
    // The modem accepts the switch but never confirms it, so acceptance alone must not be reported
    // as success.
    Fault(m_Modem, MBNSIM_OP_RADIO_SET, MBNSIM_FAULT_NEVER_COMPLETE);
    WatchWaits();
    EXPECT_FALSE(m_Device->SetSoftwareRadioState(m_Id.c_str(), MBN_RADIO_OFF));
    EXPECT_EQ(m_Device->LastError(), static_cast<HRESULT>(0x80070102));
    EXPECT_EQ(WaitWatch::LastLimit().load(), 5000u);
    EXPECT_TRUE(Host().HasLine(1, "\t WaitForSingleObject Failed for OnSetSoftwareRadioStateComplete\n"));
}

// The first switch is refused by the call itself, the second is accepted and then completes with a
// failing status. The two codes differ, so the E_HANDLE expected at the end can't be left over
// from the first failure.
TEST_F(ConnectedDeviceTest, RefusedAndFailedRadioSwitchesReportTheirCode) {
    Connect();
    Fault(m_Modem, MBNSIM_OP_RADIO_SET, MBNSIM_FAULT_REFUSE, E_ACCESSDENIED, 1, 1);
    EXPECT_FALSE(m_Device->SetSoftwareRadioState(m_Id.c_str(), MBN_RADIO_OFF));
    EXPECT_EQ(m_Device->LastError(), E_ACCESSDENIED);
    EXPECT_TRUE(Host().HasLine(1, "\t SetSoftwareRadioState call PENDING/FAIL\n"));

    Fault(m_Modem, MBNSIM_OP_RADIO_SET, MBNSIM_FAULT_FAIL_STATUS, E_HANDLE);
    EXPECT_FALSE(m_Device->SetSoftwareRadioState(m_Id.c_str(), MBN_RADIO_OFF));
    EXPECT_EQ(m_Device->LastError(), E_HANDLE);
    EXPECT_TRUE(Host().HasLine(1, "\t if (FAILED(0x80070006))\n"));
}

} // namespace
} // namespace qavo_test
