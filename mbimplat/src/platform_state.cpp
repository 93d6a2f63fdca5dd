/*
 * Keeps the list of devices on offer and takes each one through opening, loss, reopening and
 * removal, with two COM class objects as the way in for callers. Links are opened and closed on
 * one worker thread, while callers wait on a promise or on m_Changed for the outcome. m_Lock
 * guards the device list, the installed flag and the reopen counts; the list of pending reopenings
 * has no lock because it is touched on the worker only. Arrival and removal events go to the sinks
 * after m_Lock is released. Install must come before AddDevice, and Uninstall closes what is left
 * before it stops the worker.
 */
#include "platform_state.h"

#include "link_events.h"
#include "log.h"
#include "objects.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cwctype>
#include <future>

namespace mbimplat {
namespace {

// Reads a little-endian value byte by byte, so neither the alignment of the buffer nor the byte
// order of the host matters: 01 02 00 00 gives 513.
uint32_t U32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Static storage: COM may hold it after uninstall; nothing is deleted.
class ClassFactory : public IClassFactory {
  public:
    explicit ClassFactory(bool interfaces) : m_Interfaces(interfaces) {}
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IClassFactory)) {
            return E_NOINTERFACE;
        }
        *object = static_cast<IClassFactory*>(this);
        return S_OK;
    }
    // Constant counts: there is nothing to count for an object that is never deleted, and a
    // non-zero result tells the caller that it still exists.
    ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
    ULONG STDMETHODCALLTYPE Release() override { return 1; }
    HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (outer != nullptr) {
            return CLASS_E_NOAGGREGATION;
        }
        IUnknown* created = m_Interfaces ? static_cast<IUnknown*>(NewInterfaceManager())
                                         : static_cast<IUnknown*>(NewDeviceServicesManager());
        if (created == nullptr) {
            return E_OUTOFMEMORY;
        }
        // The query takes a reference of its own, so the Release after it leaves the caller as the
        // only owner. If the query fails, that Release drops the last reference and the new object
        // goes away.
        const HRESULT hr = created->QueryInterface(riid, object);
        created->Release();
        return hr;
    }
    HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }

  private:
    const bool m_Interfaces;
};

ClassFactory g_InterfaceFactory(true);
ClassFactory g_ServicesFactory(false);

// A device whose session was lost is opened again after these pauses, the last repeated, for up to
// kReopenForMs; each try gives the open kReopenOpenMs.
constexpr unsigned kReopenBackoffMs[] = {100, 250, 500, 1000, 2000, 4000, 8000};
constexpr unsigned kReopenForMs = 60000;
constexpr uint32_t kReopenOpenMs = 5000;

// Devices closed one after the other on the worker, then `done`.
struct Closer {
    // `at` is the index of the next link to close. The callbacks share the Closer, which keeps it
    // alive between closes; `done` points at a promise on Uninstall's stack, valid because
    // Uninstall waits for it.
    std::vector<std::shared_ptr<Link>> links;
    size_t at = 0;
    std::promise<void>* done = nullptr;
};

// Each close starts the next one from its callback, so two devices are never closing at once. The
// list is cleared before the promise is set, so these references are gone when Uninstall goes on.
// With no devices the promise is set at once.
void CloseNext(const std::shared_ptr<Closer>& closer) {
    if (closer->at == closer->links.size()) {
        closer->links.clear();
        closer->done->set_value();
        return;
    }
    const std::shared_ptr<Link> link = closer->links[closer->at++];
    link->Close([link, closer] {
        link->Remove();
        CloseNext(closer);
    });
}

} // namespace

Platform& Platform::Get() {
    static Platform platform;
    return platform;
}

// Does nothing when already installed. When a step fails, the earlier ones are undone: a failed
// second registration revokes the first, then the worker stops and the MTA usage is given back.
// The log capture stays in place.
HRESULT Platform::Install() {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (m_Installed) {
        return S_OK;
    }
    CaptureLibmbimLog();
    // The class objects live in the multithreaded apartment, whatever the installing thread is in.
    HRESULT hr = CoIncrementMTAUsage(&m_MtaCookie);
    if (FAILED(hr)) {
        return hr;
    }
    // The worker runs before the class objects are registered, because a client can create objects
    // from the moment of registration.
    worker.Start();
    hr = CoRegisterClassObject(CLSID_MbnInterfaceManager, &g_InterfaceFactory, CLSCTX_INPROC_SERVER,
                               REGCLS_MULTIPLEUSE, &m_Cookies[0]);
    if (SUCCEEDED(hr)) {
        hr = CoRegisterClassObject(CLSID_MbnDeviceServicesManager, &g_ServicesFactory, CLSCTX_INPROC_SERVER,
                                   REGCLS_MULTIPLEUSE, &m_Cookies[1]);
        if (FAILED(hr)) {
            CoRevokeClassObject(m_Cookies[0]);
        }
    }
    m_Installed = SUCCEEDED(hr);
    if (!m_Installed) {
        worker.Stop();
        CoDecrementMTAUsage(m_MtaCookie);
    }
    return hr;
}

HRESULT Platform::Uninstall() {
    std::vector<std::shared_ptr<Link>> links;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Installed) {
            return S_OK;
        }
        CoRevokeClassObject(m_Cookies[0]);
        CoRevokeClassObject(m_Cookies[1]);
        // Cleared under the same lock as the list is emptied: from here AddDevice refuses, and the
        // waiters woken below find no device.
        m_Installed = false;
        links.swap(m_Links);
        m_Changed.notify_all();
    }
    // MBIM CLOSE to each device still open, one after the other, then let it go.
    std::promise<void> closed;
    auto closer = std::make_shared<Closer>();
    closer->links = std::move(links);
    closer->done = &closed;
    worker.Post([this, closer] {
        // An empty path cancels every pending reopening. This comes first, on the worker, so that
        // no timer starts opening a device while the others are being closed.
        CancelReopen("");
        CloseNext(closer);
    });
    // The closes need a running worker and the promise is a local, so the wait has to end before
    // Stop and before this returns. Called on the worker itself, this would wait for ever.
    closed.get_future().wait();
    worker.Stop();
    radioSinks.DropAll();
    serviceSinks.DropAll();
    CoDecrementMTAUsage(m_MtaCookie);
    return S_OK;
}

HRESULT Platform::AddDevice(const std::string& path, uint32_t timeoutMs) {
    return AddDevice(path, InterfaceIdForPath(path), OpenOptions{}, timeoutMs);
}

void Platform::NotifyChanged() {
    // Link counts its indications outside m_Lock. Taking the lock here keeps the wake-up from
    // falling between a waiter's check of its condition and its going to sleep, where it would be
    // lost.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Changed.notify_all();
}

bool Platform::WaitIndications(const std::string& path, uint32_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    // A device no longer offered sends nothing more: no reason to wait for it.
    bool offered = false;
    // The condition also ends the wait when the path is not in the list, and `offered` then turns
    // the result into false. Waiting for 3 indications from a device removed after 2 returns false
    // at once instead of using up the timeout.
    const bool reached = m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        for (auto& link : m_Links) {
            if (link->Path() == path) {
                offered = true;
                return link->Indications() >= count;
            }
        }
        offered = false;
        return true;
    });
    return reached && offered;
}

HRESULT Platform::AddDevice(const std::string& path, const std::wstring& interfaceId, OpenOptions options,
                            uint32_t timeoutMs, std::string* why) {
    std::string ignored;
    std::string& reason = why != nullptr ? *why : ignored;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        if (!m_Installed) {
            reason = "the MBIM platform is not installed";
            return E_FAIL;
        }
        for (auto& link : m_Links) {
            if (link->Path() == path || link->InterfaceId() == interfaceId) {
                reason =
                    link->Path() == path ? "already opened" : "its interface id is taken by " + link->Path();
                return E_INVALIDARG;
            }
        }
    }
    auto link = std::make_shared<Link>(path, interfaceId, std::move(options));
    // Shared with the open's callback, which may still fire after this call has given up waiting
    // and returned.
    auto opened = std::make_shared<std::promise<HRESULT>>();
    const bool posted = worker.Post([link, opened, timeoutMs] {
        // Set on the worker before the open starts and cleared in its callback, whatever the
        // result; TryReopen pairs the two calls in the same way.
        Platform::Get().worker.KeepContext(true);
        link->Open(timeoutMs, [opened](HRESULT hr) {
            Platform::Get().worker.KeepContext(false);
            opened->set_value(hr);
        });
    });
    if (!posted) {
        reason = "the MBIM platform is not running";
        return E_FAIL;
    }
    auto result = opened->get_future();
    // The open gives up within its time itself; this is only a safety net.
    if (result.wait_for(std::chrono::milliseconds(timeoutMs + 2000)) != std::future_status::ready) {
        worker.Post([link] { link->Remove(); });
        reason = "no MBIM answer within " + std::to_string((timeoutMs + 999) / 1000) + " s";
        return kTimedOut;
    }
    const HRESULT hr = result.get();
    // An open can succeed and the device hang up before we get here. Then hr is a success but the
    // link is removed, and the caller gets kDeviceGone. Remove is posted because links are taken
    // down on the worker.
    if (FAILED(hr) || link->Removed()) {
        worker.Post([link] { link->Remove(); });
        reason = link->Error().empty() ? "it went away while it opened" : link->Error();
        if (hr == kTimedOut) {
            reason += " within " + std::to_string((timeoutMs + 999) / 1000) + " s";
        }
        return FAILED(hr) ? hr : kDeviceGone;
    }
    Offer(link);
    reason.clear();
    return S_OK;
}

void Platform::Offer(const std::shared_ptr<Link>& link) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Listed before the arrival is announced, so that a sink which looks the device up from
        // its callback finds it.
        m_Links.push_back(link);
        m_Changed.notify_all();
    }
    std::wstring id = link->InterfaceId();
    // Posted because AddDevice gets here on its caller's thread, while the sinks are to be called
    // from the worker. The id is copied into the lambda, and the BSTR lives for the delivery only.
    worker.Post([id] {
        BSTR text = SysAllocString(id.c_str());
        Platform::Get().serviceSinks.Deliver<IMbnDeviceServicesEvents>(
            [text](IMbnDeviceServicesEvents* sink) {
                sink->OnInterfaceStateChange(text, MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_ARRIVAL);
            });
        SysFreeString(text);
    });
}

// Runs on the worker. The sinks hear of the removal, through Drop, before a reopening is
// scheduled, so a removal always comes before the arrival that follows it.
void Platform::Reset(const std::shared_ptr<Link>& link, ResetReason reason, const std::string& why) {
    if (link->Removed()) {
        return; // taken away meanwhile, by an unplug or the host
    }
    Counters().resets.fetch_add(1);
    Log(kLogWarning, link->Path() + ": " + why + "; it is taken away and opened again");
    link->Remove();
    Drop(link);
    // Holds copies of what a new Link needs, since the lost one is never used again: each try
    // builds its own.
    auto reopening = std::make_shared<Reopening>();
    reopening->path = link->Path();
    reopening->interfaceId = link->InterfaceId();
    reopening->options = link->Options();
    reopening->reason = reason;
    reopening->since = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Uninstall clears the flag first and posts its CancelReopen afterwards. If the flag is
        // still set here, that cancel runs on this same thread after we return and finds the entry
        // added below; if it is cleared, nothing may be added any more.
        if (!m_Installed) {
            return;
        }
    }
    m_Reopening.push_back(reopening);
    ScheduleReopen(reopening);
}

void Platform::ScheduleReopen(const std::shared_ptr<Reopening>& reopening) {
    constexpr size_t kSteps = sizeof kReopenBackoffMs / sizeof kReopenBackoffMs[0];
    // Attempts 0, 1 and 2 wait 100, 250 and 500 ms. The index stops at the last of the seven
    // entries, so attempt 6 and every later one wait 8000 ms.
    const unsigned pause = kReopenBackoffMs[std::min<size_t>(reopening->attempt, kSteps - 1)];
    reopening->timer = g_timeout_source_new(pause);
    // The source owns this heap copy of the pointer and deletes it through the notify function
    // below, whether the timer fired or was destroyed. Until then it keeps the Reopening alive.
    auto* held = new std::shared_ptr<Reopening>(reopening);
    g_source_set_callback(
        reopening->timer,
        [](gpointer data) -> gboolean {
            const std::shared_ptr<Reopening> due = *static_cast<std::shared_ptr<Reopening>*>(data);
            // Drops the reference from g_timeout_source_new; GLib holds its own during the
            // dispatch. The timer must be null before TryReopen, because CancelReopen destroys any
            // timer it finds and ScheduleReopen stores a new one.
            g_source_unref(due->timer);
            due->timer = nullptr;
            Platform::Get().TryReopen(due);
            return G_SOURCE_REMOVE;
        },
        held, [](gpointer data) { delete static_cast<std::shared_ptr<Reopening>*>(data); });
    // Attaches to the calling thread's default context, so this must be called on the worker for
    // the timer to fire there.
    g_source_attach(reopening->timer, g_main_context_get_thread_default());
}

void Platform::TryReopen(const std::shared_ptr<Reopening>& reopening) {
    auto link = std::make_shared<Link>(reopening->path, reopening->interfaceId, reopening->options);
    worker.KeepContext(true);
    link->Open(kReopenOpenMs, [this, reopening, link](HRESULT hr) {
        worker.KeepContext(false);
        // CancelReopen cannot stop an open under way, so it leaves this flag. It has already taken
        // the entry off the list, which leaves only the new link to remove.
        if (reopening->cancelled) {
            link->Remove();
            return;
        }
        if (SUCCEEDED(hr) && !link->Removed()) {
            m_Reopening.erase(std::remove(m_Reopening.begin(), m_Reopening.end(), reopening),
                              m_Reopening.end());
            Counters().reopens.fetch_add(1);
            {
                std::lock_guard<std::mutex> lock(m_Lock);
                // Counted before Offer adds the link and notifies: WaitReopened needs both, and
                // this way both hold when it is woken.
                ++m_Reopens[reopening->path];
            }
            Log(kLogProgress, reopening->path + ": opened again");
            Offer(link);
            return;
        }
        link->Remove();
        ++reopening->attempt;
        // Through the proxy a reset session stays lost: say so once, as the open found it.
        if (reopening->lastError != link->Error() && reopening->options.proxy && hr == kSessionLost) {
            Log(kLogWarning, reopening->path + ": " + link->Error());
        }
        reopening->lastError = link->Error();
        const auto spent = std::chrono::steady_clock::now() - reopening->since;
        // Checked only after a failed try, so neither a pause nor an open is cut short. If each
        // open failed at once, the tries would come 0.1, 0.35, 0.85, 1.85, 3.85, 7.85 and 15.85 s
        // after the loss, then every 8 s; the one at 63.85 s would be the last.
        if (spent > std::chrono::milliseconds(kReopenForMs)) {
            Log(kLogWarning, reopening->path + ": not opened again within " +
                                 std::to_string(kReopenForMs / 1000) + " s (" + link->Error() +
                                 "); given up");
            m_Reopening.erase(std::remove(m_Reopening.begin(), m_Reopening.end(), reopening),
                              m_Reopening.end());
            return;
        }
        ScheduleReopen(reopening);
    });
}

// Worker only. An empty path matches every entry. A null timer means that an open is under way,
// whose callback then reads `cancelled`.
void Platform::CancelReopen(const std::string& path) {
    for (auto it = m_Reopening.begin(); it != m_Reopening.end();) {
        if (!path.empty() && (*it)->path != path) {
            ++it;
            continue;
        }
        (*it)->cancelled = true;
        if ((*it)->timer != nullptr) {
            // Destroying takes the source out of its context, so its callback no longer runs; the
            // unref then gives back the reference from its creation.
            g_source_destroy((*it)->timer);
            g_source_unref((*it)->timer);
            (*it)->timer = nullptr;
        }
        it = m_Reopening.erase(it);
    }
}

// `reopens` is a total for the path, not a number of further reopenings: after two of them, pass 3
// to wait for the next. The device must also be on offer at that moment, so a count reached before
// a new loss is not enough.
bool Platform::WaitReopened(const std::string& path, uint32_t reopens, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const bool offered =
            std::any_of(m_Links.begin(), m_Links.end(),
                        [&](const std::shared_ptr<Link>& link) { return link->Path() == path; });
        const auto counted = m_Reopens.find(path);
        return offered && counted != m_Reopens.end() && counted->second >= reopens;
    });
}

// Sends on the caller's own thread if the worker can be held, else posts a copy. The two report a
// failed send differently: inline it is the return value; once posted, S_OK has been returned
// already and the failure arrives through CommandDone.
HRESULT Platform::Send(const std::shared_ptr<Link>& link, const MbimUuid& service, const CommandTag& tag,
                       const uint8_t* data, size_t size, CommandClient* client) {
    const unsigned timeout = CommandWaitMs(); // as it is now, however late the worker sends it
    {
        Worker::Inline held(worker);
        if (held) {
            uint32_t transaction = 0;
            const HRESULT hr = link->Command(service, tag, data, size, timeout, client, &transaction);
            if (SUCCEEDED(hr)) {
                held.WakeWithin(link->WatchWithinMs(timeout));
                // The caller waits for the answer next anyway: read it here if it comes soon.
                const Link::Capture capture(*link, transaction);
                held.RunUntil([&capture] { return capture.Ended(); },
                              std::chrono::microseconds(inlineAnswerWaitUs.load()));
                // The wait ends with the answer or after inlineAnswerWaitUs, whichever comes
                // first. S_OK is returned in both cases, as the command has been sent; only an
                // answer delivered in time is counted.
                if (capture.Delivered()) {
                    inlineCompletions.fetch_add(1);
                }
            }
            return hr;
        }
    }
    // The bytes are copied now: the caller may destroy its array as soon as we return.
    Bytes payload(data, data + size);
    const bool posted = worker.Post([link, service, tag, payload = std::move(payload), timeout, client] {
        const HRESULT hr = link->Command(service, tag, payload.data(), payload.size(), timeout, client);
        if (FAILED(hr)) {
            client->CommandDone(tag, hr, nullptr, 0); // on the worker, as any completion
        }
    });
    return posted ? S_OK : E_FAIL;
}

HRESULT Platform::Request(ULONG* requestID, IUnknown* owner, CommandClient* client,
                          const std::shared_ptr<Link>& link, const MbimUuid& service, CommandTag tag,
                          const uint8_t* data, size_t size) {
    // The id is stored for the caller before sending, because the completion can reach a sink
    // before Send returns.
    tag.requestId = NextRequestId();
    *requestID = tag.requestId;
    // Keeps the owner alive while the request is under way. After a successful send the reference
    // outlives this call; only a failed send gives it back here.
    owner->AddRef();
    const HRESULT hr = Send(link, service, tag, data, size, client);
    if (FAILED(hr)) {
        *requestID = 0;
        owner->Release();
    }
    return hr;
}

HRESULT Platform::RemoveDevice(const std::string& path) {
    std::shared_ptr<Link> link = FindByPath(path);
    if (link == nullptr) {
        // Perhaps being opened again after its session was lost: that stops.
        std::promise<bool> stopped;
        // Captures locals by reference, which holds because this call waits for the promise. The
        // list is searched before CancelReopen empties it, to tell "stopped" from "no such
        // device".
        const bool posted = worker.Post([this, &path, &stopped] {
            const bool reopening =
                std::any_of(m_Reopening.begin(), m_Reopening.end(),
                            [&](const std::shared_ptr<Reopening>& r) { return r->path == path; });
            CancelReopen(path);
            stopped.set_value(reopening);
        });
        // If the post was refused nobody would set the promise, so the future is asked only after
        // a successful post.
        return posted && stopped.get_future().get() ? S_OK : kDeviceGone;
    }
    std::promise<void> removed;
    worker.Post([link, &removed] {
        // The link is closed first, then removed, then dropped from the list, which tells the
        // sinks. The promise comes last, so the device is off the list and its removal announced
        // when the caller goes on.
        link->Close([link, &removed] {
            link->Remove();
            Platform::Get().Drop(link);
            removed.set_value();
        });
    });
    removed.get_future().wait();
    return S_OK;
}

bool Platform::WaitDeviceCountAtMost(size_t count, uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(m_Lock);
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_Links.size() <= count; });
}

std::vector<std::shared_ptr<Link>> Platform::Links() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A copy, so that callers walk it without the lock; the shared pointers keep links alive that
    // are dropped meanwhile.
    return m_Links;
}

std::shared_ptr<Link> Platform::FindById(const wchar_t* interfaceId) const {
    if (interfaceId == nullptr) {
        return nullptr;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto& link : m_Links) {
        const std::wstring& id = link->InterfaceId();
        size_t i = 0;
        for (; i < id.size() && interfaceId[i] != 0; ++i) {
            // Only the caller's side is upper-cased, so lookups ignore its case as long as the
            // stored id is in upper case. InterfaceIdForPath makes such ids; one passed to
            // AddDevice has to follow suit.
            if (std::towupper(static_cast<wint_t>(interfaceId[i])) != static_cast<wint_t>(id[i])) {
                break;
            }
        }
        // Both texts must end together, so a mere prefix of an id does not match, nor does an id
        // with more text after it.
        if (i == id.size() && interfaceId[i] == 0) {
            return link;
        }
    }
    return nullptr;
}

std::shared_ptr<Link> Platform::FindByPath(const std::string& path) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    for (auto& link : m_Links) {
        if (link->Path() == path) {
            return link;
        }
    }
    return nullptr;
}

void Platform::Drop(const std::shared_ptr<Link>& link) {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        auto found = std::find(m_Links.begin(), m_Links.end(), link);
        // Whoever takes the link off the list announces the removal. A second Drop, or one for a
        // link that was never offered, ends here, so sinks hear of each removal once.
        if (found == m_Links.end()) {
            return;
        }
        m_Links.erase(found);
        m_Changed.notify_all();
    }
    BSTR text = SysAllocString(link->InterfaceId().c_str());
    serviceSinks.Deliver<IMbnDeviceServicesEvents>([text](IMbnDeviceServicesEvents* sink) {
        sink->OnInterfaceStateChange(text, MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_REMOVAL);
    });
    SysFreeString(text);
}

namespace {

void DeliverIndication(const std::shared_ptr<Link>& link, const MbimUuid& service, uint32_t cid,
                       const uint8_t* data, size_t size) {
    Platform& platform = Platform::Get();
    if (mbim_uuid_to_service(&service) == MBIM_SERVICE_BASIC_CONNECT) {
        // The basic service is the platform's own business; only the radio reaches the sinks.
        if (cid != MBIM_CID_BASIC_CONNECT_RADIO_STATE || size < 8) {
            return;
        }
        // Two 32-bit values, non-zero meaning true: 01 00 00 00 00 00 00 00 stores {true, false}.
        // Stored before NewInterface, whose snapshot takes the radio state of the moment.
        link->SetRadio({U32(data) != 0, U32(data + 4) != 0});
        IMbnInterface* snapshot = NewInterface(link);
        IMbnRadio* radio = nullptr;
        if (snapshot == nullptr) {
            return;
        }
        snapshot->QueryInterface(IID_IMbnRadio, reinterpret_cast<void**>(&radio));
        // The radio pointer holds its own reference to the snapshot, so this one can go at once.
        snapshot->Release();
        if (radio == nullptr) {
            return;
        }
        platform.radioSinks.Deliver<IMbnRadioEvents>(
            [radio](IMbnRadioEvents* sink) { sink->OnRadioStateChange(radio); });
        radio->Release();
        return;
    }
    const std::string id = ServiceIdText(service);
    IMbnDeviceService* source = NewDeviceService(link, service, id);
    SAFEARRAY* array = NewByteArray(data, size);
    // If either object could not be made, the sinks are not called and the other one is still
    // freed below. LinkIndication counts the indication all the same.
    if (source != nullptr && array != nullptr) {
        platform.serviceSinks.Deliver<IMbnDeviceServicesEvents>(
            [&](IMbnDeviceServicesEvents* sink) { sink->OnEventNotification(source, cid, array); });
    }
    // The array stays ours: the sinks only read it during the call.
    if (array != nullptr) {
        SafeArrayDestroy(array);
    }
    if (source != nullptr) {
        source->Release();
    }
}

} // namespace

// Counted once the sinks have returned, so that whoever waits for the count also sees their effect.
void LinkIndication(const std::shared_ptr<Link>& link, const MbimUuid& service, uint32_t cid,
                    const uint8_t* data, size_t size) {
    DeliverIndication(link, service, cid, data, size);
    link->CountIndication();
    Platform::Get().NotifyChanged();
}

void LinkKept(const std::shared_ptr<Link>& link) {
    // Fails only once the worker stops, after every device was removed, which hands them over too.
    Platform::Get().worker.Post([link] { link->HandOverKept(); });
}

void LinkRemoved(const std::shared_ptr<Link>& link) {
    Platform& platform = Platform::Get();
    // libmbim tells of a hang-up while it reads, on the worker. Were it ever to tell a caller sending
    // inline, the failures and the removal still reach the sinks from the worker, not that caller.
    if (!platform.OnWorker()) {
        platform.worker.Post([link] { LinkRemoved(link); });
        return;
    }
    // mbim-proxy closes a device whose modem reset its session: opened again, as after a reset.
    if (link->Options().proxy) {
        platform.Reset(link, ResetReason::ProxyClosed, "mbim-proxy closed the device");
        return;
    }
    link->Remove();
    platform.Drop(link);
}

void LinkReset(const std::shared_ptr<Link>& link, ResetReason reason, const std::string& why) {
    // Never inside libmbim's own dispatch of the message that told: the worker does it next.
    Platform::Get().worker.Post([link, reason, why] { Platform::Get().Reset(link, reason, why); });
}

std::wstring InterfaceIdForPath(const std::string& path) {
    uint64_t hash = 0xcbf29ce484222325ULL; // FNV-1a
    for (unsigned char c : path) {
        hash = (hash ^ c) * 0x100000001b3ULL;
    }
    char text[40];
    // The id depends on the path alone, so the same path gives the same id in every run. Its first
    // group is fixed; the next three show the hash's top 48 bits and the last its low 48 bits,
    // mixed with a constant. The 38 characters and their terminator fit the buffer.
    std::snprintf(text, sizeof text, "{4D42494D-%04X-%04X-%04X-%012llX}", static_cast<unsigned>(hash >> 48),
                  static_cast<unsigned>((hash >> 32) & 0xFFFF), static_cast<unsigned>((hash >> 16) & 0xFFFF),
                  static_cast<unsigned long long>(hash & 0xFFFFFFFFFFFFULL) ^ 0x4D42494DULL);
    return Widen(text);
}

bool ParseServiceId(const wchar_t* text, MbimUuid* uuid, std::string* canonical) {
    if (text == nullptr) {
        return false;
    }
    std::string narrow;
    for (const wchar_t* at = text; *at != 0; ++at) {
        // Refused before narrowing, as the cast would keep only the low byte: U+0141 would turn
        // into 'A' and pass as a hex digit.
        if (*at > 0x7F) {
            return false;
        }
        narrow.push_back(static_cast<char>(*at));
    }
    // Braces are optional but must come as a pair: 38 characters with both or 36 with none. A text
    // with one brace has 37 and fails the length check below.
    if (narrow.size() == 38 && narrow.front() == '{' && narrow.back() == '}') {
        narrow = narrow.substr(1, 36);
    }
    if (narrow.size() != 36 || mbim_uuid_from_printable(narrow.c_str(), uuid) == FALSE) {
        return false;
    }
    std::transform(narrow.begin(), narrow.end(), narrow.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    *canonical = "{" + narrow + "}";
    return true;
}

// Gives the same form as ParseServiceId's `canonical`, braces and upper case, so the two can be
// compared as plain strings.
std::string ServiceIdText(const MbimUuid& uuid) {
    gchar* printable = mbim_uuid_get_printable(&uuid);
    std::string id = "{" + std::string(printable) + "}";
    g_free(printable);
    std::transform(id.begin(), id.end(), id.begin(),
                   [](char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); });
    return id;
}

std::wstring Widen(const std::string& text) {
    // Each char becomes one wide character without decoding, which is right for ASCII such as the
    // ids made here, but not for UTF-8 beyond it.
    return std::wstring(text.begin(), text.end());
}

ComBase::ComBase() {
    Platform::Get().liveObjects.fetch_add(1);
}

ComBase::~ComBase() {
    // Runs after the derived destructor, so the count falls only when the object has let go of its
    // own members.
    Platform::Get().liveObjects.fetch_sub(1);
}

} // namespace mbimplat
