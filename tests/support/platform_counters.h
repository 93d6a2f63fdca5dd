// The platform stand-in's live-resource counters in tests. A test that also runs on the real system
// (under Wine) finds no counters there, and the fixture then checks nothing.
#pragma once

#include <gtest/gtest.h>

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace qavo_test {

#if !defined(_WIN32)
inline qavo_platform_stats PlatformStats() {
    qavo_platform_stats stats{};
    qavo_platform_get_stats(&stats);
    return stats;
}

// Kernel handles and heap blocks are back where `before` found them.
inline void ExpectSameKernelResources(const qavo_platform_stats& before, const qavo_platform_stats& after) {
    EXPECT_EQ(after.live_handles, before.live_handles);
    EXPECT_EQ(after.live_heap_blocks, before.live_heap_blocks);
}

// Task memory, BSTRs, safe arrays, class registrations and apartment usage are back where `before`
// found them.
inline void ExpectSameComResources(const qavo_platform_stats& before, const qavo_platform_stats& after) {
    EXPECT_EQ(after.live_task_blocks, before.live_task_blocks);
    EXPECT_EQ(after.live_bstrs, before.live_bstrs);
    EXPECT_EQ(after.live_safearrays, before.live_safearrays);
    EXPECT_EQ(after.registered_classes, before.registered_classes);
    EXPECT_EQ(after.mta_usage, before.mta_usage);
}
#endif

// Every test leaves the COM and OLE Automation resources of the stand-in where it found them: nothing
// leaked, nothing freed twice.
class ComCountersAtBaseline : public ::testing::Test {
#if !defined(_WIN32)
  protected:
    void SetUp() override {
        m_Before = PlatformStats();
    }
    void TearDown() override {
        ExpectSameComResources(m_Before, PlatformStats());
    }

    qavo_platform_stats m_Before{};
#endif
};

} // namespace qavo_test
