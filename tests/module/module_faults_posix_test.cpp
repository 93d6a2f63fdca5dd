// Start-up and detection-timer failures, made to happen with the stand-in's fault injection and
// checked with its resource counters.
#include <gtest/gtest.h>

#include "device/current_device.h"
#include "host/action_interface.h"
#include "platform/testing.h"
#include "tests/module/module_fixture.h"

namespace module_test {
namespace {

// Surrounds each test with a comparison of the platform's MTA usage count, so a start-up that
// fails halfway must still give back exactly what it took.
class ModuleFaults : public ModuleLifecycleTest {
  protected:
    void SetUp() override {
        ModuleLifecycleTest::SetUp();
        qavo_fault_reset();
        qavo_platform_get_stats(&m_Before);
    }
    void TearDown() override {
        // Faults go first, so that one a test armed but did not use up cannot strike during the
        // shutdown. The counters are read after the base TearDown because ModuleShutdown, called
        // there, is what returns the usage.
        qavo_fault_reset();
        ModuleLifecycleTest::TearDown();
        qavo_platform_stats after{};
        qavo_platform_get_stats(&after);
        EXPECT_EQ(after.mta_usage, m_Before.mta_usage) << "MTA usage returned exactly once";
    }
    qavo_platform_stats m_Before{};
};

TEST_F(ModuleFaults, RefusedMtaUsageUndoesTheInitialisationAndStartsNothing) {
    ASSERT_TRUE(qavo_fault_arm("CoIncrementMTAUsage", 1, 1, E_OUTOFMEMORY));
    EXPECT_EQ(AcquireComMta(), QAVO_E_API_ERROR);
    EXPECT_EQ(g_MtaUsageAcquired, 0);
    // The thread was taken out of the MTA again: it may enter a single-threaded apartment.
    EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
    // Balances the successful call above. Without it the thread would stay in a single-threaded
    // apartment, and the start-up below would fail for that reason instead of the injected one.
    CoUninitialize();

    // The first refusal was used up by AcquireComMta, so it is armed again for the start-up.
    ASSERT_TRUE(qavo_fault_arm("CoIncrementMTAUsage", 1, 1, E_OUTOFMEMORY));
    EXPECT_FALSE(ModuleStartup());
    EXPECT_EQ(g_WwanDevice, nullptr);
    EXPECT_TRUE(Host().Lines().empty()) << "start-up itself traces nothing for this";
}

// Entering the apartment comes before taking the usage; the call count of 0 shows that the second
// step is not tried once the first has failed.
TEST_F(ModuleFaults, RefusedCoInitializeStartsNothing) {
    ASSERT_TRUE(qavo_fault_arm("CoInitializeEx", 1, 1, E_OUTOFMEMORY));
    EXPECT_FALSE(ModuleStartup());
    EXPECT_EQ(g_MtaUsageAcquired, 0);
    EXPECT_EQ(qavo_fault_calls("CoIncrementMTAUsage"), 0u);
}

TEST_F(ModuleFaults, FailedDeviceCreationIsTracedAndKeepsTheApartmentUntilShutdown) {
    // The device's first completion event cannot be created.
    ASSERT_TRUE(qavo_fault_arm("CreateEventW", 1, 1, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)));
    // Unlike a refused usage, this failure comes after the apartment was secured, so start-up
    // returns false with g_MtaUsageAcquired still 1. A caller therefore has to run the shutdown
    // even after a failed start-up.
    EXPECT_FALSE(ModuleStartup());
    EXPECT_EQ(g_WwanDevice, nullptr);
    EXPECT_EQ(g_MtaUsageAcquired, 1);
    bool traced = false;
    // Compares only the start of the line, because the digits of the error code follow it.
    for (const qavo_test::LogLine& line : Host().Lines())
        traced = traced || (line.level == 1 && line.text.rfind("\n CreateInstance failed 0x", 0) == 0);
    EXPECT_TRUE(traced) << Host().Log();
    // TearDown's shutdown gives the usage back.
}

TEST_F(ModuleFaults, ActionCreateAnswersUnspecifiedWhenStartupFails) {
    ActionInterfaceRecord record{};
    record.InterfaceType = 2;
    record.InterfaceSize = 222;
    ASSERT_EQ(GetActionInterface(&record), QAVO_OK);
    record.TraceLevel = 1;
    record.WriteLog = &qavo_test::HostRecorder::WriteLog;
    record.SendEvent = &qavo_test::HostRecorder::SendEvent;
    record.RegisterEvent = &qavo_test::HostRecorder::RegisterEvent;
    // Non-null at first, so the null checked below must have been written by ActionCreate.
    void* handle = &record;

    ASSERT_TRUE(qavo_fault_arm("CoIncrementMTAUsage", 1, 1, E_OUTOFMEMORY));
    EXPECT_EQ(ActionCreate(&record, &handle), QAVO_E_UNSPECIFIED);
    EXPECT_EQ(handle, nullptr);
    EXPECT_TRUE(Host().HasLine(1, "\nInitialization failed.\n"));
    EXPECT_TRUE(Host().Registrations().empty()) << "no registration after a failed start-up";
    // Destroying is accepted although creation failed and nothing was registered.
    EXPECT_EQ(ActionDestroy(nullptr), QAVO_OK);
}

// The status passes through three layers: the thread cannot be created, the timer's initialisation
// reports 1003, and the request returns that status to the host after both levels have logged it.
TEST_F(ModuleFaults, TimerThatCannotBeCreatedFailsTheRequestWithItsStatus) {
    ASSERT_TRUE(qavo_fault_arm("CreateThread", 1, 1, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)));
    uint8_t opcode[4] = {'_', 'T', 'M', 'P'};
    TypedBuffer opcodeRecord{QAVO_DATA_UINT32, opcode, 4, 4};
    uint32_t value = 0;
    TypedBuffer reply{QAVO_DATA_UINT32, reinterpret_cast<uint8_t*>(&value), 4, 0};

    // No device object: the request falls back to the timer, which cannot start.
    EXPECT_EQ(ActionExecuteGet(nullptr, nullptr, nullptr, &opcodeRecord, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &reply),
              QAVO_E_UNSPECIFIED);
    EXPECT_TRUE(Host().HasLine(1, "CreateDetectionTimer:  qavo_ccb_timer_init() failed with status : 1003."));
    EXPECT_TRUE(Host().HasLine(1, "CreateDetectionTimer failed with status QAVO_E_UNSPECIFIED (1003)\n"));
    // The flag has to be back at 0 here; if it stayed set, the next request would believe a timer
    // was running and never create one.
    EXPECT_EQ(g_DetectionTimerStarted.load(), 0u);

    // The next failure tries again and succeeds.
    EXPECT_EQ(ActionExecuteGet(nullptr, nullptr, nullptr, &opcodeRecord, nullptr, nullptr, nullptr, nullptr,
                               nullptr, &reply),
              QAVO_OK);
    // There is still no device object, so the second QAVO_OK means that detection has started, not
    // that a value was read.
    EXPECT_EQ(g_DetectionTimerStarted.load(), 1u);
}

} // namespace
} // namespace module_test
