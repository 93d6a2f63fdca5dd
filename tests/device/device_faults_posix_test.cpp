// Platform failures the device must survive, made to happen with the stand-in's fault injection, and
// the live-resource counters that show nothing is left behind.
#include "platform/testing.h"
#include "tests/device/device_fixture.h"
#include "tests/support/platform_counters.h"

namespace qavo_test {
namespace {

// Creation without the fixture's instance in the way.
class CreationFaultTest : public HostRecorderTest {
  protected:
    // The counters are read last, after the base fixture is up, so whatever it allocated is part
    // of the baseline and only what a failed creation leaves shows as a difference.
    void SetUp() override {
        HostRecorderTest::SetUp();
        qavo_fault_reset();
        m_Before = PlatformStats();
    }
    // Faults go first: one that the test armed but never reached would otherwise hit a call made
    // by the base tear-down.
    void TearDown() override {
        qavo_fault_reset();
        HostRecorderTest::TearDown();
    }
    // Holds a failed creation to two results: the kernel resource counters match those taken in
    // SetUp, and s_Instance is still null, so a later CreateInstance is not refused because of a
    // half-built object.
    void ExpectNothingLeft() {
        ExpectSameKernelResources(m_Before, PlatformStats());
        EXPECT_EQ(CMbimDeviceInterface::s_Instance, nullptr);
    }
    qavo_platform_stats m_Before{};
};

TEST_F(CreationFaultTest, TheSeventhEventFailingClosesTheSixCreated) {
    // The arguments are the platform function, the call at which failing starts, how many calls
    // fail, and the error. Here calls one to six succeed and the seventh fails once.
    ASSERT_TRUE(qavo_fault_arm("CreateEventW", 7, 1, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)));
    // A non-null start value makes the null check below prove that CreateInstance cleared the
    // pointer. It is never dereferenced.
    CMbimDeviceInterface* device = reinterpret_cast<CMbimDeviceInterface*>(&Sentinel());
    EXPECT_EQ(CMbimDeviceInterface::CreateInstance(&device), HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(device, nullptr);
    // Exactly seven calls: creation stops at the first event that fails, and the six handles
    // already open must be closed again.
    EXPECT_EQ(qavo_fault_calls("CreateEventW"), 7u);
    ExpectNothingLeft();
}

TEST_F(CreationFaultTest, NoMemoryForTheObject) {
    // The first allocation is the object itself, and its failure comes back as E_OUTOFMEMORY,
    // unlike the sink's in the next test.
    ASSERT_TRUE(qavo_fault_arm("HeapAlloc", 1, 1, E_OUTOFMEMORY));
    CMbimDeviceInterface* device = nullptr;
    EXPECT_EQ(CMbimDeviceInterface::CreateInstance(&device), E_OUTOFMEMORY);
    EXPECT_EQ(device, nullptr);
    EXPECT_TRUE(Host().HasLine(1, "Failed to instantiate MBIM class."));
    ExpectNothingLeft();
}

TEST_F(CreationFaultTest, NoMemoryForTheSink) {
    // The second allocation is the sink. The object exists by then and must be freed, and the
    // caller gets E_FAIL, not the armed code.
    ASSERT_TRUE(qavo_fault_arm("HeapAlloc", 2, 1, E_OUTOFMEMORY));
    CMbimDeviceInterface* device = nullptr;
    EXPECT_EQ(CMbimDeviceInterface::CreateInstance(&device), E_FAIL);
    EXPECT_EQ(device, nullptr);
    // The sink is made before any event, so this failure path has no handles to close.
    EXPECT_EQ(qavo_fault_calls("CreateEventW"), 0u);
    ExpectNothingLeft();
}

class DeviceFaultTest : public DeviceTest {
  protected:
    // The reset follows the creation of the device, so each test arms its fault against a device
    // that is already whole.
    void SetUp() override {
        DeviceTest::SetUp();
        qavo_fault_reset();
    }
    // Cleared before the base class releases the device and uninstalls the platform, so that
    // neither meets a fault still armed.
    void TearDown() override {
        qavo_fault_reset();
        DeviceTest::TearDown();
    }
    // Goes step by step to an open command session, the state QueryCommand needs: modem, managers,
    // interface, session. A failed ASSERT returns from this helper only, not from the test that
    // called it.
    void ConnectOne() {
        m_Modem = AddModem();
        m_Id = InterfaceId(m_Modem);
        ASSERT_EQ(m_Device->InitManagers(), S_OK);
        ASSERT_EQ(m_Device->ConnectInterface(m_Id.c_str()), S_OK);
        ASSERT_TRUE(m_Device->OpenCommandSession(m_Id.c_str(), VendorDeviceServiceId));
    }
    int m_Modem = 0;
    std::wstring m_Id;
};

// One case: the suffix of the test name, the platform function to fail, and the code it fails
// with.
struct EnumFault {
    const char* name;
    const char* point;
    HRESULT result;
};

class EnumerationFault : public DeviceFaultTest, public testing::WithParamInterface<EnumFault> {};

TEST_P(EnumerationFault, FailsEnumerationWithThatCode) {
    AddModem();
    ASSERT_EQ(m_Device->InitManagers(), S_OK);
    ASSERT_TRUE(qavo_fault_arm(GetParam().point, 1, 1, GetParam().result));
    WCHAR ids[kMaxInterfaces][kIdChars] = {};
    // Starts at 5 so that the 0 expected below shows the count was cleared on failure, not merely
    // left alone.
    ULONG count = 5;
    EXPECT_EQ(m_Device->EnumInterfaces(&count, ids), GetParam().result);
    EXPECT_EQ(count, 0u);
    EXPECT_EQ(m_Device->LastError(), GetParam().result);
    // Proves that the enumeration really reached the armed function, so the error seen is the
    // injected one.
    EXPECT_EQ(qavo_fault_failures(GetParam().point), 1u);
}

INSTANTIATE_TEST_SUITE_P(Points, EnumerationFault,
                         testing::Values(EnumFault{"LowerBound", "SafeArrayGetLBound", DISP_E_BADINDEX},
                                         EnumFault{"UpperBound", "SafeArrayGetUBound", DISP_E_BADINDEX}),
                         [](const testing::TestParamInfo<EnumFault>& param) { return param.param.name; });

TEST_F(DeviceFaultTest, AnUnreadableInterfaceElementIsSkipped) {
    AddModem(); // its element is the one that cannot be read
    const int second = AddModem();
    ASSERT_EQ(m_Device->InitManagers(), S_OK);
    // Only the first element read fails. The second modem's id must then land in ids[0] with a
    // count of 1: a skipped element leaves no gap.
    ASSERT_TRUE(qavo_fault_arm("SafeArrayGetElement", 1, 1, DISP_E_BADINDEX));
    WCHAR ids[kMaxInterfaces][kIdChars] = {};
    ULONG count = 0;
    ASSERT_EQ(m_Device->EnumInterfaces(&count, ids), S_OK);
    ASSERT_EQ(count, 1u);
    EXPECT_EQ(std::wstring(ids[0]), InterfaceId(second));
}

TEST_F(DeviceFaultTest, UnreadableBoundsEndACompletionWithoutStatusOrEvent) {
    struct Case {
        const char* point;
        CompletionKind kind;
    };
    for (const Case& c : {Case{"SafeArrayGetLBound", CompletionKind::Query},
                          Case{"SafeArrayGetUBound", CompletionKind::Query},
                          Case{"SafeArrayGetLBound", CompletionKind::Set}}) {
        BYTE buffer[8] = {};
        // No set request runs here, so the test supplies the destination buffer and its size that
        // a completion would copy into.
        m_Device->m_ScBuffer = buffer;
        m_Device->m_ScMax = sizeof buffer;
        m_Device->BeginCompletion(c.kind);
        // The events are created signalled and stay so until reset. Without this the check for no
        // signal would fail whatever the sink did.
        ResetEvent(m_Device->CompletionEvent(c.kind));
        // The claimed id 3 is the one passed to the sink below, so the completion is the awaited
        // one and only its unreadable bounds can turn it away.
        m_Device->ClaimCompletion(c.kind, 3);
        UniqueSafeArray data(MakeArray({1, 2, 3}));
        ASSERT_TRUE(qavo_fault_arm(c.point, 1, 1, DISP_E_BADINDEX));
        IMbnDeviceServicesEvents* events = m_Device->m_MbnSinks.get();
        const HRESULT hr = c.kind == CompletionKind::Query
                               ? events->OnQueryCommandComplete(nullptr, 1, data.get(), S_OK, 3)
                               : events->OnSetCommandComplete(nullptr, 1, data.get(), S_OK, 3);
        // Every sink call answers S_OK, whatever became of its array.
        EXPECT_EQ(hr, S_OK) << c.point;
        EXPECT_FALSE(Signalled(m_Device->CompletionEvent(c.kind))) << c.point;
        // False means that no status was recorded, so the waiting request cannot take this
        // completion for an answer.
        EXPECT_FALSE(m_Device->EndCompletion(c.kind, nullptr)) << c.point;
        // The array begins with 1, so a 0 here shows that nothing was copied.
        EXPECT_EQ(buffer[0], 0u);
        // Each round arms its own point, so the next one starts with no fault left.
        qavo_fault_reset();
    }
}

TEST_F(DeviceFaultTest, AnUnreadableResponseByteIsSkipped) {
    m_Device->BeginCompletion(CompletionKind::Query);
    m_Device->ClaimCompletion(CompletionKind::Query, 3);
    UniqueSafeArray data(MakeArray({1, 2, 3}));
    // Of the elements 1, 2, 3 the second read fails. The buffer must hold 1, 3 with length 2: the
    // write position advances only on a successful read.
    ASSERT_TRUE(qavo_fault_arm("SafeArrayGetElement", 2, 1, DISP_E_BADINDEX));
    IMbnDeviceServicesEvents* events = m_Device->m_MbnSinks.get();
    EXPECT_EQ(events->OnQueryCommandComplete(nullptr, 1, data.get(), S_OK, 3), S_OK);
    EXPECT_EQ(m_Device->m_QcLength, 2u) << "the bytes read, not the element count";
    EXPECT_EQ(m_Device->m_QcBuffer[0], 1u);
    EXPECT_EQ(m_Device->m_QcBuffer[1], 3u) << "an unreadable element takes no position";
}

// The list is the platform's, which frees it after the call, readable or not.
TEST_F(DeviceFaultTest, UnreadableSupportedCommandBoundsLeaveTheListToThePlatform) {
    // Taken before the list is made, so the list itself accounts for the one extra array expected
    // after the sink call.
    const LONG arraysBefore = PlatformStats().live_safearrays;
    UniqueSafeArray list(SafeArrayCreateVector(VT_UI4, 0, 2));
    ASSERT_TRUE(qavo_fault_arm("SafeArrayGetLBound", 1, 1, DISP_E_BADINDEX));
    ResetEvent(m_Device->m_EventOnQuerySupportedCommandsComplete.get());
    IMbnDeviceServicesEvents* events = m_Device->m_MbnSinks.get();
    EXPECT_EQ(events->OnQuerySupportedCommandsComplete(nullptr, list.get(), S_OK, 1), S_OK);
    EXPECT_FALSE(Signalled(m_Device->m_EventOnQuerySupportedCommandsComplete.get()));
    EXPECT_EQ(PlatformStats().live_safearrays, arraysBefore + 1);
    // release() gives up ownership first, or the UniqueSafeArray would destroy the array a second
    // time. S_OK shows that the sink left it intact.
    EXPECT_EQ(SafeArrayDestroy(list.release()), S_OK);
    EXPECT_EQ(PlatformStats().live_safearrays, arraysBefore);
}

struct CommandArrayFault {
    const char* name;
    const char* point;
};

class CommandArrayFailure : public DeviceFaultTest, public testing::WithParamInterface<CommandArrayFault> {};

TEST_P(CommandArrayFailure, FailsWithCodeOneAndLeavesNoArray) {
    ConnectOne();
    // Counted after connecting, so any difference comes from the failed command alone.
    const LONG arrays = PlatformStats().live_safearrays;
    ASSERT_TRUE(qavo_fault_arm(GetParam().point, 1, 1, E_OUTOFMEMORY));
    const BYTE payload[4] = {};
    BYTE response[8];
    ULONG length = sizeof response;
    EXPECT_FALSE(m_Device->QueryCommand(m_Id.c_str(), VendorDeviceServiceId, ThermalCommandId, 4, payload,
                                        &length, response));
    // The caller sees 1, not the armed E_OUTOFMEMORY: a failure to build the command array has its
    // own code.
    EXPECT_EQ(m_Device->LastError(), 1);
    // The command must end before anything is sent to the modem.
    EXPECT_EQ(Counters(m_Modem).queries, 0u);
    // Matters most for the Put case, where the array already exists when storing an element fails
    // and has to be destroyed on the way out.
    EXPECT_EQ(PlatformStats().live_safearrays, arrays);
}

INSTANTIATE_TEST_SUITE_P(Points, CommandArrayFailure,
                         testing::Values(CommandArrayFault{"Create", "SafeArrayCreate"},
                                         CommandArrayFault{"Put", "SafeArrayPutElement"}),
                         [](const testing::TestParamInfo<CommandArrayFault>& param) {
                             return param.param.name;
                         });

TEST_F(DeviceFaultTest, ConnectWithoutMemoryForTheIdStringReleasesEverything) {
    const int modem = AddModem();
    ASSERT_EQ(m_Device->InitManagers(), S_OK);
    const std::wstring id = InterfaceId(modem);
    // Armed only after the managers are up and the id is read, so the failing string is the one
    // ConnectInterface makes.
    ASSERT_TRUE(qavo_fault_arm("SysAllocString", 1, 1, E_OUTOFMEMORY));
    EXPECT_EQ(m_Device->ConnectInterface(id.c_str()), E_OUTOFMEMORY);
    EXPECT_EQ(m_Device->m_InterfaceConnected, 0u);
    EXPECT_EQ(m_Device->m_RadioEventsAdvised, 0u);
    EXPECT_EQ(m_Device->m_RadioEventsConnectionPoint.get(), nullptr);
    const mbnsim_counters platform = Counters();
    // Each subscription made before the failure must have been undone, or the platform would keep
    // calling a sink for an interface that is not connected.
    EXPECT_EQ(platform.advises, platform.unadvises);
}

// A whole life: configure, every request, disconnect, destroy; nothing of the platform's is left.
TEST_F(DeviceFaultTest, AFullLifeLeavesNoResourceBehind) {
    // The fixture's device has to go first: CreateInstance refuses while an instance exists, and
    // the baseline must not include a device.
    CMbimDeviceInterface* device = WithdrawWwanDevice();
    device->Release();
    m_Device = nullptr;
    const qavo_platform_stats before = PlatformStats();

    ASSERT_EQ(CMbimDeviceInterface::CreateInstance(&m_Device), S_OK);
    PublishWwanDevice(m_Device);
    AddModem();
    uint32_t degrees = 0;
    // Nothing has configured the new device yet, so this first request does it on its way to the
    // temperature.
    ASSERT_EQ(Temperature(&degrees), QAVO_OK);
    ASSERT_EQ(Set(QAVO_OPCODE_PAT0, 40), QAVO_OK);
    ASSERT_EQ(Set(QAVO_OPCODE_SPPC, 1), QAVO_OK);
    uint8_t bytes[4] = {};
    TypedBuffer response{QAVO_DATA_UINT32, bytes, 4, 0};
    ASSERT_EQ(Get(QAVO_OPCODE_PPPS, &response), QAVO_OK);
    device = WithdrawWwanDevice();
    device->Release();
    m_Device = nullptr;
    // Deliveries still on pool threads could hold references, so they finish before anything is
    // counted. The reset then clears the simulator, whose modem was added after the baseline.
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    mbnsim_reset();

    const qavo_platform_stats after = PlatformStats();
    ExpectSameKernelResources(before, after);
    ExpectSameComResources(before, after);
    mbnsim_live live{};
    mbnsim_get_live(&live);
    EXPECT_EQ(live.sink_refs, 0);
    EXPECT_EQ(live.objects, 0);
}

} // namespace
} // namespace qavo_test
