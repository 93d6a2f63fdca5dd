// What real MBIM modems do that a kind one never does, end to end through the module: a session that
// resets, a reader stalled by a lying MessageLength, another command's answer under our TransactionId,
// a modem without the vendor service, indications nobody subscribed to, answers that never come.
#include "tests/mbim/mbim_fixture.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <mutex>
#include <optional>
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

constexpr const char* kVendorText = "{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}";
constexpr const char* kOnInterfaceStateChange = "\t *****Received OnInterfaceStateChange Event\n";

// The platform's lines, as a host's handler hears them.
class LogLines {
  public:
    LogLines() { mbimplat_set_log(&LogLines::On, this); }
    ~LogLines() { mbimplat_set_log(nullptr, nullptr); }
    LogLines(const LogLines&) = delete;
    LogLines& operator=(const LogLines&) = delete;
    // Platform warnings holding `text`.
    size_t Warnings(const std::string& text) const {
        std::lock_guard<std::mutex> lock(m_Lock);
        size_t count = 0;
        for (const auto& [level, line] : m_Lines) {
            count += level <= 2 && line.find(text) != std::string::npos ? 1 : 0;
        }
        return count;
    }

  private:
    static void On(void* context, int level, int source, const char* line) {
        auto* self = static_cast<LogLines*>(context);
        if (source == MBIMPLAT_LOG_PLATFORM) {
            std::lock_guard<std::mutex> lock(self->m_Lock);
            self->m_Lines.emplace_back(level, line);
        }
    }
    mutable std::mutex m_Lock;
    std::vector<std::pair<int, std::string>> m_Lines;
};

std::string LastError() {
    char text[512] = {};
    mbimplat_last_error(text, sizeof text);
    return text;
}

// A pty nobody serves: what libmbim writes there is never answered.
struct SilentPty {
    SilentPty() : master(::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC)) {
        char name[128];
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0 ||
            ::ptsname_r(master, name, sizeof name) != 0) {
            return;
        }
        slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        termios raw{};
        if (slave >= 0 && ::tcgetattr(slave, &raw) == 0) {
            ::cfmakeraw(&raw);
            ::tcsetattr(slave, TCSANOW, &raw);
            path = name;
        }
    }
    ~SilentPty() {
        for (int fd : {slave, master}) {
            if (fd >= 0) {
                ::close(fd);
            }
        }
    }
    SilentPty(const SilentPty&) = delete;
    SilentPty& operator=(const SilentPty&) = delete;
    bool ok() const { return !path.empty(); }
    int master;
    int slave = -1;
    std::string path;
};

class MisbehavingModem : public MbimTest {
  protected:
    void TearDown() override {
        mbimplat_set_command_timeout(0);
        MbimTest::TearDown();
    }
    // Plugged in and opened as qavo-host opens a modem (the vendor service asked for), the module
    // configured on it by a first read.
    void Open() {
        const char* subscribe[] = {kVendorText};
        mbimplat_device_options options{};
        options.subscribe = subscribe;
        options.subscribe_count = 1;
        ASSERT_EQ(mbimplat_add_device_ex(Path(), &options, 5000), 0);
        ASSERT_EQ(action.Create(4), kOk);
        ASSERT_EQ(Temperature(), std::optional<uint32_t>(35));
        host().Clear();
    }
    const char* Path() const { return emulator.SlavePath().c_str(); }
    // The module's reading, or nothing when it wrote no value.
    std::optional<uint32_t> Temperature() {
        HostData reply(kDataUInt32, 4, 0xAA);
        action.Get("_TMP", reply);
        if (reply.bytes == std::vector<uint8_t>(4, 0xAA)) {
            return std::nullopt;
        }
        return reply.U32();
    }
};

// The modem forgets its session (a firmware reset): every command gets FUNCTION_ERROR NotOpened. The
// platform fails what waits, reports the device removed, opens it again (OPEN, subscription), and the
// module finds it as a new modem.
TEST_F(MisbehavingModem, ASessionResetIsRecoveredFrom) {
    Open();
    struct Case {
        const char* name;
        bool duringTheQuery; // the reset hits the query itself, or comes between requests
    };
    for (const Case& c : {Case{"during a query", true}, Case{"between requests", false}}) {
        SCOPED_TRACE(c.name);
        const mbimplat_live before = Live();
        const uint32_t opens = emulator.Opens();
        if (c.duringTheQuery) {
            emulator.SetFault(kVendorService, kCidThermal, {Fault::SessionReset, 0, true});
        } else {
            emulator.ResetSession();
        }
        EXPECT_EQ(Temperature(), std::nullopt);
        ASSERT_EQ(mbimplat_wait_reopened(Path(), before.reopens + 1, kEventWait.count()), 1);
        EXPECT_EQ(Live().resets, before.resets + 1);
        EXPECT_EQ(emulator.Opens(), opens + 1);
        EXPECT_TRUE(emulator.Subscribed(kVendorService, kCidThermal)) << "subscribed again";
        EXPECT_TRUE(host().WaitForLine(kOnInterfaceStateChange, kEventWait))
            << "the removal reached the module";
        emulator.SetTemperatureTenths(421 + (c.duringTheQuery ? 0 : 10));
        EXPECT_EQ(Temperature(), std::optional<uint32_t>(c.duringTheQuery ? 42 : 43));
        host().Clear();
    }
}

// A COMMAND_DONE claiming 2 GB stalls libmbim's reader for good: nothing the modem says after it is
// ever read. So does noise whose first words claim a length that never comes (the emulator's noise is
// the same every run). The platform asks the silent modem for its radio state, hears nothing, and
// opens it again; the next request is answered.
TEST_F(MisbehavingModem, AStalledReaderOrNoiseIsRecoveredFrom) {
    Open();
    mbimplat_set_command_timeout(1);
    for (const Fault fault : {Fault::HugeLength, Fault::Garbage}) {
        SCOPED_TRACE(static_cast<int>(fault));
        const mbimplat_live before = Live();
        emulator.SetFault(kVendorService, kCidThermal, {fault, 0, true});
        EXPECT_EQ(Temperature(), std::nullopt);
        ASSERT_EQ(mbimplat_wait_reopened(Path(), before.reopens + 1, kEventWait.count()), 1);
        EXPECT_EQ(Temperature(), std::optional<uint32_t>(35));
        EXPECT_EQ(Live().resets, before.resets + 1);
    }
}

// Under our TransactionId, the answer of another service, or of another command id of ours: not the
// answer to our query, dropped and counted; the query ends as unanswered and no value is written.
TEST_F(MisbehavingModem, AnotherCommandsAnswerIsNeverTaken) {
    Open();
    mbimplat_set_command_timeout(1);
    const uint32_t resets = Live().resets;
    for (const Fault fault : {Fault::OtherService, Fault::OtherCid}) {
        SCOPED_TRACE(static_cast<int>(fault));
        const uint32_t foreign = Live().foreign_answers;
        emulator.SetFault(kVendorService, kCidThermal, {fault, 0, true});
        EXPECT_EQ(Temperature(), std::nullopt);
        EXPECT_EQ(Live().foreign_answers, foreign + 1);
        EXPECT_FALSE(host().HasLine("Command \"QueryCommand\" completed successfully.\n"));
        EXPECT_EQ(Temperature(), std::optional<uint32_t>(35));
        host().Clear();
    }
    EXPECT_EQ(Live().resets, resets) << "a modem that answers is not taken for silent";
}

// Most modems lack the vendor service. Its commands are refused at once (never sent to a modem that
// may leave them unanswered), so nothing reaches the modem: no temperature, and SPPC, which the
// module answers QAVO_OK while it waits for its detection poll, switches no radio.
TEST_F(MisbehavingModem, AModemWithoutTheVendorServiceIsToldApart) {
    emulator.SetVendorService(false);
    emulator.SetFault(kVendorService, kCidThermal, {Fault::NoAnswer, 0, false}); // it ignores them
    Plug();
    EXPECT_EQ(mbimplat_device_lists_service(Path(), kVendorText), 0);
    EXPECT_EQ(mbimplat_device_lists_service(Path(), "{A289CC33-BCBB-8B4F-B6B0-133EC2AAE6DF}"), 1);
    ASSERT_EQ(action.Create(3), kOk);
    EXPECT_EQ(Temperature(), std::nullopt);
    EXPECT_EQ(action.Set("SPPC", 1), kOk);
    EXPECT_TRUE(emulator.Model().softwareRadioOn);
    EXPECT_EQ(emulator.Commands(kVendorService, kCidThermal), 0u);
    EXPECT_EQ(emulator.Commands(kBasicConnect, kCidRadioState), 1u) << "only the open's own query";
}

// One rule whatever the modem lists: the radio state and every notification of the services asked
// for, also when the modem lists only some of their command ids, none, or gives no list at all. A
// refused subscription says so in one line.
TEST_F(MisbehavingModem, SubscriptionsDoNotDependOnWhatTheModemLists) {
    struct Case {
        const char* name;
        std::vector<uint32_t> listed;
        bool listFails;
    };
    const Case cases[] = {{"RF only", {kCidActFreqInfo}, false},
                          {"thermal only", {kCidThermal}, false},
                          {"no command ids", {}, false},
                          {"no DEVICE_SERVICES answer", {kCidActFreqInfo, kCidThermal}, true}};
    const char* subscribe[] = {kVendorText};
    mbimplat_device_options options{};
    options.subscribe = subscribe;
    options.subscribe_count = 1;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        emulator.SetVendorCids(c.listed);
        if (c.listFails) {
            emulator.SetFault(kBasicConnect, mbimemu::kCidDeviceServices, {Fault::FailStatus, 2, true});
        }
        ASSERT_EQ(mbimplat_add_device_ex(Path(), &options, 5000), 0);
        EXPECT_TRUE(emulator.Subscribed(kVendorService, kCidThermal));
        EXPECT_TRUE(emulator.Subscribed(kVendorService, kCidActFreqInfo));
        EXPECT_TRUE(emulator.Subscribed(kBasicConnect, kCidRadioState));
        ASSERT_EQ(mbimplat_remove_device(Path()), 0);
    }
    LogLines log;
    emulator.SetFault(kBasicConnect, mbimemu::kCidSubscribeList, {Fault::FailStatus, 9, true});
    ASSERT_EQ(mbimplat_add_device_ex(Path(), &options, 5000), 0) << "the modem opens all the same";
    EXPECT_EQ(log.Warnings("refused DEVICE_SERVICE_SUBSCRIBE_LIST (MBIM status NoDeviceSupport)"), 1u);
}

// What a modem sends unasked of services nobody subscribed to never reaches the module: not an SMS
// notification with the thermal command id, nor an unknown service's with the RF one.
TEST_F(MisbehavingModem, UnsubscribedIndicationsNeverReachTheModule) {
    Open();
    const uint32_t dropped = Live().unsubscribed_indications;
    mbimemu::Uuid unknown = kVendorService;
    unknown[15] ^= 0xFF;
    ASSERT_TRUE(emulator.SendUnsubscribedIndication(mbimemu::kSmsService, kCidThermal, {0x9a, 0x01, 0, 0}));
    ASSERT_TRUE(emulator.SendUnsubscribedIndication(unknown, kCidActFreqInfo,
                                                    mbimemu::ModemModel::DefaultActFreqInfo()));
    ASSERT_TRUE(emulator.NotifyThermal()); // after them on the wire: when it arrives, they have too
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kEventWait));
    EXPECT_EQ(host().EventsOf(kEventTempThresholdCrossed).size(), 1u);
    EXPECT_EQ(host().EventsOf(kEventRfProfileChanged).size(), 0u);
    EXPECT_EQ(Live().unsubscribed_indications, dropped + 2);
}

// A command nobody answers is given up by the platform and cancelled in libmbim, whose own time-out
// would leak its timer source (the sanitizer builds check at exit, with no suppression for it); an
// OPEN nobody answers likewise.
TEST_F(MisbehavingModem, UnansweredCommandsAndOpensAreGivenUpWithoutALeak) {
    Open();
    mbimplat_set_command_timeout(1);
    emulator.SetFault(kVendorService, kCidThermal, {Fault::NoAnswer, 0, true});
    EXPECT_EQ(Temperature(), std::nullopt);
    EXPECT_TRUE(WaitUntil([] { return Live().pending == 0; }));
    EXPECT_EQ(Temperature(), std::optional<uint32_t>(35));

    SilentPty silent;
    ASSERT_TRUE(silent.ok());
    EXPECT_EQ(mbimplat_add_device(silent.path.c_str(), 1000), static_cast<int32_t>(0x800705B4));
    EXPECT_EQ(LastError(), "no answer to MBIM OPEN within 1 s");
}

// Every way an open fails says why in one line, in the OS's words or MBIM's names; a DEVICE_SERVICES
// answer that lost its last fragment is no silence of the modem; a device let go is sent MBIM CLOSE.
TEST_F(MisbehavingModem, AFailedOpenSaysWhyInPlainWords) {
    const std::pair<const char*, const char*> paths[] = {
        {"/dev/zero", "it streams bytes nobody asked for: not an MBIM control device"},
        {"/dev/null", "it reads as end of file: not an MBIM control device"},
        {"/nonexistent/cdc-wdm9", "No such file or directory"},
    };
    for (const auto& [path, why] : paths) {
        EXPECT_NE(mbimplat_add_device(path, 5000), 0) << path;
        EXPECT_EQ(LastError(), why) << path;
    }
    emulator.SetOpenStatus(mbimemu::kStatusFailure);
    EXPECT_NE(mbimplat_add_device(Path(), 5000), 0);
    EXPECT_EQ(LastError(), "the modem refused MBIM OPEN: MBIM status Failure");
    emulator.SetOpenStatus(mbimemu::kStatusSuccess);

    LogLines log;
    emulator.SetFault(kBasicConnect, mbimemu::kCidDeviceServices, {Fault::LastFragmentLost, 0, true});
    ASSERT_EQ(mbimplat_add_device(Path(), 2000), 0);
    EXPECT_EQ(log.Warnings("the modem's DEVICE_SERVICES answer: no whole answer within"), 1u);
    EXPECT_EQ(mbimplat_add_device(Path(), 2000), static_cast<int32_t>(0x80070057));
    EXPECT_EQ(LastError(), "already opened");

    ASSERT_EQ(mbimplat_remove_device(Path()), 0);
    EXPECT_EQ(emulator.Closes(), 1u);
    EXPECT_FALSE(emulator.Opened());
    Plug();
    mbimplat_uninstall(); // as qavo-host ends
    EXPECT_EQ(emulator.Closes(), 2u);
    ASSERT_EQ(mbimplat_install(), 0);
}

} // namespace
} // namespace mbimtest
