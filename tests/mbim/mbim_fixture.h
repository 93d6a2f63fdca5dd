// The module loaded as the framework loads it, over the MBIM platform, over libmbim, over a pty, over
// the emulated modem: one emulator and one device per test, checked for leftovers at the end.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <thread>

#include "mbim_emulator/emulator.h"
#include "mbimplat/mbimplat.h"
#include "tests/support/test_host.h"

namespace mbimtest {

using namespace ith;

inline mbimplat_live Live() {
    mbimplat_live live{};
    mbimplat_get_live(&live);
    return live;
}

// Waits for a condition the platform offers no event for; false after a generous safety net.
inline bool WaitUntil(const std::function<bool()>& condition,
                      std::chrono::milliseconds timeout = kEventWait) {
    const auto end = std::chrono::steady_clock::now() + timeout;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > end) {
            return false;
        }
        std::this_thread::yield();
    }
    return true;
}

class MbimTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(mbimplat_install(), 0); }
    static void TearDownTestSuite() { mbimplat_uninstall(); }

    void SetUp() override {
        Recorder::Get().Clear();
        std::string error;
        ASSERT_TRUE(emulator.Start(&error)) << error;
    }

    void TearDown() override {
        if (action.created()) {
            EXPECT_EQ(action.Destroy(), kOk);
        }
        EXPECT_EQ(Recorder::Get().LateCalls(), 0u) << "the host heard from the module after ActionDestroy";
        mbimplat_remove_device(emulator.SlavePath().c_str());
        emulator.Stop();
        const mbimplat_live live = Live();
        EXPECT_EQ(live.objects, 0) << "platform objects left alive";
        EXPECT_EQ(live.subscriptions, 0) << "sinks left subscribed";
    }

    void Plug() { ASSERT_EQ(mbimplat_add_device(emulator.SlavePath().c_str(), 5000), 0); }

    static Recorder& host() { return Recorder::Get(); }

    mbimemu::Emulator emulator;
    Action action;
};

} // namespace mbimtest
