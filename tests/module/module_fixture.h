// Fixture of the module tests: the simulated platform, the recording host installed as the module's
// host functions, and the module shut down after every test whatever the test left running.
#pragma once

#include <gtest/gtest.h>

#include "mbnsim/mbnsim.h"
#include "module/detection_timer.h"
#include "module/module_startup.h"
#include "tests/support/host_recorder.h"

namespace module_test {

class ModuleLifecycleTest : public qavo_test::HostRecorderTest {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(mbnsim_install(), 0); }
    static void TearDownTestSuite() { mbnsim_uninstall(); }

    void SetUp() override {
        mbnsim_reset();
        HostRecorderTest::SetUp();
    }
    void TearDown() override {
        StopDetectionTimer();
        ModuleShutdown();
        EXPECT_EQ(g_DetectionTimerStarted.load(), 0u);
        EXPECT_EQ(g_MtaUsageAcquired, 0);
        HostRecorderTest::TearDown();
        EXPECT_EQ(mbnsim_wait_idle(10000), 1);
    }

    static int AddModem() { return mbnsim_modem_add(nullptr); }
};

} // namespace module_test
