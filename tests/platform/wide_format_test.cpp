// The wide formatter behind every trace line: conversions with the Windows meaning of %s/%S, widths,
// argument mismatches that print nothing, and truncation that never overruns the buffer.
#include "platform/wide_format.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <string>
#include <vector>

namespace {

using qavo::FormatArg;

// Formats into a buffer that has one guard character beyond the stated capacity and returns the
// text. Because the checks sit here, every test that goes through this helper also tests for
// overruns and for the terminator.
std::wstring Format(const wchar_t* format, const std::vector<FormatArg>& args, size_t capacity = 256) {
    std::vector<wchar_t> buffer(capacity + 1, L'#');
    const size_t written = qavo::WideFormat(buffer.data(), capacity, format, args.data(), args.size());
    EXPECT_EQ(buffer[capacity], L'#') << "nothing written past the capacity";
    // Without capacity there is no room for a terminator, and buffer[0] is the guard itself, so
    // the check below would fail.
    if (capacity == 0)
        return std::wstring();
    EXPECT_EQ(buffer[written], L'\0');
    return std::wstring(buffer.data(), written);
}

// A format, its arguments and the wanted text. The truncation test leaves the wanted text null, as
// it compares against its own untruncated result.
struct Case {
    const wchar_t* format;
    std::vector<FormatArg> args;
    const wchar_t* expected;
};

// The pointer types matter: these arrive as null text of each width, whereas a bare nullptr has no
// text type.
const wchar_t* const kNullWide = nullptr;
const char* const kNullNarrow = nullptr;
const int32_t kEFail = static_cast<int32_t>(0x80004005u); // an HRESULT as the module holds it

// The argument's type sets the width, not the letter: 0xFFFFFFFFu under %d is -1, while a 64-bit
// all-ones value under %u prints all 20 digits. Smaller signed types widen to 32 bits, so a signed
// char of -1 under %X gives FFFFFFFF. A mismatched argument is still consumed, which is why {5, 7}
// under "%s=%d" gives "=7".
const Case kCases[] = {
    // Plain text and %%.
    {L"plain text\n", {}, L"plain text\n"},
    {L"100%% %%d", {}, L"100% %d"},
    // Signed and unsigned decimal at their own width.
    {L"%d", {-5}, L"-5"},
    {L"%i", {42}, L"42"},
    {L"%d", {kEFail}, L"-2147467259"},
    {L"%d", {0xFFFFFFFFu}, L"-1"},
    {L"%u", {-1}, L"4294967295"},
    {L"%u", {0xFFFFFFFFFFFFFFFFull}, L"18446744073709551615"},
    {L"%lld", {static_cast<long long>(INT64_MIN)}, L"-9223372036854775808"},
    {L"%d", {static_cast<short>(-3)}, L"-3"},
    {L"%u", {static_cast<unsigned char>(200)}, L"200"},
    // Length prefixes are accepted and ignored.
    {L"%ld %lu %hd %I64u %llx", {7L, 8UL, static_cast<short>(9), 10ULL, 0xABCULL}, L"7 8 9 10 abc"},
    // Hexadecimal.
    {L"%x", {kEFail}, L"80004005"},
    {L"%X", {0xABCDEFu}, L"ABCDEF"},
    {L"%x", {0xABCDEFu}, L"abcdef"},
    {L"%X", {static_cast<signed char>(-1)}, L"FFFFFFFF"},
    {L"%02X ", {static_cast<unsigned char>(0x0A)}, L"0A "},
    {L"%02X", {0x1FFu}, L"1FF"},
    {L"%08x", {0x1234u}, L"00001234"},
    {L"%x", {reinterpret_cast<void*>(0x12345678)}, L"12345678"},
    // Width, '-' and '0'.
    {L"%5d|", {42}, L"   42|"},
    {L"%-5d|", {42}, L"42   |"},
    {L"%05d", {-42}, L"-0042"},
    {L"%-05d|", {7}, L"7    |"},
    {L"%1d", {12345}, L"12345"},
    {L"%8s|%-4S|", {L"ab", "cd"}, L"      ab|cd  |"},
    // Pointers: 16 upper-case hex digits.
    {L"%p", {reinterpret_cast<void*>(0xABC123)}, L"0000000000ABC123"},
    {L"[0x%p]", {nullptr}, L"[0x0000000000000000]"},
    {L"%p", {0xFFFFFFFFu}, L"00000000FFFFFFFF"},
    // Text: %s wide, %S 8-bit.
    {L"%s %S[%S]\n",
     {L"qavo_uf_action_iface -->", "DOV_WWAN", "GetActionInterface"},
     L"qavo_uf_action_iface --> DOV_WWAN[GetActionInterface]\n"},
    {L"Exit status = %s(%d)\n", {L"QAVO_OK", 0}, L"Exit status = QAVO_OK(0)\n"},
    {L"[%s][%S][%s]", {kNullWide, kNullNarrow, nullptr}, L"[(null)][(null)][(null)]"},
    {L"%S", {"\xE9t\xE9"}, L"\u00E9t\u00E9"},
    // Characters.
    {L"%c%c", {L'A', 'z'}, L"Az"},
    {L"[%c]", {0}, L"[]"},
    // Text is read by its own width, whatever the letter: names from the 8-bit tables under %s.
    {L"[%s]", {"narrow"}, L"[narrow]"},
    {L"[%S]", {L"wide"}, L"[wide]"},
    {L"Exit status = %s(%d)\n",
     {"QAVO_E_IFACE_DISABLED", 3400},
     L"Exit status = QAVO_E_IFACE_DISABLED(3400)\n"},
    // Wrong kinds print nothing but use up their argument.
    {L"[%d][%u][%x]", {L"text", "text", L"text"}, L"[][][]"},
    {L"[%c]", {L"x"}, L"[]"},
    {L"[%s][%S]", {5, reinterpret_cast<void*>(0x10)}, L"[][]"},
    {L"%s=%d", {5, 7}, L"=7"},
    // Missing arguments print nothing.
    {L"[%d][%s][%p]", {}, L"[][][]"},
    {L"%d %d!", {1}, L"1 !"},
    // Unknown or unfinished conversions are copied as written.
    {L"%q %5q %.2d", {1}, L"%q %5q %.2d"},
    {L"tail %", {}, L"tail %"},
    {L"tail %-0", {}, L"tail %-0"},
    {L"tail %l", {}, L"tail %l"},
};

TEST(WideFormat, ConversionsTable) {
    for (const Case& c : kCases) {
        // PrintToString turns the wide format into narrow text, so a failure names the table row
        // it came from.
        SCOPED_TRACE(::testing::PrintToString(std::wstring(c.format)));
        EXPECT_EQ(Format(c.format, c.args), c.expected);
    }
}

// The address changes between runs, so the expected text comes from formatting the same address as
// a plain void pointer.
TEST(WideFormat, PointerConversionPrintsTextAddresses) {
    const wchar_t* wide = L"w";
    wchar_t expected[32];
    const std::vector<FormatArg> asPointer = {static_cast<const void*>(wide)};
    qavo::WideFormat(expected, 32, L"%p", asPointer.data(), 1);
    EXPECT_EQ(Format(L"%p", {wide}), expected);
    // Without this check, two empty results would also count as equal.
    EXPECT_EQ(std::wstring(expected).size(), 16u);
}

// The full text is taken first, then each capacity from 0 to two past its length is tried.
// "[-123456]" has 9 characters: capacity 9 keeps 8 of them and capacity 10 is the first to keep
// all.
TEST(WideFormat, TruncatesAtEveryLengthNearTheLimit) {
    const Case samples[] = {
        {L"abcdef", {}, nullptr},
        {L"[%d]", {-123456}, nullptr},
        {L"%8x|", {0xBEEFu}, nullptr},
        {L"%-6S|%s", {"ab", L"wide text"}, nullptr},
        {L"%p", {reinterpret_cast<void*>(0x1234)}, nullptr},
    };
    for (const Case& c : samples) {
        const std::wstring full = Format(c.format, c.args);
        for (size_t capacity = 0; capacity <= full.size() + 2; ++capacity) {
            SCOPED_TRACE(::testing::PrintToString(std::wstring(c.format)) + " capacity " +
                         std::to_string(capacity));
            const std::wstring cut = Format(c.format, c.args, capacity);
            // One place goes to the terminator, and capacity 0 is handled apart because capacity -
            // 1 would wrap around.
            const size_t keep = capacity == 0 ? 0 : std::min(full.size(), capacity - 1);
            EXPECT_EQ(cut, full.substr(0, keep));
        }
    }
}

TEST(WideFormat, TraceSizedLineIsCutAt1023) {
    wchar_t line[1024];
    const std::vector<FormatArg> args = {L"x"};
    // The full text would be 1999 spaces and then the x. The return value counts what was written,
    // not what would have been needed.
    EXPECT_EQ(qavo::WideFormat(line, 1024, L"%2000s", args.data(), args.size()), 1023u);
    EXPECT_EQ(line[1023], L'\0');
    EXPECT_EQ(line[1022], L' ') << "the pad comes first, so the text itself falls off the end";
}

TEST(WideFormat, NullBuffersAndArguments) {
    // The leading '#' shows that a null format still leaves an empty, terminated string behind.
    wchar_t buffer[8] = {L'#'};
    EXPECT_EQ(qavo::WideFormat(nullptr, 8, L"abc", nullptr, 0), 0u);
    EXPECT_EQ(qavo::WideFormat(buffer, 8, nullptr, nullptr, 0), 0u);
    EXPECT_EQ(buffer[0], L'\0');
    // A count without an array is no array.
    EXPECT_EQ(qavo::WideFormat(buffer, 8, L"[%d]", nullptr, 3), 2u);
    EXPECT_EQ(std::wstring(buffer), L"[]");
}

TEST(WideFormat, ArgumentsListedInTheCall) {
    wchar_t buffer[64];
    // The count excludes the terminator: "id=3 on 0x2000100" has 17 characters.
    EXPECT_EQ(qavo::WideFormatArgs(buffer, 64, L"%S=%d %s 0x%x", "id", 3, L"on", 0x2000100u), 17u);
    EXPECT_EQ(std::wstring(buffer), L"id=3 on 0x2000100");
    EXPECT_EQ(qavo::WideFormatArgs(buffer, 64, L"none"), 4u);
}

TEST(WideToNarrow, ConvertsAndTruncates) {
    struct NarrowCase {
        const wchar_t* text;
        const char* expected;
    };
    const NarrowCase cases[] = {
        {L"Hello\n", "Hello\n"},
        {L"\u00E9\u20AC!", "?\?!"},
        {L"", ""},
    };
    for (const NarrowCase& c : cases) {
        char out[32];
        EXPECT_EQ(qavo::WideToNarrow(out, sizeof out, c.text), std::string(c.expected).size());
        EXPECT_STREQ(out, c.expected);
    }
    // Four characters need capacity 5. Capacity 3 keeps "ab", and the character at out[capacity]
    // must stay untouched each time.
    for (size_t capacity = 0; capacity <= 6; ++capacity) {
        SCOPED_TRACE(capacity);
        char out[8];
        std::fill(out, out + 8, '#');
        const size_t keep = capacity == 0 ? 0 : std::min<size_t>(4, capacity - 1);
        EXPECT_EQ(qavo::WideToNarrow(out, capacity, L"abcd"), keep);
        EXPECT_EQ(out[capacity], '#');
        // At capacity 0 not even a terminator is written, so out cannot be read as a string.
        if (capacity > 0) {
            EXPECT_EQ(std::string(out), std::string("abcd").substr(0, keep));
        }
    }
    char out[4] = {'#'};
    EXPECT_EQ(qavo::WideToNarrow(out, sizeof out, nullptr), 0u);
    EXPECT_EQ(out[0], '\0');
}

} // namespace
