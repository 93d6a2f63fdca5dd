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

class Link : public std::enable_shared_from_this<Link> {
  public:
    Link(std::string path, std::wstring interfaceId)
        : m_Path(std::move(path)), m_InterfaceId(std::move(interfaceId)) {}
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

    const std::string m_Path;
    const std::wstring m_InterfaceId;
    std::atomic<bool> m_Removed{false};
    std::atomic<int> m_PendingCount{0};
    mutable std::mutex m_Lock;
    RadioState m_Radio;
    std::set<std::string> m_Sessions;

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

} // namespace mbimplat
