// Decoding of the module's replies and building of the modem's RF notification, byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include "tools/qavo-host/reply_decoder.h"
#include "tools/qavo-host/rf_notification.h"

namespace qavo::harness {
namespace {

// The "PPSS" reply as the contract lays it out: per entry six numeric items, a text item, one more.
std::vector<uint8_t> PpssReply(const char* name = "State") {
    const uint32_t n = static_cast<uint32_t>(std::strlen(name));
    std::vector<uint8_t> bytes;
    const uint64_t fields[2][7] = {{100, 100, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 0}};
    for (const auto& entry : fields) {
        auto item = [&](uint32_t tag, uint64_t value) {
            const size_t at = bytes.size();
            bytes.resize(at + 12);
            WriteU32LE(&bytes[at], tag);
            WriteU64LE(&bytes[at + 4], value);
        };
        for (int f = 0; f < 6; ++f) {
            item(4, entry[f]);
        }
        const size_t at = bytes.size();
        bytes.resize(at + 12 + n + 1, 0);
        WriteU32LE(&bytes[at], 8);
        WriteU32LE(&bytes[at + 4], n + 1);
        std::memcpy(&bytes[at + 12], name, n + 1);
        item(4, entry[6]);
    }
    return bytes;
}

TEST(ReplyDecoderTest, RfciGroupsKeepTheFull64BitFrequency) {
    RfciReply channels{};
    channels[0] = RfChannel{0x0000000100000002ULL, 20, 7, 8, 1};
    channels[2] = RfChannel{3550000, 40000, 78, 636666, 0};
    const std::vector<uint8_t> bytes = EncodeRfci(channels);
    ASSERT_EQ(bytes.size(), 180u);
    EXPECT_EQ(ReadU32LE(&bytes[0]), 4u);   // tag of item 1, UINT64
    EXPECT_EQ(ReadU32LE(&bytes[12]), 3u);  // tag of item 2, UINT32
    EXPECT_EQ(ReadU32LE(&bytes[120]), 4u); // group 2 starts at 120

    RfciReply decoded{};
    ASSERT_TRUE(DecodeRfci(bytes.data(), bytes.size(), decoded).ok);
    EXPECT_EQ(decoded[0], channels[0]);
    EXPECT_EQ(decoded[1], RfChannel{});
    EXPECT_EQ(decoded[2], channels[2]);
}

TEST(ReplyDecoderTest, RfciRefusesShortRepliesAndWrongTags) {
    std::vector<uint8_t> bytes = EncodeRfci(RfciReply{});
    RfciReply decoded{};
    EXPECT_FALSE(DecodeRfci(bytes.data(), 179, decoded).ok);

    WriteU32LE(&bytes[60 + 24], 4); // group 1, item 3 claims UINT64
    const DecodeResult result = DecodeRfci(bytes.data(), bytes.size(), decoded);
    EXPECT_FALSE(result.ok);
    EXPECT_NE(result.error.find("group 1 item 3"), std::string::npos) << result.error;
}

TEST(ReplyDecoderTest, PpssEntriesDecodeAtTheirOffsets) {
    const std::vector<uint8_t> bytes = PpssReply();
    ASSERT_EQ(bytes.size(), 204u);
    EXPECT_EQ(ReadU32LE(&bytes[102]), 4u); // entry 1 starts at 102

    std::vector<PerformanceState> states;
    const DecodeResult result = DecodePpss(bytes.data(), bytes.size(), states);
    ASSERT_TRUE(result.ok) << result.error;
    ASSERT_EQ(states.size(), 2u);
    EXPECT_EQ(states[0].fields[0], 100u);
    EXPECT_EQ(states[0].fields[1], 100u);
    EXPECT_EQ(states[0].name, "State");
    EXPECT_EQ(states[1].fields[4], 1u);
    EXPECT_EQ(states[1].fields[5], 1u);
}

TEST(ReplyDecoderTest, PpssNeverReadsPastTheReply) {
    std::vector<PerformanceState> states;
    const std::vector<uint8_t> good = PpssReply();

    // Cut inside entry 1's text item, and a text length that runs past the end.
    EXPECT_FALSE(DecodePpss(good.data(), 180, states).ok);
    std::vector<uint8_t> longText = good;
    WriteU32LE(&longText[76], 60);
    EXPECT_FALSE(DecodePpss(longText.data(), longText.size(), states).ok);

    // A text item whose last byte is not the NUL.
    std::vector<uint8_t> unterminated = good;
    unterminated[89] = 'X';
    EXPECT_FALSE(DecodePpss(unterminated.data(), unterminated.size(), states).ok);

    // A numeric item where the name belongs.
    std::vector<uint8_t> misplaced = good;
    WriteU32LE(&misplaced[72], 4);
    EXPECT_FALSE(DecodePpss(misplaced.data(), misplaced.size(), states).ok);

    EXPECT_FALSE(DecodePpss(good.data(), 0, states).ok);
}

TEST(RfNotificationTest, ActPayloadHasHeaderThenRecords) {
    const std::vector<uint8_t> bytes =
        EncodeActFreqInfo({RfChannel{0x1122334455667788ULL, 9, 10, 11, 12}, RfChannel{5, 6, 7, 8, 1}});
    ASSERT_EQ(bytes.size(), 12u + 2 * 24u);
    EXPECT_EQ(ReadU32LE(&bytes[0]), 1u); // element count
    EXPECT_EQ(ReadU32LE(&bytes[4]), 0u);
    EXPECT_EQ(ReadU64LE(&bytes[12]), 0x1122334455667788ULL);
    EXPECT_EQ(ReadU32LE(&bytes[20]), 9u);
    EXPECT_EQ(ReadU32LE(&bytes[32]), 12u); // connection status at record offset 20
    EXPECT_EQ(ReadU64LE(&bytes[36]), 5u);  // record 1
}

TEST(RfNotificationTest, ChannelAndHexSyntax) {
    RfChannel channel;
    std::string error;
    ASSERT_TRUE(ParseRfChannel("1842500:20000:3:1300:1", channel, error)) << error;
    EXPECT_EQ(channel, (RfChannel{1842500, 20000, 3, 1300, 1}));
    ASSERT_TRUE(ParseRfChannel("0x100000002", channel, error));
    EXPECT_EQ(channel, (RfChannel{0x100000002ULL, 0, 0, 0, 0}));
    EXPECT_FALSE(ParseRfChannel("1:2:3:4:5:6", channel, error));
    EXPECT_FALSE(ParseRfChannel("1:4294967296", channel, error)); // spread is 32-bit
    EXPECT_FALSE(ParseRfChannel("1:-2", channel, error));

    std::vector<uint8_t> bytes;
    ASSERT_TRUE(ParseHexBytes("01 00ab:FF", bytes, error));
    EXPECT_EQ(bytes, (std::vector<uint8_t>{0x01, 0x00, 0xAB, 0xFF}));
    EXPECT_FALSE(ParseHexBytes("0", bytes, error));
    EXPECT_FALSE(ParseHexBytes("0g", bytes, error));
    EXPECT_FALSE(ParseHexBytes("0 1", bytes, error));
}

} // namespace
} // namespace qavo::harness
