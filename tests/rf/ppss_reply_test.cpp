// The "PPSS" reply: the two performance states, byte for byte.
#include "rf/ppss_reply.h"

#include <vector>

#include <gtest/gtest.h>

namespace {

// Appends a numeric item: tag 4 and the value as 64-bit little-endian.
void Item(std::vector<uint8_t>& out, uint64_t value) {
    // The tag is written as four bytes, so a numeric item takes 12 bytes in all.
    const uint8_t tag[4] = {4, 0, 0, 0};
    out.insert(out.end(), tag, tag + 4);
    // Lowest byte first: 100 becomes 100 followed by seven zeros, whatever the byte order of the
    // machine.
    for (int i = 0; i < 8; ++i)
        out.push_back(static_cast<uint8_t>(value >> (8 * i)));
}

// The reply as the host expects it, with `reserved` where the text items' reserved words are.
std::vector<uint8_t> Expected(uint8_t reserved) {
    std::vector<uint8_t> out;
    // Seven numbers per entry: six stand before the text item and the seventh after it.
    const uint64_t entries[2][7] = {{100, 100, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 0}};
    for (const auto& e : entries) {
        for (int f = 0; f < 6; ++f)
            Item(out, e[f]);
        // Tag 8, length 6 (five letters and the NUL), four reserved bytes and the text: 18 bytes.
        // An entry is therefore 6 * 12 + 18 + 12 = 102 bytes and the reply 204.
        const uint8_t text[] = {8,        0,        0,        0,   6,   0,   0,   0,   reserved,
                                reserved, reserved, reserved, 'S', 't', 'a', 't', 'e', 0};
        out.insert(out.end(), text, text + sizeof text);
        Item(out, e[6]);
    }
    return out;
}

TEST(PpssReply, ByteForByteAndReservedBytesKept) {
    // The fill value marks what the reply does not write; the buffer has exactly the size needed.
    std::vector<uint8_t> buffer(204, 0xAA);
    TypedBuffer response{QAVO_DATA_TABLE, buffer.data(), 204, 0};
    EXPECT_EQ(ActionGetPpss(&response), QAVO_OK);
    EXPECT_EQ(uint32_t{response.DataSize}, 204u);
    EXPECT_EQ(buffer, Expected(0xAA));
    // The landmarks the host relies on.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 12),
              (std::vector<uint8_t>{4, 0, 0, 0, 100, 0, 0, 0, 0, 0, 0, 0}));
    EXPECT_EQ(buffer[102], 4); // entry 1 begins here
    // The text item starts at 72 and its reserved word 8 bytes later, at 80; entry 1 adds 102,
    // which gives 182.
    for (size_t at : {80u, 81u, 82u, 83u, 182u, 183u, 184u, 185u})
        EXPECT_EQ(buffer[at], 0xAA) << at;
}

TEST(PpssReply, LargerBufferIsWrittenOnlyAtItsStart) {
    std::vector<uint8_t> buffer(300, 0x11);
    TypedBuffer response{QAVO_DATA_TABLE, buffer.data(), 300, 0};
    EXPECT_EQ(ActionGetPpss(&response), QAVO_OK);
    EXPECT_EQ(uint32_t{response.DataSize}, 204u);
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin(), buffer.begin() + 204), Expected(0x11));
    // The 96 bytes past the reply keep their fill, and DataSize reports the 204 used, not the 300
    // offered.
    EXPECT_EQ(std::vector<uint8_t>(buffer.begin() + 204, buffer.end()), std::vector<uint8_t>(96, 0x11));
}

TEST(PpssReply, TooSmallBufferGetsTheSizeAndStaysUntouched) {
    // One byte short of the reply. The needed size is still reported, so a caller can allocate and
    // ask again.
    std::vector<uint8_t> buffer(203, 0x33);
    TypedBuffer response{QAVO_DATA_TABLE, buffer.data(), 203, 0};
    EXPECT_EQ(ActionGetPpss(&response), QAVO_E_NEED_LARGER_BUFFER);
    EXPECT_EQ(uint32_t{response.DataSize}, 204u);
    EXPECT_EQ(buffer, std::vector<uint8_t>(203, 0x33));
}

TEST(PpssReply, RefusalsLeaveTheResponseAlone) {
    std::vector<uint8_t> buffer(204, 0x33);
    // The 7 is a marker: unlike the short buffer, these refusals must not write DataSize.
    TypedBuffer wrongType{QAVO_DATA_BLOCK, buffer.data(), 204, 7};
    EXPECT_EQ(ActionGetPpss(&wrongType), QAVO_E_UNSUPPORTED_RESULT_DATA_TYPE);
    EXPECT_EQ(uint32_t{wrongType.DataSize}, 7u);

    TypedBuffer noBuffer{QAVO_DATA_TABLE, nullptr, 204, 7};
    EXPECT_EQ(ActionGetPpss(&noBuffer), QAVO_E_PARAMETER_IS_NULL);
    EXPECT_EQ(uint32_t{noBuffer.DataSize}, 7u);
    EXPECT_EQ(ActionGetPpss(nullptr), QAVO_E_PARAMETER_IS_NULL);
    EXPECT_EQ(buffer, std::vector<uint8_t>(204, 0x33));
}

TEST(PpssReply, TableDescribesRadioOnThenOff) {
    // The order of the entries is part of the reply, so swapping them in the table would also
    // break the byte comparison.
    EXPECT_EQ(g_PerformanceStates[0].Field5, 0u);
    EXPECT_EQ(g_PerformanceStates[1].Field5, 1u);
}

} // namespace
