// The "RFCI" reply: 180 bytes, three groups of five typed items built from the stored channels.
#include "rf/rfci_reply.h"

#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "tests/rf/rf_fixture.h"

namespace qavo_test {
namespace {

// Builds the value from the highest byte down, so the result does not depend on the host's byte
// order or on alignment: bytes 04 00 00 00 give 4.
uint32_t Le32(const uint8_t* at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}
uint64_t Le64(const uint8_t* at) {
    uint64_t v = 0;
    for (int i = 7; i >= 0; --i)
        v = (v << 8) | at[i];
    return v;
}

// The helpers share m_Buffer: Response fills it and points the handler at it, and ExpectGroup then
// reads what the handler wrote there.
class RfciReplyTest : public RfDeviceTest {
  protected:
    // A block response over a buffer of `size` bytes, filled with 0xCC to show what is written.
    TypedBuffer Response(size_t size, uint32_t type = QAVO_DATA_BLOCK) {
        // Reassigning can move the storage, so a response made by an earlier call must not be used
        // after this. The 0x5A5A in DataSize shows whether the handler wrote that field.
        m_Buffer.assign(size, 0xCC);
        return TypedBuffer{type, m_Buffer.data(), static_cast<uint32_t>(size), 0x5A5A};
    }
    // The five items of group k: tags and values.
    void ExpectGroup(size_t k, const RfChannelRecord& r) {
        // A group is five items of 12 bytes, a 4-byte tag followed by an 8-byte value. The last
        // item of group 2 starts at 120 + 48 = 168 and its value ends at 180.
        const uint8_t* g = m_Buffer.data() + 60 * k;
        // Tag 4 goes with the 64-bit frequency and tag 3 with the 32-bit fields, which still take
        // up eight bytes each.
        const uint32_t tags[5] = {4, 3, 3, 3, 3};
        const uint64_t values[5] = {r.CenterFrequency, r.FrequencySpread, r.Value12, r.Value16,
                                    r.ConnectionStatus};
        for (size_t i = 0; i < 5; ++i) {
            EXPECT_EQ(Le32(g + 12 * i), tags[i]) << "group " << k << " item " << i;
            EXPECT_EQ(Le64(g + 12 * i + 4), values[i]) << "group " << k << " item " << i;
        }
    }
    std::vector<uint8_t> m_Buffer;
};

TEST_F(RfciReplyTest, BeforeAnyNotificationAllValuesAreZero) {
    TypedBuffer response = Response(256);
    EXPECT_EQ(HandleRfciRequest(&response), QAVO_OK);
    EXPECT_EQ(uint32_t{response.DataSize}, 180u);
    for (size_t k = 0; k < 3; ++k)
        ExpectGroup(k, RfChannelRecord{});
    EXPECT_EQ(m_Buffer[180], 0xCC); // nothing past the reply
}

TEST_F(RfciReplyTest, AfterNotificationCarriesTheStoredChannels) {
    // The first center frequency needs more than 32 bits, so a truncated copy would show.
    // 0xFFFFFFFF and 0x80000000 have the top bit set: widened with a sign, the latter would read
    // back as 0xFFFFFFFF80000000.
    const RfChannelRecord channels[3] = {Channel(0x0000000100000002, 0xFFFFFFFF, 3, 4, 2),
                                         Channel(2100000, 10, 0x80000000, 6, 2),
                                         Channel(2600000, 5, 7, 8, 2)};
    ASSERT_EQ(NotifyAct(ActPayload(channels)), S_OK);

    TypedBuffer response = Response(180);
    EXPECT_EQ(HandleRfciRequest(&response), QAVO_OK);
    EXPECT_EQ(uint32_t{response.DataSize}, 180u);
    for (size_t k = 0; k < 3; ++k)
        ExpectGroup(k, channels[k]);
}

TEST_F(RfciReplyTest, TooSmallBufferGetsTheSizeAndStaysUntouched) {
    // One byte short of the reply, the closest size that must fail.
    TypedBuffer response = Response(179);
    EXPECT_EQ(HandleRfciRequest(&response), QAVO_E_NEED_LARGER_BUFFER);
    EXPECT_EQ(uint32_t{response.DataSize}, 180u);
    EXPECT_EQ(m_Buffer, std::vector<uint8_t>(179, 0xCC));
}

TEST_F(RfciReplyTest, WrongTypeIsRefusedWithoutTouchingTheResponse) {
    // The buffer is large enough in each round, so the type alone causes the refusal.
    for (uint32_t type : {uint32_t{QAVO_DATA_UINT32}, uint32_t{QAVO_DATA_TABLE}, 0u}) {
        TypedBuffer response = Response(180, type);
        EXPECT_EQ(HandleRfciRequest(&response), QAVO_E_UNSUPPORTED_REQUEST_DATA_TYPE) << type;
        EXPECT_EQ(uint32_t{response.DataSize}, 0x5A5Au);
        EXPECT_EQ(m_Buffer, std::vector<uint8_t>(180, 0xCC));
    }
}

TEST_F(RfciReplyTest, NoDeviceIsParameterIsNull) {
    // The withdrawn device is kept so that it can be published again at the end. The checks
    // between are EXPECT, not ASSERT, because an early return would skip that step.
    CMbimDeviceInterface* device = WithdrawWwanDevice();
    TypedBuffer response = Response(180);
    EXPECT_EQ(HandleRfciRequest(&response), QAVO_E_PARAMETER_IS_NULL);
    EXPECT_TRUE(Host().HasLine(1, "g_WwanDevice/freqValPtr == NULL\n"));
    EXPECT_EQ(uint32_t{response.DataSize}, 0x5A5Au);
    EXPECT_EQ(m_Buffer, std::vector<uint8_t>(180, 0xCC));
    PublishWwanDevice(device);
}

TEST_F(RfciReplyTest, GetRfChannelInfoCopiesTheCurrentRecords) {
    // Fifteen different values, so a swapped field or record cannot go unnoticed.
    const RfChannelRecord channels[3] = {Channel(1, 2, 3, 4, 5), Channel(6, 7, 8, 9, 10),
                                         Channel(11, 12, 13, 14, 15)};
    ASSERT_EQ(NotifyAct(ActPayload(channels)), S_OK);
    RfChannelRecord out[3] = {};
    EXPECT_EQ(GetRfChannelInfo(m_Device, out), QAVO_OK);
    EXPECT_EQ(std::memcmp(out, channels, sizeof out), 0);
    EXPECT_EQ(GetRfChannelInfo(m_Device, nullptr), QAVO_E_PARAMETER_IS_NULL);
    EXPECT_EQ(GetRfChannelInfo(nullptr, out), QAVO_E_PARAMETER_IS_NULL);
}

} // namespace
} // namespace qavo_test
