// One MBIM device reached through libmbim. Its commands are sent with the worker's gate held (on the
// worker, or by a caller holding the context inline) and complete on the worker; its radio cache,
// session flags and removal mark are read from any thread.
#pragma once

#include "status.h"

#include <libmbim-glib.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mbimplat {

using Bytes = std::vector<uint8_t>;

// A command waits this long for its COMMAND_DONE before the platform gives it up: a little longer
// than the module's own wait of 5 s, so that the module sees its own time-out first, and then it is
// cancelled in libmbim, whose own time-out path leaks its timer source (libmbim 1.28). libmbim's own
// time-out is set past ours and never reached.
inline constexpr unsigned kCommandWaitMs = 5500;
// The wait of commands issued from now on, in ms (tests shorten it).
unsigned CommandWaitMs();
void SetCommandWaitMs(unsigned ms);

// A command that has waited this long with nothing at all heard from the device since it went out
// makes the platform ask the device for its radio state; when that goes unanswered as long, with
// still nothing heard, the device has stopped answering (a reader stalled by a lying MessageLength,
// a hung function) and its session is started again.
inline constexpr unsigned kProbeAfterMs = 1000;
inline constexpr unsigned kProbeWaitMs = 1500;

struct RadioState {
    bool hardwareOn = true;
    bool softwareOn = true;
};

// What a command was, as its sender needs it back.
struct CommandTag {
    uint32_t requestId = 0;
    uint32_t cid = 0;
    bool set = false;
    int purpose = 0; // the sender's own
};

// Whoever sends a command hears how it ended, once, on the worker thread (or on its own thread, for
// the command it waits for inline: Link::Capture): the final status and, on success, the information
// buffer (valid during the call only).
class CommandClient {
  public:
    virtual void CommandDone(const CommandTag& tag, HRESULT status, const uint8_t* data, size_t size) = 0;

  protected:
    CommandClient() = default;
    ~CommandClient() = default;
    CommandClient(const CommandClient&) = default;
    CommandClient& operator=(const CommandClient&) = default;
};

// A device service as the device lists it: its UUID and the command ids it supports.
struct ServiceEntry {
    MbimUuid uuid{};
    std::vector<uint32_t> cids;
};

// How a device is opened: directly, or through mbim-proxy (which shares it with ModemManager). Either
// way a function sends the indications of a device service only once the host has subscribed to it,
// so the open subscribes to the radio state and to every notification of these services (none named:
// of every service the device lists), whatever command ids the device lists for them.
struct OpenOptions {
    bool proxy = false;
    std::vector<MbimUuid> subscribe;
};

// Why a device is taken away and opened again.
enum class ResetReason { SessionReset, Silent, ProxyClosed };

class Link final : public std::enable_shared_from_this<Link>, private CommandClient {
  public:
    Link(std::string path, std::wstring interfaceId, OpenOptions options = {})
        : m_Path(std::move(path)), m_InterfaceId(std::move(interfaceId)), m_Options(std::move(options)) {}
    ~Link();
    Link(const Link&) = delete;
    Link& operator=(const Link&) = delete;

    const std::string& Path() const { return m_Path; }
    const std::wstring& InterfaceId() const { return m_InterfaceId; }

    // Any thread.
    bool Removed() const { return m_Removed.load(); }
    RadioState Radio() const;
    void SetRadio(RadioState state);
    void SetSession(const std::string& service, bool open);
    bool SessionOpen(const std::string& service) const;
    int Pending() const { return m_PendingCount.load(); }
    // The device's services from its DEVICE_SERVICES answer; false when it gave none.
    bool Services(std::vector<ServiceEntry>* services) const;
    // Indications handed to the sinks so far.
    uint32_t Indications() const { return m_Indications.load(); }
    void CountIndication() { m_Indications.fetch_add(1); }
    // Whether an indication of this service and command id is one the open subscribed to.
    bool Subscribed(const MbimUuid& service, uint32_t cid) const;
    const OpenOptions& Options() const { return m_Options; }

    // Worker thread only. Gives up within timeoutMs; on failure Error() says why in one line.
    void Open(uint32_t timeoutMs, std::function<void(HRESULT)> done);
    const std::string& Error() const { return m_OpenError; }
    // Fails every pending request with kDeviceGone, at once, and lets the device go. Idempotent.
    void Remove();
    // MBIM CLOSE, when the device is still open: `closed` runs once it answered or the close was given
    // up (within a second), or at once.
    void Close(std::function<void()> closed);

    // With the worker's gate held. A query or set of any service, raw bytes both ways, copied into the
    // message during the call; the platform gives it up after `waitMs`. S_OK: the client hears the end
    // later, on the worker thread; a failure (the device is gone): it never does. `transaction`, when
    // given, receives the command's MBIM transaction id.
    HRESULT Command(const MbimUuid& service, const CommandTag& tag, const uint8_t* data, size_t size,
                    unsigned waitMs, CommandClient* client, uint32_t* transaction = nullptr);
    // How soon after a command the platform may have to act on it (give it up, or ask whether the
    // device still answers): a caller that sent one inline makes sure the worker wakes by then.
    unsigned WatchWithinMs(unsigned waitMs) const;

    // While a caller runs libmbim's dispatch on its own thread (Worker::Inline::RunUntil) for the
    // answer to one command, only that answer is handed to its client there, and only when nothing
    // of the device waits to be handed over before it. Indications, other commands' ends and whatever
    // follows them are kept in order and handed over on the worker: a caller's thread hears nothing
    // but the answer it waits for. One per thread, for the scope of the object.
    class Capture {
      public:
        Capture(const Link& link, uint32_t transaction);
        ~Capture();
        Capture(const Capture&) = delete;
        Capture& operator=(const Capture&) = delete;
        // The command has ended (handed over here or kept for the worker).
        bool Ended() const { return m_Ended; }
        bool Delivered() const { return m_Delivered; }

      private:
        friend class Link;
        const Link& m_Link;
        const uint32_t m_Transaction;
        bool m_Ended = false;
        bool m_Delivered = false;
    };
    // Worker thread only: hands over what a caller's dispatch kept, in order.
    void HandOverKept();

  private:
    using Clock = std::chrono::steady_clock;
    struct PendingEntry {
        uint32_t transaction;
        CommandTag tag;
        CommandClient* client;
        MbimUuid service;
        GCancellable* cancel; // this command's alone, owned here
        Clock::time_point sent;
        Clock::time_point deadline;
        bool answered; // libmbim handed over another command's answer: nothing more comes for it
    };
    // The steps of an open after MBIM OPEN, each the answer to the one before; and the platform's own
    // question whether a silent device still answers.
    enum OpenStep { kRadioQueried = 1, kServicesQueried, kSubscribed, kProbe };

    static void OnCreated(GObject* source, GAsyncResult* result, gpointer data);
    static void OnOpened(GObject* source, GAsyncResult* result, gpointer data);
    static void OnClosed(GObject* source, GAsyncResult* result, gpointer data);
    static void OnCommandDone(GObject* source, GAsyncResult* result, gpointer data);
    static void OnIndication(MbimDevice* device, MbimMessage* message, gpointer data);
    static void OnRemoved(MbimDevice* device, gpointer data);
    static void OnDeviceError(MbimDevice* device, GError* error, gpointer data);
    static gboolean OnWatch(gpointer data);
    // What libmbim handed over for a command: its answer (a COMMAND_DONE, matched here) or an error.
    void Answered(uint32_t transaction, MbimMessage* reply, const GError* error);
    void Finish(uint32_t transaction, HRESULT status, const uint8_t* data, size_t size);
    void Deliver(const PendingEntry& entry, HRESULT status, const uint8_t* data, size_t size);
    void Keep(std::function<void()> delivery);
    void CommandDone(const CommandTag& tag, HRESULT status, const uint8_t* data, size_t size) override;
    void OpenCommand(OpenStep step, uint32_t cid, bool set, const Bytes& payload);
    void OpenFailed(HRESULT status, const std::string& why);
    void OpenDone(HRESULT status);
    Bytes SubscribeList();
    void Heard() { m_LastHeard = Clock::now(); }
    // The session is lost: everything pending fails and the platform takes the device away and opens
    // it again (on the worker, later).
    void Reset(ResetReason reason, const std::string& why);
    void ArmWatch();
    void Watch();
    void ReleasePending(PendingEntry& entry);
    void CountPending();

    const std::string m_Path;
    const std::wstring m_InterfaceId;
    const OpenOptions m_Options;
    std::atomic<bool> m_Removed{false};
    std::atomic<int> m_PendingCount{0};
    mutable std::mutex m_Lock;
    RadioState m_Radio;
    std::set<std::string> m_Sessions;
    bool m_ServicesKnown = false;
    std::vector<ServiceEntry> m_Services;
    std::vector<MbimUuid> m_SubscribedServices; // every notification of these, and the radio state
    std::atomic<uint32_t> m_Indications{0};

    // With the gate held.
    MbimDevice* m_Device = nullptr;
    gulong m_IndicationHandler = 0;
    gulong m_RemovedHandler = 0;
    gulong m_ErrorHandler = 0;
    Clock::time_point m_OpenDeadline;
    GCancellable* m_OpenCancel = nullptr; // the open's: cancelled when its time is up
    std::string m_OpenError;
    std::function<void(HRESULT)> m_OpenDone;
    std::shared_ptr<Link> m_Opening; // keeps the link while its open is under way
    std::vector<PendingEntry> m_Pending;
    std::deque<std::function<void()>> m_Kept; // deliveries a caller's dispatch left for the worker
    Clock::time_point m_LastHeard;
    uint32_t m_Probe = 0; // the transaction of the radio query asking whether the device answers
    Clock::time_point m_ProbeSent;
    GSource* m_Watch = nullptr; // wakes Watch at the next deadline or probe
    Clock::time_point m_WatchAt;
    bool m_Resetting = false;
    uint32_t m_LastMbimStatus = 0; // of the last COMMAND_DONE taken, for the open's messages
    unsigned m_StepWaitMs = 0;     // the wait of the open's current step
    std::function<void()> m_Closed;
    GCancellable* m_CloseCancel = nullptr;
    GSource* m_CloseTimer = nullptr;
    std::shared_ptr<Link> m_Closing; // keeps the link while MBIM CLOSE is under way
};

// What the platform counted of every device, for mbimplat_get_live.
struct LinkCounters {
    std::atomic<uint32_t> foreignAnswers{0};
    std::atomic<uint32_t> unsubscribedIndications{0};
    std::atomic<uint32_t> resets{0};
    std::atomic<uint32_t> reopens{0};
};
LinkCounters& Counters();

// Reads a COMMAND_DONE: its status, and its information buffer (inside the message) when the sizes
// hold together. The answer to a command only when its service and command id are the command's
// (`service`, `cid`; libmbim matched the TransactionId): otherwise kForeignAnswer.
HRESULT ParseCommandDone(const uint8_t* raw, size_t length, const MbimUuid& service, uint32_t cid,
                         const uint8_t** data, size_t* size);
inline constexpr HRESULT kForeignAnswer = HRESULT_FROM_WIN32(1359); // ERROR_INTERNAL_ERROR, never handed on
// A DEVICE_SERVICES answer: false when its offsets and sizes do not hold together.
bool ParseDeviceServices(const uint8_t* data, size_t size, std::vector<ServiceEntry>* services);
// A DEVICE_SERVICE_SUBSCRIBE_LIST set: the command ids of each service (none: all of them).
Bytes EncodeSubscribeList(const std::vector<ServiceEntry>& services);

} // namespace mbimplat
