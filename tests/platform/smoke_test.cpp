/*
 * Checks that LONG and DWORD take four bytes and plain text formats.
 */
#include "platform/win.h"
#include "platform/wide_format.h"
#include <gtest/gtest.h>

TEST(Smoke, IntegerWidths) {
    EXPECT_EQ(sizeof(LONG), 4u);
    EXPECT_EQ(sizeof(DWORD), 4u);
    wchar_t buf[8];
    EXPECT_EQ(qavo::WideFormat(buf, 8, L"abc", nullptr, 0), 3u);
}
