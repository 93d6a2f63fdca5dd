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
#endif

// Every test leaves the COM and OLE Automation resources of the stand-in where it found them: task
// memory, BSTRs, safe arrays, class registrations and apartment usage. Nothing leaked, nothing freed
// twice.
class ComCountersAtBaseline : public ::testing::Test {
#if !defined(_WIN32)
  protected:
    void SetUp() override {
        m_Before = PlatformStats();
    }
    void TearDown() override {
        const qavo_platform_stats after = PlatformStats();
        EXPECT_EQ(after.live_task_blocks, m_Before.live_task_blocks);
        EXPECT_EQ(after.live_bstrs, m_Before.live_bstrs);
        EXPECT_EQ(after.live_safearrays, m_Before.live_safearrays);
        EXPECT_EQ(after.registered_classes, m_Before.registered_classes);
        EXPECT_EQ(after.mta_usage, m_Before.mta_usage);
    }

    qavo_platform_stats m_Before{};
#endif
};

} // namespace qavo_test
