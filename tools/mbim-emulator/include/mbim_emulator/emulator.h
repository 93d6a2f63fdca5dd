// An MBIM function on a pseudo-terminal: the slave is the "device" a host opens, the emulator serves
// the master. One thread reads, frames messages by their length, joins fragmented ones and answers;
// indications may be sent from any thread. A message longer than the control transfer agreed at OPEN
// goes out in fragments. As MBIM has it, commands are answered only between OPEN and CLOSE (otherwise
// FUNCTION_ERROR NotOpened), a message of an unknown type gets FUNCTION_ERROR Unknown, and an
// indication goes out only when the host subscribed to it: after OPEN every one of basic connect and
// none of another service, then exactly what the host's last DEVICE_SERVICE_SUBSCRIBE_LIST named.
// Faults are set per service and command id; some are what real modems were seen to do.
#pragma once

#include "mbim_emulator/modem_model.h"

#include <sys/types.h>

#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace mbimemu {

enum class Fault {
    None,
    NoAnswer,         // the command is swallowed
    FailStatus,       // COMMAND_DONE with the given status and no data
    Hold,             // the answer is kept until ReleaseHeld
    BadLength,        // COMMAND_DONE whose information length runs past the message
    ShortPayload,     // the right answer cut to its first `argument` bytes
    Unplug,           // the device disappears when the command arrives
    CorruptEcho,      // the right answer with byte `argument` inverted (when it has one)
    SessionReset,     // the modem forgets its session (a firmware reset): FUNCTION_ERROR NotOpened for
                      // this command and every one after it, until the host sends OPEN again
    HugeLength,       // a COMMAND_DONE whose MessageLength claims 2 GB, then the rest of the answer
    Garbage,          // 300 bytes of noise in place of the answer
    OtherService,     // a COMMAND_DONE under this command's TransactionId for basic connect's RADIO_STATE
    OtherCid,         // a COMMAND_DONE under this command's TransactionId, same service, another command id
    LastFragmentLost, // the answer in fragments of 64 bytes, the last of them never sent
    Delay,            // the right answer, `argument` milliseconds late (a modem taking its time)
};

inline constexpr int kAnyType = -1;

struct FaultPlan {
    Fault kind = Fault::None;
    uint32_t status = kStatusFailure;
    bool once = false;      // back to normal after the first command it hit
    int type = kAnyType;    // kQuery or kSet: only commands of that type
    uint32_t skip = 0;      // commands let through before the first hit
    uint32_t remaining = 0; // hits before it disarms itself; 0 with `once` false: every command
    uint32_t argument = 2;  // ShortPayload: bytes kept; CorruptEcho: the byte inverted; Delay: ms
};

class Emulator {
  public:
    Emulator() = default;
    ~Emulator();
    Emulator(const Emulator&) = delete;
    Emulator& operator=(const Emulator&) = delete;

    // Opens the pty, makes the slave raw and starts serving; false (with a reason) on failure.
    bool Start(std::string* error);
    const std::string& SlavePath() const { return m_SlavePath; }
    // Stops serving and closes the pty; also what an unplug does.
    void Stop();
    void Unplug() { Stop(); }
    bool Running() const;

    // Model changes; a change of the radio state raises the radio indication, a crossed threshold
    // the thermal indication.
    void SetTemperatureTenths(uint32_t tenths) { SetTemperature(static_cast<double>(tenths)); }
    void SetTemperature(double tenths);
    // Runs (or, disabled, stops) the thermal model on a thread of its own.
    void SetThermalModel(const ThermalModel& model);
    void SetVendorService(bool offered);
    // The vendor command ids DEVICE_SERVICES lists (real modems may list a few only).
    void SetVendorCids(const std::vector<uint32_t>& cids);
    void SetRadio(bool hardwareOn, bool softwareOn);
    // A host's set of the radio also raises the indication when this is on (real modems differ).
    void SetIndicateOwnRadioSet(bool on);
    void SetActFreqInfo(const Bytes& payload);
    ModemModel Model() const;

    // Indications of the vendor service and of any service.
    bool NotifyThermal();
    bool NotifyActFreqInfo();
    bool SendIndication(const Uuid& service, uint32_t cid, const Bytes& payload);
    // Sent whatever the host subscribed to, as a modem that ignores the subscription list would.
    bool SendUnsubscribedIndication(const Uuid& service, uint32_t cid, const Bytes& payload);
    // The modem forgets its session at once, as after a firmware reset.
    void ResetSession();
    // The status OPEN_DONE carries (a modem may refuse OPEN); a refused OPEN opens no session.
    void SetOpenStatus(uint32_t status);

    void SetFault(const Uuid& service, uint32_t cid, FaultPlan fault);
    // Beside the faults already set: each counts the commands it lets through, the first due hits.
    void AddFault(const Uuid& service, uint32_t cid, FaultPlan fault);
    void ClearFaults();
    // Indications written to the wire so far (a host waits until it has seen as many), and those the
    // host had not subscribed to, which never went out.
    uint32_t IndicationsSent() const;
    uint32_t IndicationsWithheld() const;
    bool Subscribed(const Uuid& service, uint32_t cid) const;
    // The largest control transfer in effect: the host's from OPEN, at most the emulator's own.
    uint32_t MaxControlTransfer() const;
    // The information buffer of the last command of this service and id, whole however many
    // fragments it came in.
    Bytes LastPayload(const Uuid& service, uint32_t cid) const;
    // Sends every held answer; the number sent.
    size_t ReleaseHeld();

    // How many commands of this service and id arrived; waits until at least `count` did.
    uint32_t Commands(const Uuid& service, uint32_t cid) const;
    bool WaitForCommands(const Uuid& service, uint32_t cid, uint32_t count, int timeoutMs) const;
    bool WaitForHeld(size_t count, int timeoutMs) const;
    uint32_t Opens() const;
    uint32_t Closes() const;
    // Between OPEN and CLOSE (or a session reset).
    bool Opened() const;

  private:
    using Key = std::pair<Uuid, uint32_t>;

    void Serve();
    ssize_t ReadHost(uint8_t* chunk, size_t size);
    bool HandlePending(Bytes& pending, FragmentCollector& collector);
    void Handle(const uint8_t* message, size_t length, FragmentCollector& collector);
    void HandleCommandMessage(const uint8_t* message, size_t length);
    void HandleCommand(const Command& command);
    // The answer a fault makes of the normal one; empty when nothing goes out.
    std::vector<Bytes> Faulty(const FaultPlan& fault, const Command& command,
                              const std::pair<uint32_t, Bytes>& answer);
    // Back to what a host gets after OPEN (opened) or CLOSE.
    void StartSession(uint32_t maxTransfer, bool opened);
    // The normal answer: status and data.
    std::pair<uint32_t, Bytes> Answer(const Command& command, bool* radioChanged);
    std::pair<uint32_t, Bytes> AnswerBasicConnect(const Command& command, bool* radioChanged);
    std::pair<uint32_t, Bytes> AnswerVendor(const Command& command);
    // The message whole, or in fragments of the agreed control transfer, none between them.
    bool Write(const Bytes& message);
    // Sent only when subscribed, unless `unasked`.
    bool WriteIndication(const Uuid& service, uint32_t cid, const Bytes& payload, bool unasked = false);
    void SendCrossings(int crossings);
    void RunModel();
    void StopModel();
    void CloseFds();

    mutable std::mutex m_Lock;
    mutable std::condition_variable m_Changed;
    ModemModel m_Model;
    bool m_IndicateOwnRadioSet = false;
    std::map<Key, std::vector<FaultPlan>> m_Faults;
    uint32_t m_IndicationsSent = 0;
    uint32_t m_IndicationsWithheld = 0;
    bool m_SubscribeListSet = false; // false: as after OPEN
    SubscribeList m_Subscribed;
    uint32_t m_MaxTransfer = kMaxControlTransfer;
    std::map<Key, Bytes> m_LastPayload;
    bool m_ModelQuit = false;
    uint64_t m_ModelGeneration = 0;
    std::thread m_ModelThread;
    std::map<Key, uint32_t> m_Counts;
    std::vector<Bytes> m_Held;
    uint32_t m_Opens = 0;
    uint32_t m_Closes = 0;
    bool m_Opened = false;
    uint32_t m_OpenStatus = kStatusSuccess;
    uint32_t m_Noise = 0x2545F491; // the garbage fault's generator

    std::mutex m_WriteLock; // one message at a time on the wire
    int m_Master = -1;
    int m_Slave = -1;
    int m_Wake = -1; // eventfd that ends the serving thread
    bool m_Running = false;
    std::string m_SlavePath;
    std::thread m_Thread;
};

} // namespace mbimemu
