// Start-up and shutdown of the module's global state: the apartment, the locks, the device object.
#include <gtest/gtest.h>

#include <thread>

#include "device/current_device.h"
#include "device/mbim_device.h"
#include "platform/win.h"
#include "tests/module/module_fixture.h"

namespace module_test {
namespace {

using ModuleStartupTest = ModuleLifecycleTest;

TEST_F(ModuleStartupTest, StartupLeavesTheCallingThreadsComStateAsItFoundIt) {
    std::thread host([] {
        ASSERT_TRUE(ModuleStartup());
        EXPECT_NE(g_WwanDevice, nullptr);
        EXPECT_EQ(g_MtaUsageAcquired, 1);
        // Not in any apartment any more: a single-threaded one can be entered.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        CoUninitialize();
    });
    host.join();
}

TEST_F(ModuleStartupTest, StartupOnASingleThreadedApartmentFailsWithoutADevice) {
    std::thread host([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED), S_OK);
        EXPECT_EQ(AcquireComMta(), QAVO_E_API_ERROR);
        EXPECT_FALSE(ModuleStartup());
        CoUninitialize();
    });
    host.join();
    EXPECT_EQ(g_WwanDevice, nullptr);
    EXPECT_EQ(g_MtaUsageAcquired, 0);
}

TEST_F(ModuleStartupTest, StartupOnAThreadAlreadyInTheMtaSucceedsAndKeepsItThere) {
    std::thread host([] {
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        EXPECT_TRUE(ModuleStartup());
        // Still in the MTA: a second initialisation reports S_FALSE.
        EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
        CoUninitialize();
        CoUninitialize();
    });
    host.join();
}

TEST_F(ModuleStartupTest, ASecondStartupLeavesTheRunningInstanceAlone) {
    ASSERT_TRUE(ModuleStartup());
    CMbimDeviceInterface* const device = g_WwanDevice;
    const CO_MTA_USAGE_COOKIE cookie = g_MtaUsageCookie;
    EXPECT_FALSE(ModuleStartup());
    EXPECT_EQ(g_WwanDevice, device);
    EXPECT_EQ(g_MtaUsageCookie, cookie);
}

TEST_F(ModuleStartupTest, ShutdownReleasesEverythingOnceAndMayRunAgain) {
    ASSERT_TRUE(ModuleStartup());
    EXPECT_TRUE(ModuleShutdown());
    EXPECT_EQ(g_WwanDevice, nullptr);
    EXPECT_EQ(g_MtaUsageAcquired, 0);
    EXPECT_TRUE(ModuleShutdown());
    // And the module starts again afterwards, as a new ActionCreate would.
    EXPECT_TRUE(ModuleStartup());
    EXPECT_NE(g_WwanDevice, nullptr);
}

TEST_F(ModuleStartupTest, ShutdownDisconnectsAConfiguredDeviceFromThePlatform) {
    ASSERT_GT(AddModem(), 0);
    ASSERT_TRUE(ModuleStartup());
    uint32_t value = 0;
    TypedBuffer reply{QAVO_DATA_UINT32, reinterpret_cast<uint8_t*>(&value), 4, 4};
    ASSERT_EQ(g_WwanDevice->ExecuteMBIMCommands(1, 0x504D545F, 0x2000100, nullptr, &reply), QAVO_OK);
    mbnsim_counters before{};
    ASSERT_EQ(mbnsim_get_counters(0, &before), 0);
    ASSERT_EQ(before.sessions_closed, 0u);

    ModuleShutdown();
    mbnsim_counters after{};
    ASSERT_EQ(mbnsim_get_counters(0, &after), 0);
    EXPECT_EQ(after.sessions_closed, 1u) << "the command session was closed, not abandoned";
    // The close's completion has woken the module, but the platform may still be finishing that
    // delivery (its sink reference, its outstanding count): wait until it is idle before reading.
    ASSERT_EQ(mbnsim_wait_idle(10000), 1);
    mbnsim_live live{};
    mbnsim_get_live(&live);
    EXPECT_EQ(live.sink_refs, 0);
    EXPECT_EQ(live.outstanding, 0);
}

} // namespace
} // namespace module_test
