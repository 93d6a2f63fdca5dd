// The module's opcodes and events end to end over MBIM: what the host asks becomes MBIM commands the
// emulated modem answers, and what the modem indicates reaches the host as events.
#include "tests/mbim/mbim_fixture.h"

#include <cstring>
#include <future>
#include <vector>

namespace mbimtest {
namespace {

using mbimemu::Bytes;
using mbimemu::Fault;
using mbimemu::kBasicConnect;
using mbimemu::kCidActFreqInfo;
using mbimemu::kCidRadioState;
using mbimemu::kCidThermal;
using mbimemu::kVendorService;

class ModuleOverMbim : public MbimTest {
  protected:
    void SetUp() override {
        MbimTest::SetUp();
        Plug();
        ASSERT_EQ(action.Create(3), kOk);
        // The module connects to the device on its first request; from then on it hears indications.
        HostData reply(kDataUInt32, 4);
        ASSERT_EQ(action.Get("_TMP", reply), kOk);
        ASSERT_EQ(reply.U32(), 35u);
        host().Clear();
    }
};

TEST_F(ModuleOverMbim, TemperatureIsReadInWholeDegreesFromTheModem) {
    HostData reply(kDataUInt32, 4);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), 35u);
    emulator.SetTemperatureTenths(615);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), 62u);
    EXPECT_GE(emulator.Commands(kVendorService, kCidThermal), 2u);
}

TEST_F(ModuleOverMbim, ThresholdsAreProgrammedAndConfirmedByTheEcho) {
    ASSERT_EQ(action.Set("PAT0", 45), kOk);
    int32_t aux0 = 0;
    int32_t aux1 = 0;
    ASSERT_TRUE(emulator.Model().Threshold(0, &aux0));
    ASSERT_TRUE(emulator.Model().Threshold(1, &aux1));
    EXPECT_EQ(aux0, 450);
    EXPECT_EQ(aux1, -1);
    EXPECT_TRUE(host().HasLine("SetThreshold: Successfully Set thresholds!\n"));

    ASSERT_EQ(action.Set("PAT1", 60), kOk);
    ASSERT_TRUE(emulator.Model().Threshold(0, &aux0));
    ASSERT_TRUE(emulator.Model().Threshold(1, &aux1));
    EXPECT_EQ(aux0, 450);
    EXPECT_EQ(aux1, 600);

    // An echo cut short is no confirmation.
    host().Clear();
    emulator.SetFault(kVendorService, kCidThermal, {Fault::ShortPayload, 0, false});
    action.Set("PAT0", 50);
    EXPECT_FALSE(host().HasLine("SetThreshold: Successfully Set thresholds!\n"));
}

TEST_F(ModuleOverMbim, SppcSwitchesTheRadioOffAndOnAndTheHostHearsIt) {
    ASSERT_EQ(action.Set("SPPC", 1), kOk);
    ASSERT_TRUE(host().WaitForEvent(kEventSuspend, kEventWait));
    EXPECT_FALSE(emulator.Model().softwareRadioOn);

    ASSERT_EQ(action.Set("SPPC", 0), kOk);
    ASSERT_TRUE(host().WaitForEvent(kEventResume, kEventWait));
    EXPECT_TRUE(emulator.Model().softwareRadioOn);
    EXPECT_GE(emulator.Commands(kBasicConnect, kCidRadioState), 3u); // the open's query and two sets
}

TEST_F(ModuleOverMbim, ARadioIndicationOfTheModemReachesTheHost) {
    emulator.SetRadio(true, false);
    ASSERT_TRUE(host().WaitForEvent(kEventSuspend, kEventWait));
    emulator.SetRadio(true, true);
    ASSERT_TRUE(host().WaitForEvent(kEventResume, kEventWait));
}

TEST_F(ModuleOverMbim, AThermalIndicationTellsTheHostAThresholdWasCrossed) {
    ASSERT_EQ(action.Set("PAT0", 40), kOk);
    emulator.SetTemperatureTenths(420);
    ASSERT_TRUE(emulator.NotifyThermal());
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kEventWait));
    HostData reply(kDataUInt32, 4);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), 42u);
}

void PutRecord(Bytes& out, uint64_t centre, uint32_t spread, uint32_t a, uint32_t b, uint32_t status) {
    for (uint32_t word :
         {static_cast<uint32_t>(centre), static_cast<uint32_t>(centre >> 32), spread, a, b, status}) {
        mbimemu::PutU32(out, word);
    }
}

TEST_F(ModuleOverMbim, AnActIndicationBecomesTheRfciReply) {
    Bytes payload;
    for (uint32_t word : {1u, 0u, 0u}) {
        mbimemu::PutU32(payload, word);
    }
    PutRecord(payload, 0x1'2345'6789ull, 20000, 7, 8, 2);
    PutRecord(payload, 1850000000ull, 10000, 9, 10, 2);
    PutRecord(payload, 2600000000ull, 5000, 11, 12, 2);
    emulator.SetActFreqInfo(payload);
    ASSERT_TRUE(emulator.NotifyActFreqInfo());
    ASSERT_TRUE(host().WaitForEvent(kEventRfProfileChanged, kEventWait));
    const auto status = host().EventsOf(kEventRfConnectionStatusChanged);
    ASSERT_EQ(status.size(), 1u);
    EXPECT_EQ(status[0].data, LE32(2));

    HostData reply(kDataBlock, 180);
    ASSERT_EQ(action.Get("RFCI", reply), kOk);
    ASSERT_EQ(reply.record.DataSize, 180u);
    // Group k: the centre frequency as a 64-bit item, then four 32-bit items (tag, value each).
    const uint64_t centres[3] = {0x1'2345'6789ull, 1850000000ull, 2600000000ull};
    const uint32_t spreads[3] = {20000, 10000, 5000};
    for (size_t k = 0; k < 3; ++k) {
        uint64_t centre = 0;
        std::memcpy(&centre, &reply.bytes[k * 60 + 4], 8);
        EXPECT_EQ(centre, centres[k]);
        EXPECT_EQ(reply.U32(k * 60 + 12 + 4), spreads[k]);
        EXPECT_EQ(reply.U32(k * 60 + 48 + 4), 2u);
    }
}

// An RF indication longer than one control transfer comes in fragments, which libmbim joins: the
// module sees every byte of it (and, holding three records at most, refuses it as too much).
TEST_F(ModuleOverMbim, AnIndicationLongerThanOneTransferArrivesWhole) {
    emulator.SetActFreqInfo(Bytes(6000, 0));
    ASSERT_TRUE(emulator.NotifyActFreqInfo());
    EXPECT_TRUE(host().WaitForLine("Too much data:notifyReturnBufferValidDataLength [6000]", kEventWait));
    EXPECT_EQ(host().EventsOf(kEventRfProfileChanged).size(), 0u);
}

// A failure status of the modem fails the command with the platform's HRESULT, not with a time-out.
TEST_F(ModuleOverMbim, AFailureStatusFailsTheRequestWithItsMappedCode) {
    emulator.SetFault(kVendorService, kCidThermal, {Fault::FailStatus, mbimemu::kStatusBusy, false});
    HostData reply(kDataUInt32, 4, 0xAA);
    action.Get("_TMP", reply);
    EXPECT_EQ(reply.bytes, std::vector<uint8_t>(4, 0xAA));
    EXPECT_TRUE(host().HasLine("Got error 0x800700aa  for command \"QueryCommand\"\n"));
}

TEST_F(ModuleOverMbim, AMalformedCommandDoneFailsTheRequestAndLeavesTheBufferAlone) {
    emulator.SetFault(kVendorService, kCidThermal, {Fault::BadLength, 0, false});
    HostData reply(kDataUInt32, 4, 0xAA);
    action.Get("_TMP", reply);
    EXPECT_EQ(reply.bytes, std::vector<uint8_t>(4, 0xAA));
    EXPECT_FALSE(host().HasLine("Command \"QueryCommand\" completed successfully.\n"));
}

// The device goes while a command waits for its answer: the command fails at once with the removal
// code (a time-out would show 0x80070102), and the device is no longer offered.
TEST_F(ModuleOverMbim, UnplugMidCommandFailsItAtOnce) {
    emulator.SetFault(kVendorService, kCidThermal, {Fault::Hold, 0, false});
    std::future<Status> get = std::async(std::launch::async, [this] {
        HostData reply(kDataUInt32, 4, 0xAA);
        return action.Get("_TMP", reply);
    });
    ASSERT_TRUE(emulator.WaitForHeld(1, 10000));
    emulator.Unplug();
    get.get();
    EXPECT_TRUE(host().HasLine("Got error 0x80070490  for command \"QueryCommand\"\n"));
    EXPECT_FALSE(host().HasLine("Got error 0x80070102  for command \"QueryCommand\"\n"));
    EXPECT_EQ(mbimplat_wait_device_count_at_most(0, 10000), 1);
    EXPECT_EQ(Live().pending, 0);
}

// The answer comes after the module stopped waiting: it completes an old request id, which must
// neither be taken for the next command's answer nor upset libmbim.
TEST_F(ModuleOverMbim, ALateAnswerAfterTheTimeOutIsHarmless) {
    emulator.SetFault(kVendorService, kCidThermal, {Fault::Hold, 0, true});
    HostData reply(kDataUInt32, 4, 0xAA);
    action.Get("_TMP", reply); // 5 s without an answer
    EXPECT_EQ(reply.bytes, std::vector<uint8_t>(4, 0xAA));
    EXPECT_TRUE(host().HasLine("Got error 0x80070102  for command \"QueryCommand\"\n"));

    emulator.SetTemperatureTenths(777); // the held answer still says 35.0 C
    const uint32_t before = Live().completions;
    ASSERT_EQ(emulator.ReleaseHeld(), 1u);
    ASSERT_TRUE(WaitUntil([&] { return Live().completions > before; }));

    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), 78u);
}

} // namespace
} // namespace mbimtest

namespace mbimtest {
namespace {

constexpr const char* kPollEnded = "DeviceDetectionPollingThread exit status: 0.\n";

// No device at first: the request starts the module's detection poll, which finds the device once it
// is plugged in (one real 10 s interval).
TEST_F(MbimTest, ADeviceThatAppearsLaterIsFoundByTheDetectionPoll) {
    ASSERT_EQ(action.Create(3), kOk);
    HostData reply(kDataUInt32, 4, 0xAA);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.bytes, std::vector<uint8_t>(4, 0xAA));
    Plug();

    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kPollWait));
    ASSERT_TRUE(host().WaitForLine(kPollEnded, kEventWait));
    emulator.SetTemperatureTenths(401);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), 40u);
}

} // namespace
} // namespace mbimtest
