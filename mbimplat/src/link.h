// One MBIM device reached through libmbim. Created and driven on the worker thread; its radio
// cache, session flags and removal mark are read from any thread.
#pragma once

#include "status.h"

#include <libmbim-glib.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace mbimplat {

using Bytes = std::vector<uint8_t>;

struct RadioState {
    bool hardwareOn = true;
    bool softwareOn = true;
};

// The final status and, on success, the information buffer.
using Completion = std::function<void(HRESULT, const Bytes&)>;

// A device service as the device lists it: its UUID and the command ids it supports.
struct ServiceEntry {
    MbimUuid uuid{};
    std::vector<uint32_t> cids;
};

// How a device is opened: directly, or through mbim-proxy (which shares it with ModemManager and
// forwards a custom service's indications only to clients that subscribed to that service).
struct OpenOptions {
    bool proxy = false;
    std::vector<MbimUuid> subscribe; // with the proxy: services whose indications we want
};

class Link : public std::enable_shared_from_this<Link> {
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
    // A query or set of any service, raw bytes both ways.
    void Command(const MbimUuid& service, uint32_t cid, bool set, const Bytes& payload, uint32_t requestId,
                 Completion done);
    // Fails every pending request with kDeviceGone, at once, and lets the device go. Idempotent.
    void Remove();

  private:
    struct PendingEntry {
        Completion done;
        GCancellable* cancellable;
    };
    struct CallContext {
        std::shared_ptr<Link> link;
        uint32_t requestId;
    };

    static void OnCreated(GObject* source, GAsyncResult* result, gpointer data);
    static void OnOpened(GObject* source, GAsyncResult* result, gpointer data);
    static void OnCommandDone(GObject* source, GAsyncResult* result, gpointer data);
    static void OnIndication(MbimDevice* device, MbimMessage* message, gpointer data);
    static void OnRemoved(MbimDevice* device, gpointer data);
    void Finish(uint32_t requestId, HRESULT status, const Bytes& data);
    // The steps of an open after MBIM OPEN: the device services, then (through the proxy) the
    // subscription, then done.
    void QueryServices();
    void Subscribe();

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

    // Worker thread only.
    MbimDevice* m_Device = nullptr;
    gulong m_IndicationHandler = 0;
    gulong m_RemovedHandler = 0;
    uint32_t m_OpenTimeout = 10;
    std::function<void(HRESULT)> m_OpenDone;
    std::map<uint32_t, PendingEntry> m_Pending;
};

// Reads a COMMAND_DONE: its status, and its information buffer when the sizes hold together.
HRESULT ParseCommandDone(MbimMessage* message, Bytes* data);
// A DEVICE_SERVICES answer: false when its offsets and sizes do not hold together.
bool ParseDeviceServices(const Bytes& data, std::vector<ServiceEntry>* services);
// A DEVICE_SERVICE_SUBSCRIBE_LIST set: every command id of each service (as the device listed them,
// or all when it did not).
Bytes EncodeSubscribeList(const std::vector<ServiceEntry>& services);

} // namespace mbimplat
