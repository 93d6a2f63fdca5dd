// The one MBIM platform of the process: libmbim's worker, the devices offered as interfaces, the
// two connection points' sinks and the request-id counter.
#pragma once

#include "link.h"
#include "subscriptions.h"
#include "worker.h"

#include "mbn/mbn_api.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace mbimplat {

// How long a caller that sent its command inline waits for the answer on its own thread before it
// leaves the answer to the worker, in microseconds: an emulated modem answers within tens of them, a
// loaded machine or a real modem may take much longer, and that wait must stay short beside the
// module's own wait for the completion.
inline constexpr uint32_t kInlineAnswerWaitUs = 2000;

class Platform {
  public:
    static Platform& Get();

    HRESULT Install();
    HRESULT Uninstall();

    HRESULT AddDevice(const std::string& path, uint32_t timeoutMs);
    // `interfaceId` braced upper case, unique among the devices offered. On failure, `why` says why.
    HRESULT AddDevice(const std::string& path, const std::wstring& interfaceId, OpenOptions options,
                      uint32_t timeoutMs, std::string* why = nullptr);
    // Waits until the device's sinks have seen `count` indications; false after the time-out or when
    // the device is not offered.
    bool WaitIndications(const std::string& path, uint32_t count, uint32_t timeoutMs);
    void NotifyChanged();
    HRESULT RemoveDevice(const std::string& path);
    bool WaitDeviceCountAtMost(size_t count, uint32_t timeoutMs);
    // Until the device at `path` is offered after `reopens` reopens in all.
    bool WaitReopened(const std::string& path, uint32_t reopens, uint32_t timeoutMs);
    // Worker thread: the device's session is lost; it is taken away and opened again with back-off.
    void Reset(const std::shared_ptr<Link>& link, ResetReason reason, const std::string& why);

    std::vector<std::shared_ptr<Link>> Links() const;
    std::shared_ptr<Link> FindById(const wchar_t* interfaceId) const;
    std::shared_ptr<Link> FindByPath(const std::string& path) const;
    // Takes a device out of the offered set (it hung up or was removed) and tells the sinks.
    void Drop(const std::shared_ptr<Link>& link);

    // Sends a command of the device: from the calling thread itself when libmbim's context can be
    // had at once, else through the worker (the bytes copied first). Sent inline, the caller then
    // reads and dispatches libmbim's input itself for up to inlineAnswerWaitUs, and an answer that
    // comes meanwhile completes on the calling thread, inside the call. S_OK: the client hears the
    // end there or later on the worker thread; a failure: it never does.
    HRESULT Send(const std::shared_ptr<Link>& link, const MbimUuid& service, const CommandTag& tag,
                 const uint8_t* data, size_t size, CommandClient* client);

    // Send for an object of ours that hears the end itself: a new request id (in *requestID before
    // the command goes out, as its completion may come before the call returns, and in the tag), and a
    // reference to `owner` that the client lets go once it has heard the end.
    HRESULT Request(ULONG* requestID, IUnknown* owner, CommandClient* client,
                    const std::shared_ptr<Link>& link, const MbimUuid& service, CommandTag tag,
                    const uint8_t* data, size_t size);

    ULONG NextRequestId() { return m_NextRequest.fetch_add(1) + 1; }
    bool OnWorker() const { return worker.OnWorkerThread(); }

    Worker worker;
    Subscriptions radioSinks{IID_IMbnRadioEvents};
    Subscriptions serviceSinks{IID_IMbnDeviceServicesEvents};
    std::atomic<int> liveObjects{0};
    std::atomic<uint32_t> completions{0};
    std::atomic<uint32_t> inlineCompletions{0}; // of those, delivered on the caller's thread
    std::atomic<uint32_t> inlineAnswerWaitUs{kInlineAnswerWaitUs};

  private:
    // A device being opened again after its session was lost: worker thread only.
    struct Reopening {
        std::string path;
        std::wstring interfaceId;
        OpenOptions options;
        ResetReason reason;
        std::chrono::steady_clock::time_point since;
        unsigned attempt = 0;
        GSource* timer = nullptr;
        bool cancelled = false;
        std::string lastError;
    };

    Platform() = default;
    // Offers an opened device: listed, and its arrival told to the sinks.
    void Offer(const std::shared_ptr<Link>& link);
    void ScheduleReopen(const std::shared_ptr<Reopening>& reopening);
    void TryReopen(const std::shared_ptr<Reopening>& reopening);
    // Worker thread: stops reopening the device at `path` (all of them, for an empty path).
    void CancelReopen(const std::string& path);

    std::vector<std::shared_ptr<Reopening>> m_Reopening; // worker thread only
    std::map<std::string, uint32_t> m_Reopens;           // per path, guarded by m_Lock
    mutable std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<std::shared_ptr<Link>> m_Links;
    std::atomic<ULONG> m_NextRequest{0};
    bool m_Installed = false;
    DWORD m_Cookies[2] = {0, 0};
    CO_MTA_USAGE_COOKIE m_MtaCookie{};
};

// "{4D42494D-....}": a stable GUID-shaped id per device path, so the module takes it as an interface id.
std::wstring InterfaceIdForPath(const std::string& path);
// Braced, upper case; false when the text is not a UUID.
bool ParseServiceId(const wchar_t* text, MbimUuid* uuid, std::string* canonical);
std::wstring Widen(const std::string& text);
// "{A289CC33-...}": braced, upper case.
std::string ServiceIdText(const MbimUuid& uuid);

} // namespace mbimplat
