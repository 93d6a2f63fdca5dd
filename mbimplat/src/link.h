// One MBIM device reached through libmbim. Its commands are sent with the worker's gate held (on the
// worker, or by a caller holding the context inline) and complete on the worker; its radio cache,
// session flags and removal mark are read from any thread.
#pragma once

#include "status.h"

#include <libmbim-glib.h>

#include <atomic>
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

// A command waits this long for its COMMAND_DONE. Longer than any wait of the module, so that an
// answer the module gave up on still completes here (a late completion with its own request id)
// instead of reaching libmbim after its own time-out, which it reports as a critical error.
inline constexpr unsigned kCommandTimeoutSeconds = 30;
// The wait of commands issued from now on; 0 for kCommandTimeoutSeconds (tests shorten it).
unsigned CommandTimeoutSeconds();
void SetCommandTimeoutSeconds(unsigned seconds);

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
// so the open subscribes to the radio state and to these services (none named: every service the
// device lists).
struct OpenOptions {
    bool proxy = false;
    std::vector<MbimUuid> subscribe;
};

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

    // Worker thread only.
    void Open(uint32_t timeoutSeconds, std::function<void(HRESULT)> done);
    // Fails every pending request with kDeviceGone, at once, and lets the device go. Idempotent.
    void Remove();

    // With the worker's gate held. A query or set of any service, raw bytes both ways, copied into the
    // message during the call; it waits `timeoutSeconds` for the answer. S_OK: the client hears the
    // end later, on the worker thread; a failure (the device is gone): it never does. `transaction`,
    // when given, receives the command's MBIM transaction id.
    HRESULT Command(const MbimUuid& service, const CommandTag& tag, const uint8_t* data, size_t size,
                    unsigned timeoutSeconds, CommandClient* client, uint32_t* transaction = nullptr);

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
    struct PendingEntry {
        uint32_t transaction;
        CommandTag tag;
        CommandClient* client;
    };
    // The steps of an open after MBIM OPEN, each the answer to the one before.
    enum OpenStep { kRadioQueried = 1, kServicesQueried, kSubscribed };

    static void OnCreated(GObject* source, GAsyncResult* result, gpointer data);
    static void OnOpened(GObject* source, GAsyncResult* result, gpointer data);
    static void OnCommandDone(GObject* source, GAsyncResult* result, gpointer data);
    static void OnIndication(MbimDevice* device, MbimMessage* message, gpointer data);
    static void OnRemoved(MbimDevice* device, gpointer data);
    void Finish(uint32_t transaction, HRESULT status, const uint8_t* data, size_t size);
    void Keep(std::function<void()> delivery);
    void CommandDone(const CommandTag& tag, HRESULT status, const uint8_t* data, size_t size) override;
    void OpenCommand(OpenStep step, uint32_t cid, bool set, const Bytes& payload);
    void OpenDone(HRESULT status);
    Bytes SubscribeList() const;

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
    std::atomic<uint32_t> m_Indications{0};

    // With the gate held.
    MbimDevice* m_Device = nullptr;
    GCancellable* m_Cancel = nullptr; // every command's: cancelled at once when the device goes
    gulong m_IndicationHandler = 0;
    gulong m_RemovedHandler = 0;
    uint32_t m_OpenTimeout = 10;
    std::function<void(HRESULT)> m_OpenDone;
    std::shared_ptr<Link> m_Opening; // keeps the link while its open is under way
    std::vector<PendingEntry> m_Pending;
    std::deque<std::function<void()>> m_Kept; // deliveries a caller's dispatch left for the worker
};

// Reads a COMMAND_DONE: its status, and its information buffer (inside the message) when the sizes
// hold together.
HRESULT ParseCommandDone(MbimMessage* message, const uint8_t** data, size_t* size);
// A DEVICE_SERVICES answer: false when its offsets and sizes do not hold together.
bool ParseDeviceServices(const uint8_t* data, size_t size, std::vector<ServiceEntry>* services);
// A DEVICE_SERVICE_SUBSCRIBE_LIST set: the command ids of each service (none: all of them).
Bytes EncodeSubscribeList(const std::vector<ServiceEntry>& services);

} // namespace mbimplat
