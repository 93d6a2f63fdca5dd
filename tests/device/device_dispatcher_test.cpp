// ExecuteMBIMCommands: configuration on demand, routing by action and opcode, and disconnecting after
// any failure.
#include "tests/device/device_fixture.h"
#include "tests/device/fake_radio.h"

namespace qavo_test {
namespace {

using DispatcherTest = DeviceTest;

// With no interface, configuration succeeds without configuring anything, so the temperature
// request fails only at its query and no suspend event is raised. RFCI does not need the modem for
// its reply: it returns the full 180 bytes even so.
TEST_F(DispatcherTest, WithoutInterfacesTemperatureFailsAndRfciAnswersFromStoredRecords) {
    uint32_t degrees = 0;
    EXPECT_EQ(Temperature(&degrees), QAVO_E_PRIMITIVE_ACTION_FAILURE);
    EXPECT_TRUE(Host().HasLine(2, "ExecuteQueryCommand Failed\n"));
    EXPECT_EQ(m_Device->m_ManagersInitialized, 0u) << "DisconnectInterface ran";
    EXPECT_TRUE(Host().Events().empty());

    uint8_t reply[180];
    TypedBuffer response{QAVO_DATA_BLOCK, reply, sizeof reply, 0};
    EXPECT_EQ(Get(QAVO_OPCODE_RFCI, &response), QAVO_OK);
    EXPECT_EQ(response.DataSize, 180u);
}

TEST_F(DispatcherTest, AGetTracesItsReturnCodeTwice) {
    AddModem();
    uint32_t degrees = 0;
    ASSERT_EQ(Temperature(&degrees), QAVO_OK);
    EXPECT_EQ(degrees, 35u);
    EXPECT_EQ(CountLines("Function Return code 0\n"), 2u);
}

// The error from configuration is not passed through: the caller sees the general action failure.
// Unlike the case without interfaces, this one raises a suspend event.
TEST_F(DispatcherTest, FailedConfigurationIsAPrimitiveActionFailure) {
    mbnsim_uninstall();
    uint32_t degrees = 0;
    EXPECT_EQ(Temperature(&degrees), QAVO_E_PRIMITIVE_ACTION_FAILURE);
    EXPECT_EQ(CountEvents(QAVO_EVENT_PARTICIPANT_SUSPEND), 1u);
    EXPECT_TRUE(Host().HasLine(3, "Function Return code 2402\n"));
}

TEST_F(DispatcherTest, ASmallRadioStateBufferAsksForFourBytesAndDisconnects) {
    AddModem();
    // Two bytes where the radio state needs four. DataSize reports the size to retry with.
    uint8_t bytes[2] = {0xCC, 0xCC};
    TypedBuffer response{QAVO_DATA_UINT32, bytes, 2, 0};
    EXPECT_EQ(Get(QAVO_OPCODE_PPPS, &response), QAVO_E_NEED_LARGER_BUFFER);
    EXPECT_EQ(response.DataSize, 4u);
    EXPECT_TRUE(Host().HasLine(1, "Buffer length is too small\n"));
    EXPECT_EQ(m_Device->m_Configured, 0u);
    // The next request probes again.
    const uint32_t probes = mbnsim_command_count(0, 0, ThermalCommandId);
    uint32_t degrees = 0;
    ASSERT_EQ(Temperature(&degrees), QAVO_OK);
    EXPECT_EQ(mbnsim_command_count(0, 0, ThermalCommandId), probes + 2);
}

TEST_F(DispatcherTest, RadioStateReportsTheSoftwareStateWhateverTheHardwareSwitch) {
    const int modem = AddModem();
    // Software on, hardware switch off. The reply must be 1 as a little-endian 32-bit value, bytes
    // 1, 0, 0, 0; a reply that combined both switches would be 0.
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 1, 0), S_OK);
    uint8_t bytes[4] = {};
    TypedBuffer response{QAVO_DATA_UINT32, bytes, 4, 0};
    ASSERT_EQ(Get(QAVO_OPCODE_PPPS, &response), QAVO_OK);
    EXPECT_EQ(response.DataSize, 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 4), (std::vector<uint8_t>{1, 0, 0, 0}));
    EXPECT_TRUE(Host().HasLine(3, "\n\nQuerying radio states for the interface " +
                                      Narrow(InterfaceId(modem).c_str()) + "\n"));
}

TEST_F(DispatcherTest, RadioStateReadFailureDisconnects) {
    const int modem = AddModem();
    // Configured before the fault is set, so the failure can only come from the radio read of the
    // request, not from setting up the connection.
    Configure();
    Fault(modem, MBNSIM_OP_RADIO_GET, MBNSIM_FAULT_REFUSE, E_ACCESSDENIED);
    uint8_t bytes[4] = {};
    TypedBuffer response{QAVO_DATA_UINT32, bytes, 4, 0};
    EXPECT_EQ(Get(QAVO_OPCODE_PPPS, &response), QAVO_E_PRIMITIVE_ACTION_FAILURE);
    EXPECT_EQ(m_Device->m_Configured, 0u);
}

struct CacheCase {
    const char* name;
    bool cacheValid;
};

class SppcAlreadySet : public DeviceTest, public testing::WithParamInterface<CacheCase> {};

TEST_P(SppcAlreadySet, SkipsThePlatformCall) {
    const int modem = AddModem();
    Configure();
    // The valid case says the cached state is current and on. The other case marks the cache as
    // out of date and stores "off" in it: a handler that used it anyway would see a difference
    // from the requested "on" and call the platform.
    m_Device->m_RadioStateUpdated = GetParam().cacheValid ? 1 : 0;
    m_Device->m_SoftwareRadioState = GetParam().cacheValid ? MBN_RADIO_ON : MBN_RADIO_OFF;
    EXPECT_EQ(Set(QAVO_OPCODE_SPPC, 0), QAVO_OK);
    EXPECT_TRUE(Host().HasLine(3, "Radio State is already set...Skipping...!\n"));
    EXPECT_EQ(Counters(modem).radio_sets, 0u);
    // In the fresh-read case this shows that the state just read was stored and marked valid for
    // the next request.
    EXPECT_EQ(m_Device->m_RadioStateUpdated, 1u);
}

INSTANTIATE_TEST_SUITE_P(Cases, SppcAlreadySet,
                         testing::Values(CacheCase{"ValidCache", true}, CacheCase{"FreshRead", false}),
                         [](const testing::TestParamInfo<CacheCase>& param) { return param.param.name; });

// A value of 0 asks for the radio on and anything else for off, so 7 must act like 1. The cache
// takes the new state once the switch has completed.
TEST_F(DispatcherTest, SppcWithAnyNonZeroValueSwitchesTheRadioOff) {
    const int modem = AddModem();
    EXPECT_EQ(Set(QAVO_OPCODE_SPPC, 7), QAVO_OK);
    int software = -1;
    int hardware = -1;
    ASSERT_EQ(mbnsim_modem_get_radio(modem, &software, &hardware), S_OK);
    EXPECT_EQ(software, 0);
    EXPECT_EQ(Counters(modem).radio_sets, 1u);
    EXPECT_EQ(m_Device->m_SoftwareRadioState, MBN_RADIO_OFF);
    EXPECT_EQ(m_Device->m_RadioStateUpdated, 1u);
}

// A switch that never completes is still reported as success and does not disconnect. The cached
// state stays marked invalid, so the next request reads the radio instead of relying on the
// unfinished switch. The timeout is visible only in LastError: 0x80070102 is WAIT_TIMEOUT (0x102)
// as an HRESULT.
TEST_F(DispatcherTest, SppcWhoseSwitchTimesOutStillSucceedsAndStaysConfigured) {
    const int modem = AddModem();
    Configure();
    Fault(modem, MBNSIM_OP_RADIO_SET, MBNSIM_FAULT_NEVER_COMPLETE);
    WatchWaits();
    EXPECT_EQ(Set(QAVO_OPCODE_SPPC, 1), QAVO_OK);
    EXPECT_EQ(m_Device->m_Configured, 1u);
    EXPECT_EQ(m_Device->m_RadioStateUpdated, 0u);
    EXPECT_EQ(m_Device->LastError(), static_cast<HRESULT>(0x80070102));
}

// No modem was added, so configuration succeeds but there is no radio object to act on, which
// counts as a failure, unlike a switch that times out.
TEST_F(DispatcherTest, SppcWithoutRadioControlFails) {
    EXPECT_EQ(Set(QAVO_OPCODE_SPPC, 0), QAVO_E_PRIMITIVE_ACTION_FAILURE);
}

class ShortSetRequest : public DeviceTest, public testing::WithParamInterface<ULONG> {};

TEST_P(ShortSetRequest, IsRefusedAndDisconnects) {
    AddModem();
    Configure();
    // The last argument makes the request 3 bytes long, too short for the value these opcodes
    // take. The refusal must also drop the configuration made just before.
    EXPECT_EQ(Set(GetParam(), 45, 3), QAVO_E_REQ_SIZE_TYPE_MISTMATCH);
    EXPECT_TRUE(Host().HasLine(1, "Buffer length is too small\n"));
    EXPECT_EQ(m_Device->m_Configured, 0u);
}

INSTANTIATE_TEST_SUITE_P(Opcodes, ShortSetRequest,
                         testing::Values(QAVO_OPCODE_PAT0, QAVO_OPCODE_PAT1, QAVO_OPCODE_SPPC));

// An unknown action is refused only after configuration has run, and unlike the failures above it
// does not disconnect. Null request and response buffers are accepted here because the action is
// rejected before either is needed.
TEST_F(DispatcherTest, AnUnknownActionIsNotSupportedAndKeepsTheConfiguration) {
    AddModem();
    // Unconfigured: configured first.
    EXPECT_EQ(m_Device->ExecuteMBIMCommands(3, QAVO_OPCODE_TMP, ThermalCommandId, nullptr, nullptr),
              QAVO_E_NOT_SUPPORTED);
    EXPECT_EQ(m_Device->m_Configured, 1u);
    EXPECT_TRUE(Host().HasLine(1, "Unknown action (3) or opcode (1347245151) requested\n"));
    // Configured: stays so.
    EXPECT_EQ(m_Device->ExecuteMBIMCommands(3, QAVO_OPCODE_TMP, ThermalCommandId, nullptr, nullptr),
              QAVO_E_NOT_SUPPORTED);
    EXPECT_EQ(m_Device->m_Configured, 1u);
}

TEST_F(DispatcherTest, RfciProbesWithTheActFreqInfoCommand) {
    AddModem();
    uint8_t reply[180];
    TypedBuffer response{QAVO_DATA_BLOCK, reply, sizeof reply, 0};
    ASSERT_EQ(Get(QAVO_OPCODE_RFCI, &response), QAVO_OK);
    // Exactly one command: the probe. The reply itself comes from stored records and sends no
    // second query, whereas a temperature request sends its command twice when it has to configure
    // first.
    EXPECT_EQ(mbnsim_command_count(0, 0, ActFreqInfoCommandId), 1u);
    EXPECT_EQ(m_Device->m_Configured, 1u);
}

TEST_F(DispatcherTest, ARefusedRfciReplyDisconnects) {
    AddModem();
    Configure();
    uint8_t reply[180];
    // The buffer is large enough, so the refusal is due to the data type alone: RFCI answers only
    // into a block.
    TypedBuffer response{QAVO_DATA_UINT32, reply, sizeof reply, 0};
    EXPECT_EQ(Get(QAVO_OPCODE_RFCI, &response), QAVO_E_UNSUPPORTED_REQUEST_DATA_TYPE);
    EXPECT_EQ(m_Device->m_Configured, 0u);
}

// ---- The radio as it is now ----

// The platform's radio objects are snapshots: what they answer is the state of the moment they were
// obtained. A FakeRadio frozen at "on" stands for the radio object obtained at configuration.
class FreshRadioTest : public DeviceTest {
  protected:
    // The base fixture must be set up before a modem is added, and the modem must exist before
    // Configure can find it. The wait lets work started by the configuration finish before a test
    // replaces the radio object.
    void SetUp() override {
        DeviceTest::SetUp();
        m_Modem = AddModem();
        Configure();
        ASSERT_TRUE(mbnsim_wait_idle(10000));
    }
    // The configured radio object becomes the frozen one (the fixture outlives every reference).
    void FreezeConfiguredRadio(ULONG software) {
        m_Snapshot.software = software;
        // The device's holder takes over one reference, so one is added for it first; TearDown
        // releases it through reset.
        m_Snapshot.AddRef();
        m_Device->m_MbnRadio.attach(&m_Snapshot);
    }
    void TearDown() override {
        // Drops the frozen radio before the base fixture is torn down, so that teardown does not
        // work on the fake. The null check covers a set-up that ended without a device.
        if (m_Device != nullptr)
            m_Device->m_MbnRadio.reset();
        DeviceTest::TearDown();
    }
    uint32_t ReadPpps() {
        // Filled with 0xEE so that a reply that was never written reads as 0xEEEEEEEE and cannot
        // pass for 0 or 1.
        uint8_t bytes[4] = {0xEE, 0xEE, 0xEE, 0xEE};
        TypedBuffer response{QAVO_DATA_UINT32, bytes, 4, 0};
        EXPECT_EQ(Get(QAVO_OPCODE_PPPS, &response), QAVO_OK);
        uint32_t value = 0;
        std::memcpy(&value, bytes, 4);
        return value;
    }
    FakeRadio m_Snapshot;
    int m_Modem = 0;
};

TEST_F(FreshRadioTest, PppsReportsTheRadioAsItIsNotAsItWasAtConfiguration) {
    FreezeConfiguredRadio(MBN_RADIO_ON);
    ASSERT_EQ(mbnsim_modem_set_radio(m_Modem, MBN_RADIO_OFF, -1), S_OK);
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    // The held object still answers "on", so 0 can only come from a radio object obtained for this
    // request. The second read after switching back on shows that the 0 was not kept either.
    EXPECT_EQ(ReadPpps(), 0u) << "the radio was switched off after the radio object was obtained";
    ASSERT_EQ(mbnsim_modem_set_radio(m_Modem, MBN_RADIO_ON, -1), S_OK);
    EXPECT_EQ(ReadPpps(), 1u);
}

TEST_F(FreshRadioTest, SppcComparesWithTheRadioAsItIs) {
    // The held object says "off" while the modem is on. A handler comparing against it would find
    // the requested "off" already in place and skip the switch.
    FreezeConfiguredRadio(MBN_RADIO_OFF);
    m_Device->m_RadioStateUpdated = 0;            // nothing cached: the handler reads the platform
    EXPECT_EQ(Set(QAVO_OPCODE_SPPC, 1), QAVO_OK); // off, while the radio really is on
    EXPECT_FALSE(Traced("Radio State is already set...Skipping...!\n"));
    // The switch itself goes to the frozen object, which refuses it: enough to see it was attempted.
    EXPECT_TRUE(Traced("for command \"SetSoftwareRadioState\"")) << Host().Log();
}

// A radio switched outside the module (the modem's own switch, another program) between two "SPPC" 1:
// the second must switch it off again instead of trusting the state cached by the first.
TEST_F(DispatcherTest, SppcAfterARadioChangeMadeElsewhereStillSwitches) {
    const int modem = AddModem();
    Configure();
    ASSERT_EQ(Set(QAVO_OPCODE_SPPC, 1), QAVO_OK);
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    int software = -1;
    int hardware = -1;
    ASSERT_EQ(mbnsim_modem_get_radio(modem, &software, &hardware), S_OK);
    ASSERT_EQ(software, MBN_RADIO_OFF);

    ASSERT_EQ(mbnsim_modem_set_radio(modem, MBN_RADIO_ON, -1), S_OK); // raises OnRadioStateChange
    // The change must have been notified before the next request, since that notification is what
    // tells the module its cached "off" no longer holds.
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    // Clears what the first switch recorded, so the missing skip message and the single suspend
    // event below belong to the second request alone.
    Host().Reset();
    EXPECT_EQ(Set(QAVO_OPCODE_SPPC, 1), QAVO_OK);
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    EXPECT_FALSE(Traced("Radio State is already set...Skipping...!\n"));
    ASSERT_EQ(mbnsim_modem_get_radio(modem, &software, &hardware), S_OK);
    EXPECT_EQ(software, MBN_RADIO_OFF);
    EXPECT_EQ(CountEvents(QAVO_EVENT_PARTICIPANT_SUSPEND), 1u);
}

} // namespace
} // namespace qavo_test
