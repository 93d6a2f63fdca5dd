// Temperature conversion, the 56-byte threshold payload and its echo, and the value sizes.
#include "tests/device/device_fixture.h"

namespace qavo_test {
namespace {

// The payload as the modem must receive it, built independently of the module.
std::vector<uint8_t> ThresholdPayload(uint32_t aux0, uint32_t aux1) {
    // Fourteen 32-bit words make the 56 bytes. aux0 is word 3, at byte 12, and aux1 is word 10, at
    // byte 40; the 20 after each is its hysteresis.
    const uint32_t words[14] = {1, 0, 1, aux0, 20, 1000, 1, 1, 0, 2, aux1, 20, 1000, 0};
    std::vector<uint8_t> out;
    // Each word goes out lowest byte first, whatever the host's byte order: 450 is 0x1C2 and
    // becomes C2 01 00 00.
    for (uint32_t w : words)
        for (int i = 0; i < 4; ++i)
            out.push_back(static_cast<uint8_t>(w >> (8 * i)));
    return out;
}

class ThermalTest : public DeviceTest {
  protected:
    // The modem is added after the base SetUp because that is where the simulator is installed.
    void SetUp() override {
        DeviceTest::SetUp();
        m_Modem = AddModem();
    }
    // Returns the whole payload buffer of the last set the modem received, so a comparison covers
    // every byte.
    std::vector<uint8_t> LastPayload() {
        mbnsim_thresholds t{};
        EXPECT_EQ(mbnsim_modem_get_thresholds(m_Modem, &t), S_OK);
        return std::vector<uint8_t>(t.last_payload, t.last_payload + sizeof t.last_payload);
    }
    // Makes the modem answer a set with an altered echo. echoLength matters for a short echo and
    // corruptIndex for a corrupt one; the case passes 0 for the other.
    void Echo(int kind, uint32_t echoLength, uint32_t corruptIndex = 0) {
        mbnsim_fault fault{};
        fault.op = MBNSIM_OP_SET;
        fault.kind = kind;
        fault.echo_length = echoLength;
        fault.corrupt_index = corruptIndex;
        ASSERT_EQ(mbnsim_fault_arm(m_Modem, &fault), S_OK);
    }
    int m_Modem = 0;
};

struct Conversion {
    int32_t tenths; // as the modem holds it; negative values travel as their 32-bit pattern
    uint32_t degrees;
};

class TemperatureConversion : public ThermalTest, public testing::WithParamInterface<Conversion> {};

// The expected values follow (tenths + 5) / 10 in 32-bit unsigned arithmetic: 254 gives 259 / 10 =
// 25 and 255 gives 26. -50 travels as 4294967246 and gives 429496725, while -5 plus 5 wraps to 0.
TEST_P(TemperatureConversion, RoundsHalvesUpInUnsignedArithmetic) {
    ASSERT_EQ(mbnsim_modem_set_temperature(m_Modem, GetParam().tenths), S_OK);
    uint32_t degrees = 12345;
    ASSERT_EQ(Temperature(&degrees), QAVO_OK);
    EXPECT_EQ(degrees, GetParam().degrees);
    // The trace shows the raw value as signed, so -50 appears as -50 and not as its unsigned
    // pattern.
    const std::string raw = std::to_string(GetParam().tenths);
    EXPECT_TRUE(Host().HasLine(3, "CurrentTemperatureValue = " + raw + " = " +
                                      std::to_string(static_cast<int32_t>(GetParam().degrees)) + " C\n"));
}

INSTANTIATE_TEST_SUITE_P(Values, TemperatureConversion,
                         testing::Values(Conversion{0, 0}, Conversion{4, 0}, Conversion{5, 1},
                                         Conversion{254, 25}, Conversion{255, 26},
                                         Conversion{-50, 429496725}, // 4294967246
                                         Conversion{-5, 0}, Conversion{-4, 0}, Conversion{-3, 0},
                                         Conversion{-2, 0}, Conversion{-1, 0})); // 4294967291..95 wrap

TEST_F(ThermalTest, TemperatureReplyIsAUint32OfFourBytes) {
    ASSERT_EQ(mbnsim_modem_set_temperature(m_Modem, 451), S_OK);
    uint8_t bytes[8];
    // The fill pattern shows which bytes the reply wrote.
    std::memset(bytes, 0xCC, sizeof bytes);
    TypedBuffer response{99, bytes, sizeof bytes, 0};
    ASSERT_EQ(Get(QAVO_OPCODE_TMP, &response), QAVO_OK);
    EXPECT_EQ(response.DataSize, 4u);
    EXPECT_EQ(response.Type, 99u) << "the type is neither examined nor changed";
    // 451 tenths round to 45, stored in four bytes with the lowest first. The fifth byte keeps
    // 0xCC, so nothing is written past the value although the buffer has room.
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 5), (std::vector<uint8_t>{45, 0, 0, 0, 0xCC}));
}

// An answer whose bytes could not be read is no answer: never 0 degrees reported as current.
struct AnswerShape {
    const char* name;
    int kind;
    int32_t lowerBound;
};

class TemperatureAnswerShape : public ThermalTest, public testing::WithParamInterface<AnswerShape> {};

TEST_P(TemperatureAnswerShape, IsTheModemsTemperatureOrAFailureNeverZero) {
    ASSERT_EQ(mbnsim_modem_set_temperature(m_Modem, 723), S_OK);
    // Configured in advance, so that the malformed answer meets the temperature query and not one
    // sent while configuring.
    Configure();
    WatchWaits(); // an answer refused as a whole leaves the query to its time-out
    mbnsim_fault fault{};
    fault.op = MBNSIM_OP_QUERY;
    fault.kind = MBNSIM_FAULT_MALFORMED;
    fault.array = mbnsim_array_shape{GetParam().kind, VT_UI1, GetParam().lowerBound};
    fault.nth = 1;
    fault.count = 1;
    ASSERT_EQ(mbnsim_fault_arm(m_Modem, &fault), S_OK);
    uint32_t degrees = 12345;
    const StatusCode status = Temperature(&degrees);
    if (status == QAVO_OK) {
        // 723 tenths are (723 + 5) / 10 = 72 degrees.
        EXPECT_EQ(degrees, 72u);
    } else {
        EXPECT_EQ(status, QAVO_E_PRIMITIVE_ACTION_FAILURE);
    }
    if (GetParam().kind == MBNSIM_ARRAY_TWO_DIM) {
        EXPECT_EQ(status, QAVO_E_PRIMITIVE_ACTION_FAILURE) << "a two-dimensional answer is no answer";
    }
#ifndef _WIN32
    // The stand-in reads elements up to INT32_MAX; oleaut32 refuses every read there (an answer of no
    // bytes, then too short), which the branch above holds to the same rule.
    if (GetParam().kind == MBNSIM_ARRAY_VECTOR) {
        EXPECT_EQ(status, QAVO_OK);
    }
#endif
    ASSERT_TRUE(mbnsim_wait_idle(10000));
    // Takes the watch off again, so the recovery request uses the device's ordinary wait. The idle
    // wait before it lets any late completion of the malformed query pass first.
    m_Device->m_WaitForCompletion = nullptr;
    EXPECT_EQ(Temperature(&degrees), QAVO_OK) << "the next request recovers";
    EXPECT_EQ(degrees, 72u);
}

// In the second shape the four bytes sit at indexes INT32_MAX - 3 to INT32_MAX. A signed index
// stepped past the last element would overflow there, so a plain loop up to the upper bound would
// never end properly.
INSTANTIATE_TEST_SUITE_P(Shapes, TemperatureAnswerShape,
                         testing::Values(AnswerShape{"TwoDimensions", MBNSIM_ARRAY_TWO_DIM, 0},
                                         AnswerShape{"EndingAtInt32Max", MBNSIM_ARRAY_VECTOR, INT32_MAX - 3}),
                         [](const testing::TestParamInfo<AnswerShape>& param) { return param.param.name; });

TEST_F(ThermalTest, ATooSmallTemperatureBufferGetsTheSizeAndNothingElse) {
    uint8_t bytes[3] = {0xCC, 0xCC, 0xCC};
    // One byte short of the four needed. DataSize must come back as 4 so the caller learns the
    // size, while the buffer stays untouched.
    TypedBuffer response{QAVO_DATA_UINT32, bytes, 3, 0};
    EXPECT_EQ(Get(QAVO_OPCODE_TMP, &response), QAVO_E_PRIMITIVE_ACTION_FAILURE);
    EXPECT_EQ(response.DataSize, 4u);
    EXPECT_EQ(std::vector<uint8_t>(bytes, bytes + 3), (std::vector<uint8_t>{0xCC, 0xCC, 0xCC}));
    EXPECT_TRUE(Host().HasLine(1, "Buffer length is small\n"));
    EXPECT_EQ(m_Device->m_Configured, 0u) << "a failed request disconnects";
}

TEST_F(ThermalTest, Pat0ThenPat1SendBothThresholdsByteForByte) {
    ASSERT_EQ(Set(QAVO_OPCODE_PAT0, 45), QAVO_OK);
    // The request is in whole degrees and the payload in tenths, so 45 becomes 450. Aux 1 has not
    // been set and goes out as -1, all bits set.
    EXPECT_EQ(LastPayload(), ThresholdPayload(450, 0xFFFFFFFF));
    EXPECT_EQ(m_Device->m_Aux0Threshold, 450);
    EXPECT_TRUE(Host().HasLine(4, "Set Aux 0 to 450, hyst 20\n"));
    EXPECT_TRUE(Host().HasLine(4, "Set Aux 1 to -1, hyst 20\n"));
    EXPECT_TRUE(Host().HasLine(3, "SetThreshold: Successfully Set thresholds!\n"));

    ASSERT_EQ(Set(QAVO_OPCODE_PAT1, 60), QAVO_OK);
    // Both thresholds travel in every payload, so setting the second must repeat the remembered
    // first. Otherwise it would undo it on the modem.
    EXPECT_EQ(LastPayload(), ThresholdPayload(450, 600));
    EXPECT_EQ(m_Device->m_Aux1Threshold, 600);
}

TEST_F(ThermalTest, ANegativeThresholdTravelsAsItsTwosComplement) {
    ASSERT_EQ(Set(QAVO_OPCODE_PAT0, static_cast<uint32_t>(-5)), QAVO_OK);
    // -5 degrees is -50 tenths, which is 0xFFFFFFCE in 32 bits.
    EXPECT_EQ(LastPayload(), ThresholdPayload(0xFFFFFFCE, 0xFFFFFFFF));
    EXPECT_EQ(m_Device->m_Aux0Threshold, -50);
}

// One echo to try: how it is altered, the status the caller must get, and the comparison result
// that must appear in the trace.
struct EchoCase {
    const char* name;
    int kind;
    uint32_t length;
    uint32_t corruptIndex;
    StatusCode status;
    const char* compareResult; // as traced, "" when the echo passes
};

class ThresholdEcho : public ThermalTest, public testing::WithParamInterface<EchoCase> {};

TEST_P(ThresholdEcho, ConfirmsOnlyAFaithfulEchoAndKeepsTheNewValueEitherWay) {
    Echo(GetParam().kind, GetParam().length, GetParam().corruptIndex);
    EXPECT_EQ(Set(QAVO_OPCODE_PAT0, 45), GetParam().status);
    // The new threshold is stored whether or not the echo confirms it, so a failed set still
    // changes what the next payload carries.
    EXPECT_EQ(m_Device->m_Aux0Threshold, 450);
    if (*GetParam().compareResult != 0) {
        EXPECT_TRUE(
            Host().HasLine(1, std::string("SetThreshold:  Failed to properly set thresholds on WWAN device "
                                          "(compareResult=") +
                                  GetParam().compareResult + ") \n"));
        EXPECT_TRUE(Host().HasLine(2, "SetThreshold failure!\n"));
    }
}

// The comparison result is traced as unsigned. With 48 bytes echoed, the word 1000 at byte 48 is
// missing, so the sent data compares greater and gives 1. A corrupt first byte compares the other
// way, and -1 prints as 4294967295.
INSTANTIATE_TEST_SUITE_P(
    Cases, ThresholdEcho,
    testing::Values(
        // The last word of the payload is 0, which the zero-filled echo buffer already holds.
        EchoCase{"First52Bytes", MBNSIM_FAULT_SHORT_ECHO, 52, 0, QAVO_OK, ""},
        EchoCase{"First48Bytes", MBNSIM_FAULT_SHORT_ECHO, 48, 0, QAVO_E_PRIMITIVE_ACTION_FAILURE, "1"},
        EchoCase{"CorruptFirstByte", MBNSIM_FAULT_CORRUPT_ECHO, 0, 0, QAVO_E_PRIMITIVE_ACTION_FAILURE,
                 "4294967295"}),
    [](const testing::TestParamInfo<EchoCase>& param) { return param.param.name; });

TEST_F(ThermalTest, AThresholdSetThatFailsToRunKeepsTheNewValue) {
    // Done first so that the refused set is the threshold command itself.
    Configure();
    Fault(m_Modem, MBNSIM_OP_SET, MBNSIM_FAULT_REFUSE, E_ACCESSDENIED);
    EXPECT_EQ(Set(QAVO_OPCODE_PAT1, 70), QAVO_E_PRIMITIVE_ACTION_FAILURE);
    // 70 degrees is kept as 700 tenths even though the modem never accepted it, while the failure
    // does cost the configuration.
    EXPECT_EQ(m_Device->m_Aux1Threshold, 700);
    EXPECT_TRUE(Host().HasLine(2, "SetThreshold: Failed to start command to set temperature thresholds \n"));
    EXPECT_EQ(m_Device->m_Configured, 0u);
}

TEST_F(ThermalTest, RememberedThresholdsSurviveReconfiguration) {
    ASSERT_EQ(Set(QAVO_OPCODE_PAT0, 45), QAVO_OK);
    // Drops the managers and the configuration but not the thresholds. The next Set configures
    // again and must still send 450 for aux 0.
    m_Device->DisconnectInterface();
    ASSERT_EQ(Set(QAVO_OPCODE_PAT1, 60), QAVO_OK);
    EXPECT_EQ(LastPayload(), ThresholdPayload(450, 600));
}

TEST(DataTypeSize, GivesTheFixedSizeOfEachType) {
    // Each row pairs an expected size with the type codes that must have it. The row for 0 covers
    // codes without a fixed size, including the out-of-range 0xFFFFFFFF.
    const std::vector<std::pair<ULONG, std::vector<ULONG>>> table = {
        {1, {1, 11, 27}},         {2, {2, 12, 28, 30}}, {4, {3, 6, 13, 16, 19, 26, 29, 31, 39, 41}},
        {8, {4, 14, 15, 18, 40}}, {16, {5, 17}},        {0, {0, 7, 8, 32, 42, 0xFFFFFFFF}},
    };
    for (const auto& row : table)
        for (ULONG type : row.second)
            EXPECT_EQ(DataTypeSize(type), row.first) << "type " << type;
}

} // namespace
} // namespace qavo_test
