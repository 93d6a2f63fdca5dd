// The emulator against a client nobody here wrote (mbimcli, when installed) and against raw bytes
// on its pty: messages split across writes, fragments both ways, the vendor commands, indications as
// subscribed, and faults.
#include "mbim_emulator/emulator.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fcntl.h>
#include <poll.h>
#include <string>
#include <unistd.h>

namespace {

using namespace mbimemu;

// A host on the slave side that speaks raw MBIM.
class RawHost {
  public:
    explicit RawHost(const std::string& path) : m_Fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)) {}
    ~RawHost() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    RawHost(const RawHost&) = delete;
    RawHost& operator=(const RawHost&) = delete;
    bool ok() const { return m_Fd >= 0; }

    bool Send(const Bytes& bytes) {
        return ::write(m_Fd, bytes.data(), bytes.size()) == ssize_t(bytes.size());
    }
    // MBIM OPEN and its OPEN_DONE: a function answers commands only in a session.
    bool Open() {
        Bytes open;
        for (uint32_t word : {uint32_t(kOpen), 16u, 99u, 4096u}) {
            PutU32(open, word);
        }
        if (!Send(open)) {
            return false;
        }
        const Bytes done = Receive();
        return done.size() == 16 && GetU32(done.data()) == kOpenDone && GetU32(done.data() + 12) == 0;
    }
    // The next whole message (or, given, the next `bytes` bytes); empty after 10 s without it (a
    // safety net, not a timing).
    Bytes Receive(size_t bytes = 0) {
        while (true) {
            if (bytes > 0 && m_Buffer.size() >= bytes) {
                Bytes raw(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(bytes));
                m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + static_cast<std::ptrdiff_t>(bytes));
                return raw;
            }
            if (bytes == 0 && m_Buffer.size() >= 12) {
                const uint32_t length = GetU32(m_Buffer.data() + 4);
                if (m_Buffer.size() >= length) {
                    Bytes message(m_Buffer.begin(), m_Buffer.begin() + length);
                    m_Buffer.erase(m_Buffer.begin(), m_Buffer.begin() + length);
                    return message;
                }
            }
            pollfd fd{m_Fd, POLLIN, 0};
            if (::poll(&fd, 1, 10000) <= 0) {
                return {};
            }
            uint8_t chunk[4096];
            const ssize_t got = ::read(m_Fd, chunk, sizeof chunk);
            if (got <= 0) {
                return {};
            }
            m_Buffer.insert(m_Buffer.end(), chunk, chunk + got);
        }
    }
    // Whether the device hung up (read gives EOF or EIO) within 10 s.
    bool HungUp() {
        pollfd fd{m_Fd, POLLIN, 0};
        if (::poll(&fd, 1, 10000) <= 0) {
            return false;
        }
        uint8_t byte;
        return ::read(m_Fd, &byte, 1) <= 0;
    }

  private:
    int m_Fd;
    Bytes m_Buffer;
};

uint32_t StatusOf(const Bytes& done) {
    return done.size() >= kCommandHeaderSize ? GetU32(done.data() + 40) : 0xFFFFFFFF;
}
Bytes PayloadOf(const Bytes& done) {
    return done.size() >= kCommandHeaderSize ? Bytes(done.begin() + kCommandHeaderSize, done.end()) : Bytes{};
}
Bytes OpenMessage(uint32_t transaction, uint32_t maxTransfer) {
    Bytes open;
    PutU32(open, kOpen);
    PutU32(open, 16);
    PutU32(open, transaction);
    PutU32(open, maxTransfer);
    return open;
}
Bytes Subscribe(uint32_t transaction, const SubscribeList& list) {
    return EncodeCommand(transaction, kBasicConnect, kCidSubscribeList, kSet, EncodeSubscribeList(list));
}
// Bytes that show where each came from.
Bytes Pattern(size_t size) {
    Bytes out(size);
    for (size_t i = 0; i < size; ++i) {
        out[i] = static_cast<uint8_t>(i * 7 + i / 256);
    }
    return out;
}
Bytes ThresholdPayload(uint32_t aux0, uint32_t aux1) {
    Bytes out;
    for (uint32_t entry = 0; entry < 2; ++entry) {
        for (uint32_t v : {1u, 0u, entry + 1, entry == 0 ? aux0 : aux1, 20u, 1000u, entry == 0 ? 1u : 0u}) {
            PutU32(out, v);
        }
    }
    return out;
}

class EmulatorTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::string error;
        ASSERT_TRUE(emulator.Start(&error)) << error;
    }
    Emulator emulator;
};

TEST_F(EmulatorTest, MessagesSplitAcrossWritesAreReassembled) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    Bytes open = {1, 0, 0, 0, 16, 0, 0, 0, 7, 0, 0, 0};
    PutU32(open, 4096);
    // Two commands in one write after the OPEN was cut in two: the emulator must frame by length.
    ASSERT_TRUE(host.Send(Bytes(open.begin(), open.begin() + 5)));
    ASSERT_TRUE(host.Send(Bytes(open.begin() + 5, open.end())));
    Bytes done = host.Receive();
    ASSERT_EQ(done.size(), 16u);
    EXPECT_EQ(GetU32(done.data()), uint32_t(kOpenDone));
    EXPECT_EQ(GetU32(done.data() + 8), 7u);
    EXPECT_EQ(GetU32(done.data() + 12), 0u);

    Bytes both = EncodeCommand(8, kVendorService, kCidThermal, kQuery, {0, 0, 0, 0});
    const Bytes radio = EncodeCommand(9, kBasicConnect, kCidRadioState, kQuery, {});
    both.insert(both.end(), radio.begin(), radio.end());
    ASSERT_TRUE(host.Send(both));
    const Bytes temperature = host.Receive();
    EXPECT_EQ(GetU32(temperature.data() + 8), 8u);
    EXPECT_EQ(PayloadOf(temperature), (Bytes{0x5e, 0x01, 0, 0})); // 350 tenths
    const Bytes state = host.Receive();
    EXPECT_EQ(GetU32(state.data() + 8), 9u);
    EXPECT_EQ(PayloadOf(state), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));
}

TEST_F(EmulatorTest, VendorCommandsFollowTheModemModel) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Open());
    const Bytes thresholds = ThresholdPayload(450, 0xFFFFFFFF);
    ASSERT_TRUE(host.Send(EncodeCommand(1, kVendorService, kCidThermal, kSet, thresholds)));
    const Bytes echo = host.Receive();
    EXPECT_EQ(StatusOf(echo), uint32_t(kStatusSuccess));
    EXPECT_EQ(PayloadOf(echo), thresholds);
    int32_t aux0 = 0;
    ASSERT_TRUE(emulator.Model().Threshold(0, &aux0));
    EXPECT_EQ(aux0, 450);

    // Anything but the 56-byte pair is refused and changes nothing.
    ASSERT_TRUE(host.Send(EncodeCommand(2, kVendorService, kCidThermal, kSet, Bytes(55, 0))));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusInvalidParameters));
    ASSERT_TRUE(emulator.Model().Threshold(0, &aux0));
    EXPECT_EQ(aux0, 450);

    ASSERT_TRUE(host.Send(EncodeCommand(3, kVendorService, kCidActFreqInfo, kQuery, {0, 0, 0, 0})));
    EXPECT_EQ(PayloadOf(host.Receive()).size(), kActFreqInfoSize);

    ASSERT_TRUE(host.Send(EncodeCommand(4, kVendorService, 0x1234, kQuery, {})));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusNoDeviceSupport));

    // A command claiming more information bytes than it carries: LENGTH_MISMATCH for its transaction.
    Bytes liar = EncodeCommand(5, kVendorService, kCidThermal, kQuery, {0, 0, 0, 0});
    liar[44] = 40;
    ASSERT_TRUE(host.Send(liar));
    const Bytes error = host.Receive();
    ASSERT_EQ(error.size(), 16u);
    EXPECT_EQ(GetU32(error.data()), uint32_t(kFunctionError));
    EXPECT_EQ(GetU32(error.data() + 8), 5u);
    EXPECT_EQ(GetU32(error.data() + 12), uint32_t(kErrorLengthMismatch));
}

// After OPEN a host hears basic connect and nothing of the vendor service; a subscription list
// replaces that with exactly what it names. A withheld indication never reaches the wire: the next
// message the host reads is the answer to its next command.
TEST_F(EmulatorTest, IndicationsGoOutAsTheHostSubscribed) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Send(OpenMessage(1, 4096)));
    ASSERT_EQ(GetU32(host.Receive().data()), uint32_t(kOpenDone));
    const Bytes radioQuery = EncodeCommand(2, kBasicConnect, kCidRadioState, kQuery, {});
    auto nextIs = [&](uint32_t type, uint32_t cid) {
        const Bytes message = host.Receive();
        return message.size() >= kIndicateHeaderSize && GetU32(message.data()) == type &&
               GetU32(message.data() + 36) == cid;
    };

    emulator.SetTemperatureTenths(612);
    ASSERT_TRUE(emulator.NotifyThermal());
    emulator.SetRadio(true, false);
    EXPECT_TRUE(nextIs(kIndicateStatus, kCidRadioState)) << "basic connect is on by default";
    EXPECT_EQ(emulator.IndicationsWithheld(), 1u);

    ASSERT_TRUE(host.Send(Subscribe(3, {{kVendorService, {kCidThermal}}})));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusSuccess));
    ASSERT_TRUE(emulator.NotifyActFreqInfo());
    emulator.SetRadio(true, true); // the list named no basic connect: withheld too
    ASSERT_TRUE(emulator.NotifyThermal());
    const Bytes thermal = host.Receive();
    ASSERT_GE(thermal.size(), kIndicateHeaderSize);
    EXPECT_EQ(GetU32(thermal.data() + 36), uint32_t(kCidThermal));
    EXPECT_EQ(Bytes(thermal.begin() + kIndicateHeaderSize, thermal.end()), (Bytes{0x64, 0x02, 0, 0}));
    EXPECT_EQ(emulator.IndicationsWithheld(), 3u);

    // A service without command ids is every one of them; a list that does not parse changes nothing.
    ASSERT_TRUE(host.Send(Subscribe(4, {{kVendorService, {}}})));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusSuccess));
    ASSERT_TRUE(host.Send(EncodeCommand(5, kBasicConnect, kCidSubscribeList, kSet, {9, 0, 0, 0})));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusInvalidParameters));
    ASSERT_TRUE(emulator.NotifyActFreqInfo());
    EXPECT_TRUE(nextIs(kIndicateStatus, kCidActFreqInfo));

    // A new OPEN starts over.
    ASSERT_TRUE(host.Send(OpenMessage(6, 4096)));
    ASSERT_EQ(GetU32(host.Receive().data()), uint32_t(kOpenDone));
    ASSERT_TRUE(emulator.NotifyThermal());
    ASSERT_TRUE(host.Send(radioQuery));
    EXPECT_TRUE(nextIs(kCommandDone, kCidRadioState));
    EXPECT_EQ(emulator.IndicationsWithheld(), 4u);
    EXPECT_EQ(emulator.IndicationsSent(), 3u);
}

// A message longer than the control transfer the host asked for at OPEN goes out in fragments of at
// most that size; the host's own fragments are joined in order, and one out of order is refused.
TEST_F(EmulatorTest, LongMessagesTravelInFragmentsBothWays) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Send(OpenMessage(1, 512)));
    ASSERT_EQ(GetU32(host.Receive().data()), uint32_t(kOpenDone));
    EXPECT_EQ(emulator.MaxControlTransfer(), 512u);
    // The fragments of one message, joined as a host does.
    auto receiveWhole = [&](uint32_t* fragments) {
        FragmentCollector collector(1 << 16);
        Bytes whole;
        *fragments = 0;
        for (;;) {
            const Bytes fragment = host.Receive();
            if (fragment.size() < kFragmentHeaderEnd || fragment.size() > 512) {
                return Bytes{};
            }
            ++*fragments;
            const auto result = collector.Add(fragment.data(), fragment.size(), &whole);
            if (result != FragmentCollector::Result::Incomplete) {
                return result == FragmentCollector::Result::Complete ? whole : Bytes{};
            }
        }
    };

    const Bytes info = Pattern(3000);
    emulator.SetActFreqInfo(info);
    ASSERT_TRUE(host.Send(EncodeCommand(2, kVendorService, kCidActFreqInfo, kQuery, {0, 0, 0, 0})));
    uint32_t fragments = 0;
    const Bytes done = receiveWhole(&fragments);
    EXPECT_EQ(fragments, 7u) << "3048 bytes in pieces of 492 after the headers";
    EXPECT_EQ(GetU32(done.data() + 8), 2u);
    EXPECT_EQ(PayloadOf(done), info);

    ASSERT_TRUE(host.Send(Subscribe(3, {{kVendorService, {}}})));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusSuccess));
    ASSERT_TRUE(emulator.NotifyActFreqInfo());
    const Bytes indication = receiveWhole(&fragments);
    EXPECT_EQ(GetU32(indication.data()), uint32_t(kIndicateStatus));
    EXPECT_EQ(Bytes(indication.begin() + kIndicateHeaderSize, indication.end()), info);

    // The host's fragments, the first cut across two writes.
    const Bytes big = Pattern(2000);
    const auto pieces = SplitFragments(EncodeCommand(4, kVendorService, kCidThermal, kSet, big), 512);
    ASSERT_EQ(pieces.size(), 5u);
    ASSERT_TRUE(host.Send(Bytes(pieces[0].begin(), pieces[0].begin() + 30)));
    ASSERT_TRUE(host.Send(Bytes(pieces[0].begin() + 30, pieces[0].end())));
    for (size_t i = 1; i < pieces.size(); ++i) {
        ASSERT_TRUE(host.Send(pieces[i]));
    }
    const Bytes refused = host.Receive();
    EXPECT_EQ(GetU32(refused.data() + 8), 4u);
    EXPECT_EQ(StatusOf(refused), uint32_t(kStatusInvalidParameters)) << "not a threshold pair";
    EXPECT_EQ(emulator.LastPayload(kVendorService, kCidThermal), big);

    // Starting with the second fragment: refused with the transaction's id, and nothing half-joined
    // is left behind to spoil the next command.
    ASSERT_TRUE(host.Send(pieces[1]));
    const Bytes error = host.Receive();
    ASSERT_EQ(error.size(), 16u);
    EXPECT_EQ(GetU32(error.data()), uint32_t(kFunctionError));
    EXPECT_EQ(GetU32(error.data() + 8), 4u);
    EXPECT_EQ(GetU32(error.data() + 12), uint32_t(kErrorFragmentOutOfSequence));
    ASSERT_TRUE(host.Send(EncodeCommand(5, kVendorService, kCidThermal, kQuery, {0, 0, 0, 0})));
    EXPECT_EQ(PayloadOf(host.Receive()), (Bytes{0x5e, 0x01, 0, 0}));
}

TEST_F(EmulatorTest, FaultsShapeTheAnswer) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Open());
    const Bytes query = EncodeCommand(1, kVendorService, kCidThermal, kQuery, {0, 0, 0, 0});

    emulator.SetFault(kVendorService, kCidThermal, {Fault::FailStatus, kStatusBusy, true});
    ASSERT_TRUE(host.Send(query));
    Bytes done = host.Receive();
    EXPECT_EQ(StatusOf(done), uint32_t(kStatusBusy));
    EXPECT_TRUE(PayloadOf(done).empty());

    emulator.SetFault(kVendorService, kCidThermal, {Fault::BadLength, 0, true});
    ASSERT_TRUE(host.Send(query));
    done = host.Receive();
    EXPECT_GT(GetU32(done.data() + 44), done.size() - kCommandHeaderSize);

    emulator.SetFault(kVendorService, kCidThermal, {Fault::ShortPayload, 0, true});
    ASSERT_TRUE(host.Send(query));
    EXPECT_EQ(PayloadOf(host.Receive()).size(), 2u);

    // A held answer goes out only when released, after later traffic.
    emulator.SetFault(kVendorService, kCidThermal, {Fault::Hold, 0, true});
    ASSERT_TRUE(host.Send(query));
    ASSERT_TRUE(emulator.WaitForHeld(1, 10000));
    ASSERT_TRUE(host.Send(EncodeCommand(2, kBasicConnect, kCidRadioState, kQuery, {})));
    EXPECT_EQ(GetU32(host.Receive().data() + 8), 2u);
    EXPECT_EQ(emulator.ReleaseHeld(), 1u);
    EXPECT_EQ(GetU32(host.Receive().data() + 8), 1u);

    emulator.SetFault(kVendorService, kCidThermal, {Fault::Unplug, 0, true});
    ASSERT_TRUE(host.Send(query));
    EXPECT_TRUE(host.HungUp());
    EXPECT_FALSE(emulator.Running());
}

// Crossings as the module's thresholds expect them: upward at the threshold, downward only below it by
// the hysteresis (2.0 C here), one thermal indication each; a threshold programmed below the
// temperature counts as passed.
TEST(ModemModelTest, ThresholdCrossingsHonourTheHysteresis) {
    ModemModel model;
    model.temperatureTenths = 500;
    ASSERT_TRUE(model.AcceptThresholds(ThresholdPayload(450, 550)));
    struct Step {
        double tenths;
        int crossings;
    };
    const Step steps[] = {{540, 0}, {550, 1}, {600, 0}, {540, 0}, {530, 1}, {440, 0}, {430, 1}, {450, 1}};
    for (const Step& step : steps) {
        EXPECT_EQ(model.MoveTemperature(step.tenths), step.crossings) << "to " << step.tenths;
    }
    // The model heats toward its load with the radio on and cools toward ambient with it off.
    model.model = {true, 800, 350, 1000, 100};
    model.MoveTemperature(400);
    model.StepModel(1000);
    EXPECT_NEAR(model.temperatureTenths, 800 - 400 * 0.3679, 0.5);
    model.softwareRadioOn = false;
    model.StepModel(100000);
    EXPECT_NEAR(model.temperatureTenths, 350, 0.5);
}

TEST_F(EmulatorTest, ACrossingSendsTheThermalIndication) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Send(Subscribe(9, {{kVendorService, {kCidThermal}}})));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusSuccess));
    ASSERT_TRUE(host.Send(EncodeCommand(1, kVendorService, kCidThermal, kSet, ThresholdPayload(450, 550))));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusSuccess));
    emulator.SetTemperatureTenths(560);
    const Bytes indication = host.Receive();
    ASSERT_EQ(GetU32(indication.data()), uint32_t(kIndicateStatus));
    EXPECT_EQ(GetU32(indication.data() + 36), uint32_t(kCidThermal));
    EXPECT_EQ(Bytes(indication.begin() + kIndicateHeaderSize, indication.end()), (Bytes{0x30, 0x02, 0, 0}));
    EXPECT_EQ(emulator.IndicationsSent(), 2u) << "450 and 550 both crossed";
}

// A fault of one command type leaves the other alone, lets `skip` commands through first, and disarms
// after `remaining` hits; the vendor service can be taken away altogether.
TEST_F(EmulatorTest, FaultsAreTypedCountedAndTheVendorServiceOptional) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Open());
    const Bytes query = EncodeCommand(1, kVendorService, kCidThermal, kQuery, {0, 0, 0, 0});
    const Bytes set = EncodeCommand(2, kVendorService, kCidThermal, kSet, ThresholdPayload(450, 550));
    FaultPlan corrupt{Fault::CorruptEcho, 0, false};
    corrupt.type = kSet;
    corrupt.skip = 1;
    corrupt.remaining = 2;
    corrupt.argument = 12;
    emulator.SetFault(kVendorService, kCidThermal, corrupt);
    const bool corrupted[] = {false, true, true, false};
    for (bool expected : corrupted) {
        ASSERT_TRUE(host.Send(query));
        EXPECT_EQ(PayloadOf(host.Receive()), (Bytes{0x5e, 0x01, 0, 0})) << "queries are never hit";
        ASSERT_TRUE(host.Send(set));
        const Bytes echo = PayloadOf(host.Receive());
        ASSERT_EQ(echo.size(), kThresholdPayloadSize);
        EXPECT_EQ(echo[12], expected ? uint8_t(~0xC2) : uint8_t(0xC2));
    }
    emulator.SetVendorService(false);
    ASSERT_TRUE(host.Send(query));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusNoDeviceSupport));
}

// mbimcli opens the device, runs one command and closes it; each call is a fresh host.
std::string RunMbimcli(const std::string& arguments, int* status) {
    const std::string command = "timeout 30 mbimcli " + arguments + " 2>&1";
    std::string output;
    FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) {
        *status = -1;
        return output;
    }
    char line[512];
    while (std::fgets(line, sizeof line, pipe) != nullptr) {
        output += line;
    }
    *status = ::pclose(pipe);
    return output;
}

bool HaveMbimcli() {
    return ::system("command -v mbimcli >/dev/null 2>&1") == 0;
}

TEST_F(EmulatorTest, MbimcliReadsAndSwitchesTheRadio) {
    if (!HaveMbimcli()) {
        GTEST_SKIP() << "mbimcli is not installed (Debian libmbim-utils)";
    }
    const std::string device = "-d " + emulator.SlavePath() + " ";
    int status = 0;
    std::string out = RunMbimcli(device + "--query-radio-state", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Hardware radio state: 'on'"), std::string::npos) << out;
    EXPECT_NE(out.find("Software radio state: 'on'"), std::string::npos) << out;

    out = RunMbimcli(device + "--set-radio-state=off", &status);
    EXPECT_EQ(status, 0) << out;
    EXPECT_NE(out.find("Software radio state: 'off'"), std::string::npos) << out;
    EXPECT_FALSE(emulator.Model().softwareRadioOn);

    out = RunMbimcli(device + "--query-radio-state", &status);
    EXPECT_NE(out.find("Software radio state: 'off'"), std::string::npos) << out;

    emulator.SetFault(kBasicConnect, kCidRadioState, {Fault::FailStatus, kStatusBusy, true});
    out = RunMbimcli(device + "--query-radio-state", &status);
    EXPECT_NE(status, 0) << out;
    EXPECT_NE(out.find("Busy"), std::string::npos) << out;
    EXPECT_EQ(emulator.Opens(), 4u);
    EXPECT_EQ(emulator.Closes(), 4u) << "mbimcli closes what it opened";
}

// What mbimcli shows of the emulated modem: the capabilities, the SIM, and every service with the
// command ids the emulator answers, as a real modem fills them in.
TEST_F(EmulatorTest, MbimcliReadsWhatARealModemAnswers) {
    if (!HaveMbimcli()) {
        GTEST_SKIP() << "mbimcli is not installed (Debian libmbim-utils)";
    }
    const std::string device = "-d " + emulator.SlavePath() + " ";
    struct Case {
        const char* query;
        std::vector<const char*> shown;
    };
    const Case cases[] = {
        {"--query-device-caps",
         {"Device ID: '356938035643809'", "Firmware info: 'EMU.01.00.00'", "Hardware info: 'MBIM-EMULATOR'",
          "Custom data class: 'LTE-A'"}},
        {"--query-subscriber-ready-status",
         {"Ready state: 'initialized'", "Subscriber ID: '310410000110761'",
          "SIM ICCID: '89010104054601100612'"}},
        {"--query-device-services",
         {"device-caps (1)", "subscriber-ready-status (2)", "radio-state (3)", "device-services (16)",
          "device-service-subscribe-list (19)", "fdc22af2-f441-4d46-af8d-259fcdde4635"}},
    };
    for (const Case& c : cases) {
        int status = 0;
        const std::string out = RunMbimcli(device + c.query, &status);
        EXPECT_EQ(status, 0) << c.query << "\n" << out;
        for (const char* text : c.shown) {
            EXPECT_NE(out.find(text), std::string::npos) << c.query << " lacks " << text << "\n" << out;
        }
    }
}

// As MBIM has it: commands only between OPEN and CLOSE, FUNCTION_ERROR NotOpened otherwise, and
// FUNCTION_ERROR Unknown for a message of a type the function does not know.
TEST_F(EmulatorTest, CommandsAreAnsweredOnlyInASession) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    const Bytes radio = EncodeCommand(3, kBasicConnect, kCidRadioState, kQuery, {});
    auto notOpened = [&] {
        const Bytes error = host.Receive();
        return error.size() == 16 && GetU32(error.data()) == kFunctionError &&
               GetU32(error.data() + 8) == 3 && GetU32(error.data() + 12) == kErrorNotOpened;
    };
    ASSERT_TRUE(host.Send(radio));
    EXPECT_TRUE(notOpened()) << "before OPEN";
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Send(radio));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusSuccess));

    Bytes unknown;
    for (uint32_t word : {0x7u, 12u, 4u}) {
        PutU32(unknown, word);
    }
    ASSERT_TRUE(host.Send(unknown));
    const Bytes error = host.Receive();
    ASSERT_EQ(error.size(), 16u);
    EXPECT_EQ(GetU32(error.data()), uint32_t(kFunctionError));
    EXPECT_EQ(GetU32(error.data() + 8), 4u);
    EXPECT_EQ(GetU32(error.data() + 12), uint32_t(kErrorUnknown));

    Bytes close;
    for (uint32_t word : {uint32_t(kClose), 12u, 5u}) {
        PutU32(close, word);
    }
    ASSERT_TRUE(host.Send(close));
    EXPECT_EQ(GetU32(host.Receive().data()), uint32_t(kCloseDone));
    ASSERT_TRUE(host.Send(radio));
    EXPECT_TRUE(notOpened()) << "after CLOSE";
    EXPECT_EQ(emulator.Closes(), 1u);

    // A session reset forgets OPEN at once, and a new OPEN starts again.
    ASSERT_TRUE(host.Open());
    emulator.ResetSession();
    ASSERT_TRUE(host.Send(radio));
    EXPECT_TRUE(notOpened()) << "after a reset";
    ASSERT_TRUE(host.Open());
    ASSERT_TRUE(host.Send(radio));
    EXPECT_EQ(StatusOf(host.Receive()), uint32_t(kStatusSuccess));
}

// The misbehaviours of real modems, each on the wire as a host reads it.
TEST_F(EmulatorTest, FaultsOfRealModems) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Open());
    const Bytes query = EncodeCommand(7, kVendorService, kCidThermal, kQuery, {0, 0, 0, 0});
    auto arm = [&](Fault kind) { emulator.SetFault(kVendorService, kCidThermal, {kind, 0, true}); };

    arm(Fault::OtherService);
    ASSERT_TRUE(host.Send(query));
    Bytes done = host.Receive();
    ASSERT_GE(done.size(), kCommandHeaderSize);
    EXPECT_EQ(GetU32(done.data() + 8), 7u) << "our TransactionId";
    EXPECT_TRUE(std::equal(kBasicConnect.begin(), kBasicConnect.end(), done.begin() + 20));
    EXPECT_EQ(GetU32(done.data() + 36), uint32_t(kCidRadioState));
    EXPECT_EQ(PayloadOf(done), (Bytes{1, 0, 0, 0, 1, 0, 0, 0}));

    arm(Fault::OtherCid);
    ASSERT_TRUE(host.Send(query));
    done = host.Receive();
    EXPECT_TRUE(std::equal(kVendorService.begin(), kVendorService.end(), done.begin() + 20));
    EXPECT_EQ(GetU32(done.data() + 36), uint32_t(kCidActFreqInfo));

    // Lost fragment: the first pieces of a fragmented answer, and then nothing of it.
    emulator.SetFault(kBasicConnect, kCidDeviceServices, {Fault::LastFragmentLost, 0, true});
    ASSERT_TRUE(host.Send(EncodeCommand(8, kBasicConnect, kCidDeviceServices, kQuery, {})));
    Bytes fragment = host.Receive();
    ASSERT_GE(fragment.size(), kFragmentHeaderEnd);
    EXPECT_EQ(GetU32(fragment.data() + 8), 8u);
    const uint32_t total = GetU32(fragment.data() + 12);
    EXPECT_GT(total, 1u);
    for (uint32_t piece = 1; piece + 1 < total; ++piece) {
        fragment = host.Receive();
        EXPECT_EQ(GetU32(fragment.data() + 16), piece);
    }
    ASSERT_TRUE(host.Send(EncodeCommand(9, kBasicConnect, kCidRadioState, kQuery, {})));
    const Bytes next = host.Receive();
    EXPECT_EQ(GetU32(next.data() + 8), 9u) << "the last fragment never came";
    EXPECT_EQ(GetU32(next.data() + 12), 1u);

    arm(Fault::HugeLength);
    ASSERT_TRUE(host.Send(query));
    done = host.Receive(12); // only the header: the rest would be 2 GB
    ASSERT_EQ(done.size(), 12u);
    EXPECT_EQ(GetU32(done.data() + 4), 0x80000000u);

    arm(Fault::SessionReset);
    RawHost fresh(emulator.SlavePath());
    ASSERT_TRUE(fresh.Open());
    ASSERT_TRUE(fresh.Send(query));
    const Bytes error = fresh.Receive();
    ASSERT_EQ(error.size(), 16u);
    EXPECT_EQ(GetU32(error.data()), uint32_t(kFunctionError));
    EXPECT_EQ(GetU32(error.data() + 12), uint32_t(kErrorNotOpened));
    EXPECT_FALSE(emulator.Opened());
}

// A real modem may list only some of a service's command ids, and send what nobody subscribed to.
TEST_F(EmulatorTest, APartialCommandListAndUnsubscribedIndications) {
    RawHost host(emulator.SlavePath());
    ASSERT_TRUE(host.ok());
    ASSERT_TRUE(host.Open());
    emulator.SetVendorCids({kCidActFreqInfo});
    const Bytes services = EncodeCommand(2, kBasicConnect, kCidDeviceServices, kQuery, {});
    ASSERT_TRUE(host.Send(services));
    const Bytes listed = PayloadOf(host.Receive());
    ASSERT_GE(listed.size(), 24u);
    const uint32_t vendorAt = GetU32(listed.data() + 16);
    ASSERT_LE(vendorAt + 32u, listed.size());
    EXPECT_EQ(GetU32(listed.data() + vendorAt + 24), 1u);
    EXPECT_EQ(GetU32(listed.data() + vendorAt + 28), uint32_t(kCidActFreqInfo));

    ASSERT_TRUE(emulator.SendUnsubscribedIndication(kSmsService, kCidThermal, {1, 2, 3, 4}));
    const Bytes indication = host.Receive();
    ASSERT_GE(indication.size(), kIndicateHeaderSize);
    EXPECT_EQ(GetU32(indication.data()), uint32_t(kIndicateStatus));
    EXPECT_TRUE(std::equal(kSmsService.begin(), kSmsService.end(), indication.begin() + 20));
}

} // namespace
