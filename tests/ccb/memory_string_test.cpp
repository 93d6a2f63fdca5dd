/*
 * Checks the runtime's heap and string helpers on real buffers, each case standing alone. The heap
 * cases follow a block from zero-filled allocation to release, including a typed record whose
 * member owns an event handle. The string cases probe both sides of each size limit: the byte copy
 * cuts to fit, while the wide copy refuses and empties its destination.
 */
#include "ccb/ccb_memory.h"
#include "ccb/ccb_string.h"
#include "host/unique_any.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(Memory, ZallocGivesZeroBytesAndFreeAcceptsNull) {
    for (size_t size : {size_t{1}, size_t{24}, size_t{4096}}) {
        auto* bytes = static_cast<unsigned char*>(qavo_ccb_zalloc(size));
        ASSERT_NE(bytes, nullptr);
        for (size_t i = 0; i < size; ++i)
            ASSERT_EQ(bytes[i], 0u) << i;
        qavo_ccb_memset(bytes, 0xA5, size);
        EXPECT_EQ(bytes[size - 1], 0xA5u);
        qavo_ccb_free(bytes);
    }
    qavo_ccb_free(nullptr);
}

struct Record {
    int plain;
    qavo::UniqueHandle event;
};

TEST(Memory, TypedRecordsOwnTheirHandlesAndNullTheirPointer) {
    Record* record = qavo_ccb_new<Record>();
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->plain, 0);
    EXPECT_FALSE(record->event);
    record->event.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    ASSERT_TRUE(record->event);
    qavo_ccb_delete(record); // closes the event (asan and the posix counters see a leak otherwise)
    EXPECT_EQ(record, nullptr);
    // The first delete nulled the pointer, so this one receives null and must do nothing.
    qavo_ccb_delete(record);
}

TEST(String, StrcpyTruncatesAndAlwaysTerminates) {
    struct Case {
        const char* source;
        size_t size;
        const char* expected;
    };
    const Case cases[] = {
        {"DOV_WWAN", 64, "DOV_WWAN"},
        {"abcdef", 4, "abc"},
        {"abc", 4, "abc"},
        {"abcd", 4, "abc"},
        {"x", 1, ""},
        {"", 8, ""},
        {nullptr, 8, ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        char buffer[80];
        // The filler exposes a stray write: "abcd" with size 4 must give a, b, c, NUL and leave
        // '#' at index 4. The buffer outsizes the largest case, 64, so that index stays in range.
        std::memset(buffer, '#', sizeof buffer);
        EXPECT_EQ(qavo_ccb_strcpy(buffer, c.source, c.size), buffer);
        EXPECT_STREQ(buffer, c.expected);
        EXPECT_EQ(buffer[c.size], '#') << "wrote past the destination";
    }
}

TEST(String, StrcpyWithSizeZeroLeavesTheBufferUntouched) {
    // No terminator fits here, hence the explicit length of 4 in the comparison below.
    char buffer[4] = {'k', 'e', 'e', 'p'};
    EXPECT_EQ(qavo_ccb_strcpy(buffer, "abc", 0), buffer);
    EXPECT_EQ(std::string(buffer, 4), "keep");
}

TEST(String, WideIdCopyTakesUpTo63Characters) {
    WCHAR id[QAVO_CCB_WIDE_ID_CHARS];
    const std::wstring guid = L"{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}";
    EXPECT_EQ(qavo_ccb_wcscpy64(id, guid.c_str()), QAVO_OK);
    EXPECT_EQ(std::wstring(id), guid);

    const std::wstring longest(63, L'a');
    EXPECT_EQ(qavo_ccb_wcscpy64(id, longest.c_str()), QAVO_OK);
    EXPECT_EQ(std::wstring(id), longest);

    const std::wstring tooLong(64, L'b');
    EXPECT_EQ(qavo_ccb_wcscpy64(id, tooLong.c_str()), QAVO_E_NEED_LARGER_BUFFER);
    EXPECT_EQ(id[0], L'\0');

    // Refills the id, so that the empty string below comes from the null call and not from the
    // refused copy above.
    EXPECT_EQ(qavo_ccb_wcscpy64(id, longest.c_str()), QAVO_OK);
    EXPECT_EQ(qavo_ccb_wcscpy64(id, nullptr), QAVO_E_PARAMETER_IS_NULL);
    EXPECT_EQ(id[0], L'\0');
}

} // namespace
