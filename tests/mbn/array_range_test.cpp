// The one reading of an array's range that every caller shares.
#include "mbn/array_range.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstring>

#include "host/unique_any.h"

namespace {

using qavo::UniqueSafeArray;

struct RangeCase {
    const char* name;
    LONG lower;
    ULONG elements;
    LONG expectedLower;
    ULONG expectedCount;
};

class ArrayRangeOfVectors : public ::testing::TestWithParam<RangeCase> {};

TEST_P(ArrayRangeOfVectors, CountsTheElementsFromTheLowerBound) {
    const RangeCase& c = GetParam();
    const UniqueSafeArray array(SafeArrayCreateVector(VT_UI1, c.lower, c.elements));
    ASSERT_TRUE(array);
    ArrayRange range{};
    EXPECT_EQ(ReadArrayRange(array.get(), &range), S_OK);
    EXPECT_EQ(range.lower, c.expectedLower);
    EXPECT_EQ(range.count, c.expectedCount);
    if (range.count > 0) {
        const long long last = static_cast<long long>(c.lower) + c.elements - 1;
        EXPECT_EQ(ArrayIndex(range, range.count - 1), static_cast<LONG>(last));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Shapes, ArrayRangeOfVectors,
    ::testing::Values(RangeCase{"ThreeFromZero", 0, 3, 0, 3}, RangeCase{"EmptyAtZero", 0, 0, 0, 0},
                      RangeCase{"Negative", -5, 2, -5, 2},
                      // Its upper bound wraps to INT32_MAX: an empty array, not 2^32 elements.
                      RangeCase{"EmptyAtInt32Min", INT_MIN, 0, INT_MIN, 0},
                      RangeCase{"EndingAtInt32Max", INT_MAX - 3, 4, INT_MAX - 3, 4}),
    [](const ::testing::TestParamInfo<RangeCase>& param) { return std::string(param.param.name); });

// An element read with one index on an array of more dimensions would take the others from the
// caller's memory: such an array is refused before anything is read.
TEST(ArrayRange, ArraysOfMoreThanOneDimensionAreRefused) {
    SAFEARRAYBOUND bounds[2];
    bounds[0].cElements = 4;
    bounds[0].lLbound = 0;
    bounds[1].cElements = 1;
    bounds[1].lLbound = 0;
    const UniqueSafeArray array(SafeArrayCreate(VT_UI1, 2, bounds));
    ASSERT_TRUE(array);
    ArrayRange range{};
    ArrayRangeStep failed = ArrayRangeStep::None;
    EXPECT_EQ(ReadArrayRange(array.get(), &range, &failed), kArrayNotOneDimensional);
    EXPECT_EQ(failed, ArrayRangeStep::Dimensions);
    EXPECT_EQ(range.count, 0u);

    EXPECT_EQ(ReadArrayRange(nullptr, &range, &failed), E_POINTER);
}

} // namespace
