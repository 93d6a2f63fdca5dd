// Every opcode end to end against a virtual modem, with the replies checked byte for byte.
#include <gtest/gtest.h>

#include <cstring>

#include <string>
#include <vector>

#include "tests/support/module_fixture.h"

namespace ith {
namespace {

// Writes one packed 12-byte item, a 4-byte tag and then an 8-byte value. memcpy is used because
// the value is not aligned to 8 bytes. A 32-bit value is widened first, so its upper four bytes
// are expected to be zero. The caller must leave 12 bytes after offset.
void PutItem(std::vector<uint8_t>& out, size_t offset, uint32_t tag, uint64_t value) {
    std::memcpy(&out[offset], &tag, 4);
    std::memcpy(&out[offset + 4], &value, 8);
}

// The modem is present before the action is created, so the first request of a test can be
// answered by the device and need not fall back to detection.
class Opcodes : public ModuleTest {
  protected:
    void SetUp() override {
        ModuleTest::SetUp();
        modem = AddModem();
        ASSERT_GT(modem, 0);
        ASSERT_EQ(action.Create(1), kOk);
    }
    int modem = 0;
};

// Input in tenths of a degree as the modem holds it, and the whole degrees the host must read.
struct TemperatureCase {
    int32_t tenths;
    uint32_t degrees;
};

class Temperature : public Opcodes, public ::testing::WithParamInterface<TemperatureCase> {};

TEST_P(Temperature, GetTmpAnswersWholeDegreesRoundedHalfUp) {
    ASSERT_EQ(mbnsim_modem_set_temperature(modem, GetParam().tenths), 0);
    HostData reply(kDataUInt32, 4, 0xAA);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), GetParam().degrees);
    EXPECT_EQ(reply.record.DataSize, 4u);
}

// 354 and 355 lie on either side of the rounding point: 35.4 gives 35 and 35.5 gives 36. The value
// 4 is 0.4 degrees and must give 0, and 1000 checks a three-digit result.
INSTANTIATE_TEST_SUITE_P(Tenths, Temperature,
                         ::testing::Values(TemperatureCase{350, 35}, TemperatureCase{354, 35},
                                           TemperatureCase{355, 36}, TemperatureCase{4, 0},
                                           TemperatureCase{1000, 100}));

// The two mixed states tell the sources apart. Reporting the hardware switch would give 1 and then
// 0, the reverse of what is expected, and combining both switches with "and" would give 0 in the
// second case.
TEST_F(Opcodes, GetPppsAnswersTheSoftwareRadioState) {
    HostData reply(kDataUInt32, 4, 0xAA);
    ASSERT_EQ(action.Get("PPPS", reply), kOk);
    EXPECT_EQ(reply.Bytes(4), LE32(1));
    EXPECT_EQ(reply.record.DataSize, 4u);

    // Radio off in software with the hardware switch on, then on in software with the switch off.
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 0, 1), 0);
    ASSERT_EQ(action.Get("PPPS", reply), kOk);
    EXPECT_EQ(reply.Bytes(4), LE32(0));
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 1, 0), 0);
    ASSERT_EQ(action.Get("PPPS", reply), kOk);
    EXPECT_EQ(reply.Bytes(4), LE32(1));
}

TEST_F(Opcodes, ShortValueBuffersAreNeitherOverrunNorFilled) {
    // Progress lines show whether the detection fallback ran.
    HostData level(kDataUInt32, 4);
    // Verbosity 3 is needed because the checks below count a progress line; if that line were
    // filtered out, the counts would prove nothing.
    const uint32_t three = 3;
    std::memcpy(level.bytes.data(), &three, sizeof three);
    ASSERT_EQ(action.ReceiveEvent(kEventLogVerbosityChanged, &level.record), kOk);
    // "_TMP" refuses a short buffer as a failed device request, so the host gets the detection
    // fallback's answer; DataSize tells the size a value needs.
    HostData temperature(kDataUInt32, 3, 0xAA);
    EXPECT_EQ(action.Get("_TMP", temperature), kOk);
    EXPECT_EQ(temperature.bytes, std::vector<uint8_t>(3, 0xAA));
    EXPECT_EQ(temperature.record.DataSize, 4u);
    // This count is the baseline. The two later refusals must leave it unchanged, which shows that
    // neither of them entered the fallback.
    const size_t fallbacks = host().CountLine("ExecuteMBIMCommands failed\n");
    ASSERT_GT(fallbacks, 0u);

    // A refusal of the host's own record reaches the host as it is, and starts no detection cycle.
    HostData radio(kDataUInt32, 2, 0xAA);
    EXPECT_EQ(action.Get("PPPS", radio), kNeedLargerBuffer);
    EXPECT_EQ(radio.bytes, std::vector<uint8_t>(2, 0xAA));
    EXPECT_EQ(radio.record.DataSize, 4u);
    EXPECT_TRUE(host().HasLine("Buffer length is too small\n"));
    EXPECT_EQ(host().CountLine("ExecuteMBIMCommands failed\n"), fallbacks);

    // A set value of 3 bytes is not read past, and nothing is programmed.
    OpcodeRecord op("PAT0");
    // The set function is called directly because the helper takes a full 32-bit value and could
    // not pass a 3-byte one. The 0x7F fill gives the buffer a nonzero value, so using it by
    // mistake would program something visible.
    HostData shortValue(kDataUInt32, 3, 0x7F);
    EXPECT_EQ(action.set()(nullptr, nullptr, nullptr, &op.record, nullptr, nullptr, nullptr, nullptr,
                           &shortValue.record),
              kReqSizeTypeMismatch);
    EXPECT_EQ(host().CountLine("ExecuteMBIMCommands failed\n"), fallbacks);
    // The modem's own counter confirms that the refusal came before any threshold command was
    // carried out.
    mbnsim_thresholds programmed{};
    ASSERT_EQ(mbnsim_modem_get_thresholds(modem, &programmed), 0);
    EXPECT_EQ(programmed.sets, 0u);
}

TEST_F(Opcodes, GetRfciAnswersTheLastReportedChannelsByteForByte) {
    HostData before(kDataBlock, 180, 0xAA);
    ASSERT_EQ(action.Get("RFCI", before), kOk);
    std::vector<uint8_t> zeros(180, 0);
    // The empty reply is not blank memory: every item still has its type tag, and only the values
    // are zero. Each group starts with one 64-bit item, followed by four 32-bit items at steps of
    // 12 bytes.
    for (size_t group = 0; group < 3; ++group) {
        PutItem(zeros, group * 60, kDataUInt64, 0);
        for (size_t item = 1; item < 5; ++item)
            PutItem(zeros, group * 60 + item * 12, kDataUInt32, 0);
    }
    EXPECT_EQ(before.bytes, zeros) << "all zero before the first notification";
    EXPECT_EQ(before.record.DataSize, 180u);

    // The first frequency needs more than 32 bits, so cutting it to a 32-bit value would show. The
    // middle values, 7 to 12, are all different, so swapped fields or swapped records would show
    // too.
    const mbnsim_rf_channel channels[3] = {{0x1'2345'6789ull, 20000, 7, 8, 2},
                                           {1850000000ull, 10000, 9, 10, 2},
                                           {2600000000ull, 5000, 11, 12, 2}};
    ASSERT_EQ(mbnsim_modem_set_act_channels(modem, 1, channels), 0);
    ASSERT_EQ(mbnsim_notify_act(modem, nullptr), 0);
    ASSERT_TRUE(host().WaitForEvent(kEventRfProfileChanged, kEventWait));

    // The buffer is 20 bytes larger than the reply. Those bytes must keep their 0xAA fill, and
    // DataSize must report the 180 bytes used, not the 200 offered.
    HostData reply(kDataBlock, 200, 0xAA);
    ASSERT_EQ(action.Get("RFCI", reply), kOk);
    std::vector<uint8_t> expected(200, 0xAA);
    for (size_t k = 0; k < 3; ++k) {
        PutItem(expected, k * 60, kDataUInt64, channels[k].center_frequency);
        PutItem(expected, k * 60 + 12, kDataUInt32, channels[k].frequency_spread);
        PutItem(expected, k * 60 + 24, kDataUInt32, channels[k].value12);
        PutItem(expected, k * 60 + 36, kDataUInt32, channels[k].value16);
        PutItem(expected, k * 60 + 48, kDataUInt32, channels[k].connection_status);
    }
    EXPECT_EQ(reply.bytes, expected);
    EXPECT_EQ(reply.record.DataSize, 180u);
}

TEST_F(Opcodes, GetRfciRefusalsReachTheHostUnchangedWithoutDetection) {
    // The size is right here and only the type is wrong; the next record has the right type and is
    // one byte short. Each refusal is thus tied to a single cause.
    HostData wrongType(kDataUInt32, 180, 0xAA);
    EXPECT_EQ(action.Get("RFCI", wrongType), kUnsupportedRequestDataType);
    EXPECT_EQ(wrongType.bytes, std::vector<uint8_t>(180, 0xAA));

    HostData small(kDataBlock, 179, 0xAA);
    EXPECT_EQ(action.Get("RFCI", small), kNeedLargerBuffer);
    EXPECT_EQ(small.record.DataSize, 180u);
    EXPECT_EQ(small.bytes, std::vector<uint8_t>(179, 0xAA));
    EXPECT_FALSE(host().HasLine("ExecuteMBIMCommands failed\n"));
}

TEST_F(Opcodes, GetPpssAnswersThePerformanceStateTableByteForByte) {
    HostData reply(kDataTable, 256, 0xAA);
    ASSERT_EQ(action.Get("PPSS", reply), kOk);
    ASSERT_EQ(reply.record.DataSize, 204u);

    std::vector<uint8_t> expected(256, 0xAA);
    // One row per table entry. The first six numbers fill the items before the text and the
    // seventh fills the item after it.
    const uint64_t fields[2][7] = {{100, 100, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 0}};
    for (size_t entry = 0; entry < 2; ++entry) {
        // An entry takes 102 bytes: six items of 12 make 72, the text's tag and length bring it to
        // 80, four reserved bytes to 84, six bytes of text to 90, and the last item to 102. Two
        // entries give the 204 bytes checked above.
        const size_t base = entry * 102;
        for (size_t field = 0; field < 6; ++field)
            PutItem(expected, base + field * 12, kDataUInt64, fields[entry][field]);
        // The length of 6 counts the terminator after the five letters of "State".
        const uint32_t stringTag = kDataString, length = 6;
        std::memcpy(&expected[base + 72], &stringTag, 4);
        std::memcpy(&expected[base + 76], &length, 4);
        // Bytes 80-83 of the entry are reserved and stay as the host had them.
        std::memcpy(&expected[base + 84], "State", 6);
        PutItem(expected, base + 90, kDataUInt64, fields[entry][6]);
    }
    EXPECT_EQ(reply.bytes, expected);
}

TEST_F(Opcodes, GetPpssRefusalsAreTracedWithTheirStatus) {
    HostData wrongType(kDataBlock, 256, 0xAA);
    EXPECT_EQ(action.Get("PPSS", wrongType), kUnsupportedResultDataType);
    EXPECT_TRUE(
        host().HasLine("ActionGetPpss failed with status QAVO_E_UNSUPPORTED_RESULT_DATA_TYPE (1204)\n"));
    // One byte less than the two entries need. The untouched fill shows that the first entry is
    // not written on its own when the whole table does not fit.
    HostData small(kDataTable, 203, 0xAA);
    EXPECT_EQ(action.Get("PPSS", small), kNeedLargerBuffer);
    EXPECT_EQ(small.record.DataSize, 204u);
    EXPECT_EQ(small.bytes, std::vector<uint8_t>(203, 0xAA));
}

// Builds the exact 56-byte command, 14 words of four bytes. The two thresholds are the words at
// index 3 and 10, bytes 12 and 40; the other words are the same for every set.
std::vector<uint8_t> ThresholdPayload(uint32_t aux0, uint32_t aux1) {
    const uint32_t words[14] = {1, 0, 1, aux0, 20, 1000, 1, 1, 0, 2, aux1, 20, 1000, 0};
    std::vector<uint8_t> payload(56);
    std::memcpy(payload.data(), words, sizeof words);
    return payload;
}

TEST_F(Opcodes, SetPat0AndPat1ProgramBothThresholdsInTenths) {
    mbnsim_thresholds programmed{};

    // 45 degrees travel as 450 tenths. The second threshold has not been set yet and goes out as
    // 0xFFFFFFFF, so one command always carries both slots.
    ASSERT_EQ(action.Set("PAT0", 45), kOk);
    ASSERT_EQ(mbnsim_modem_get_thresholds(modem, &programmed), 0);
    EXPECT_EQ(std::vector<uint8_t>(programmed.last_payload, programmed.last_payload + 56),
              ThresholdPayload(450, 0xFFFFFFFF));

    // Setting the second threshold must send the first one again with its earlier value of 450; a
    // module that forgot it would overwrite the modem's setting.
    ASSERT_EQ(action.Set("PAT1", 60), kOk);
    ASSERT_EQ(mbnsim_modem_get_thresholds(modem, &programmed), 0);
    EXPECT_EQ(std::vector<uint8_t>(programmed.last_payload, programmed.last_payload + 56),
              ThresholdPayload(450, 600));
    EXPECT_EQ(programmed.threshold[0], 450);
    EXPECT_EQ(programmed.threshold[1], 600);
    EXPECT_EQ(programmed.sets, 2u);

    // A negative host value travels as a signed 32-bit value in tenths.
    ASSERT_EQ(action.Set("PAT0", static_cast<uint32_t>(-5)), kOk);
    ASSERT_EQ(mbnsim_modem_get_thresholds(modem, &programmed), 0);
    EXPECT_EQ(programmed.threshold[0], -50);
}

// The software radio state before the set, the value the host sends, and the state and event that
// must follow.
struct RadioCase {
    const char* name;
    int initialSoftware;
    uint32_t value;
    int expectedSoftware;
    uint32_t expectedEvent;
};

class RadioSwitch : public Opcodes, public ::testing::WithParamInterface<RadioCase> {};

TEST_P(RadioSwitch, SetSppcSwitchesTheRadioAndTheHostHearsIt) {
    const RadioCase& c = GetParam();
    ASSERT_EQ(mbnsim_modem_set_radio(modem, c.initialSoftware, -1), 0);
    // Switching the radio to its starting state can itself raise an event. Waiting for idle and
    // then clearing keeps that event from being taken for the result of the set below.
    ASSERT_EQ(mbnsim_wait_idle(10000), 1);
    host().Clear();

    ASSERT_EQ(action.Set("SPPC", c.value), kOk);
    ASSERT_TRUE(host().WaitForEvent(c.expectedEvent, kEventWait));
    int software = -1, hardware = -1;
    ASSERT_EQ(mbnsim_modem_get_radio(modem, &software, &hardware), 0);
    EXPECT_EQ(software, c.expectedSoftware);
    const HostCall event = host().EventsOf(c.expectedEvent)[0];
    EXPECT_FALSE(event.hasData);
    EXPECT_EQ(event.domain, kDomainId);

    // The two opcodes count in opposite directions: setting SPPC to 1 turns the radio off, and
    // PPPS then reads 0.
    HostData state(kDataUInt32, 4);
    ASSERT_EQ(action.Get("PPPS", state), kOk);
    EXPECT_EQ(state.U32(), static_cast<uint32_t>(c.expectedSoftware));
}

// The value 7 shows that any nonzero value switches the radio off, not just 1.
INSTANTIATE_TEST_SUITE_P(Radio, RadioSwitch,
                         ::testing::Values(RadioCase{"oneTurnsItOff", 1, 1, 0, kEventSuspend},
                                           RadioCase{"anyOtherValueTurnsItOff", 1, 7, 0, kEventSuspend},
                                           RadioCase{"zeroTurnsItOn", 0, 0, 1, kEventResume}),
                         CaseName<RadioCase>);

TEST_F(Opcodes, SetSppcToTheCurrentStateMakesNoPlatformCall) {
    ASSERT_EQ(action.Set("SPPC", 0), kOk); // the radio is on already
    mbnsim_counters counters{};
    // The return status alone would look the same either way, so the simulator's count of radio
    // calls is what proves that none was made.
    ASSERT_EQ(mbnsim_get_counters(modem, &counters), 0);
    EXPECT_EQ(counters.radio_sets, 0u);
}

} // namespace
} // namespace ith
