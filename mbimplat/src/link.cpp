#include "link.h"

#include "link_events.h"

#include <cstring>

namespace mbimplat {
namespace {

// A command waits this long for its COMMAND_DONE. Longer than any wait of the module, so that an
// answer the module gave up on still completes here (a late completion with its own request id)
// instead of reaching libmbim after its own time-out, which it reports as a critical error.
constexpr guint kCommandTimeoutSeconds = 30;
constexpr size_t kCommandDoneHeader = 48;

uint32_t U32(const guint8* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

HRESULT FromError(const GError* error) {
    if (error == nullptr) {
        return E_FAIL;
    }
    if (error->domain == MBIM_CORE_ERROR && error->code == MBIM_CORE_ERROR_TIMEOUT) {
        return kTimedOut;
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        return kDeviceGone;
    }
    if (error->domain == MBIM_CORE_ERROR && error->code == MBIM_CORE_ERROR_WRONG_STATE) {
        return kDeviceGone;
    }
    return E_FAIL;
}

} // namespace

HRESULT ParseCommandDone(MbimMessage* message, Bytes* data) {
    guint32 length = 0;
    GError* error = nullptr;
    const guint8* raw = mbim_message_get_raw(message, &length, &error);
    if (raw == nullptr) {
        g_clear_error(&error);
        return kMalformedReply;
    }
    if (length < kCommandDoneHeader || U32(raw) != MBIM_MESSAGE_TYPE_COMMAND_DONE) {
        return kMalformedReply;
    }
    const uint32_t status = U32(raw + 40);
    const uint32_t size = U32(raw + 44);
    if (size > length - kCommandDoneHeader) {
        return kMalformedReply;
    }
    const HRESULT hr = FromMbimStatus(status);
    if (SUCCEEDED(hr)) {
        data->assign(raw + kCommandDoneHeader, raw + kCommandDoneHeader + size);
    }
    return hr;
}

Link::~Link() {
    // Remove ran on the worker before the last reference went; this only covers a failed open.
    if (m_Device != nullptr) {
        g_object_unref(m_Device);
    }
}

RadioState Link::Radio() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Radio;
}

void Link::SetRadio(RadioState state) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Radio = state;
}

void Link::SetSession(const std::string& service, bool open) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (open) {
        m_Sessions.insert(service);
    } else {
        m_Sessions.erase(service);
    }
}

bool Link::SessionOpen(const std::string& service) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Sessions.count(service) != 0;
}

void Link::Open(uint32_t timeoutSeconds, std::function<void(HRESULT)> done) {
    m_OpenTimeout = timeoutSeconds == 0 ? 1 : timeoutSeconds;
    m_OpenDone = std::move(done);
    GFile* file = g_file_new_for_path(m_Path.c_str());
    mbim_device_new(file, nullptr, &Link::OnCreated, new std::shared_ptr<Link>(shared_from_this()));
    g_object_unref(file);
}

void Link::OnCreated(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Link>> owner(static_cast<std::shared_ptr<Link>*>(data));
    Link& self = **owner;
    GError* error = nullptr;
    self.m_Device = mbim_device_new_finish(result, &error);
    if (self.m_Device == nullptr) {
        g_clear_error(&error);
        self.m_OpenDone(kDeviceGone);
        return;
    }
    self.m_IndicationHandler = g_signal_connect(self.m_Device, MBIM_DEVICE_SIGNAL_INDICATE_STATUS,
                                                G_CALLBACK(&Link::OnIndication), &self);
    self.m_RemovedHandler =
        g_signal_connect(self.m_Device, MBIM_DEVICE_SIGNAL_REMOVED, G_CALLBACK(&Link::OnRemoved), &self);
    mbim_device_open_full(self.m_Device,
                          self.m_Options.proxy ? MBIM_DEVICE_OPEN_FLAGS_PROXY : MBIM_DEVICE_OPEN_FLAGS_NONE,
                          self.m_OpenTimeout, nullptr, &Link::OnOpened, owner.release());
}

void Link::OnOpened(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    std::unique_ptr<std::shared_ptr<Link>> owner(static_cast<std::shared_ptr<Link>*>(data));
    Link& self = **owner;
    GError* error = nullptr;
    if (mbim_device_open_full_finish(self.m_Device, result, &error) == FALSE) {
        const HRESULT hr = FromError(error);
        g_clear_error(&error);
        self.m_OpenDone(hr);
        return;
    }
    // The first radio state, so that the first interface object already tells the truth.
    MbimUuid basic = *mbim_uuid_from_service(MBIM_SERVICE_BASIC_CONNECT);
    std::shared_ptr<Link> link = *owner;
    self.Command(basic, MBIM_CID_BASIC_CONNECT_RADIO_STATE, false, {}, 0,
                 [link](HRESULT hr, const Bytes& reply) {
                     if (SUCCEEDED(hr) && reply.size() >= 8) {
                         link->SetRadio({U32(reply.data()) != 0, U32(reply.data() + 4) != 0});
                     } else if (SUCCEEDED(hr)) {
                         hr = kMalformedReply;
                     }
                     if (FAILED(hr)) {
                         link->m_OpenDone(hr);
                         return;
                     }
                     link->QueryServices();
                 });
}

// A device that does not list its services still opens: it just has none to enumerate.
void Link::QueryServices() {
    MbimUuid basic = *mbim_uuid_from_service(MBIM_SERVICE_BASIC_CONNECT);
    std::shared_ptr<Link> link = shared_from_this();
    Command(basic, MBIM_CID_BASIC_CONNECT_DEVICE_SERVICES, false, {}, 0,
            [link](HRESULT hr, const Bytes& reply) {
                std::vector<ServiceEntry> services;
                if (SUCCEEDED(hr) && ParseDeviceServices(reply, &services)) {
                    std::lock_guard<std::mutex> lock(link->m_Lock);
                    link->m_Services = std::move(services);
                    link->m_ServicesKnown = true;
                }
                if (link->Removed()) {
                    link->m_OpenDone(kDeviceGone);
                    return;
                }
                link->Subscribe();
            });
}

void Link::Subscribe() {
    if (!m_Options.proxy || m_Options.subscribe.empty()) {
        m_OpenDone(S_OK);
        return;
    }
    std::vector<ServiceEntry> wanted;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        for (const MbimUuid& uuid : m_Options.subscribe) {
            ServiceEntry entry{uuid, {}};
            for (const ServiceEntry& listed : m_Services) {
                if (mbim_uuid_cmp(&listed.uuid, &uuid) != FALSE) {
                    entry.cids = listed.cids;
                }
            }
            wanted.push_back(entry);
        }
    }
    MbimUuid basic = *mbim_uuid_from_service(MBIM_SERVICE_BASIC_CONNECT);
    std::shared_ptr<Link> link = shared_from_this();
    Command(basic, MBIM_CID_BASIC_CONNECT_DEVICE_SERVICE_SUBSCRIBE_LIST, true, EncodeSubscribeList(wanted), 0,
            [link](HRESULT hr, const Bytes&) { link->m_OpenDone(hr); });
}

bool Link::Services(std::vector<ServiceEntry>* services) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    *services = m_Services;
    return m_ServicesKnown;
}

bool ParseDeviceServices(const Bytes& data, std::vector<ServiceEntry>* services) {
    // Count, max DSS sessions, then one (offset, size) pair per element; offsets from the start.
    if (data.size() < 8) {
        return false;
    }
    const uint32_t count = U32(data.data());
    if (count > (data.size() - 8) / 8) {
        return false;
    }
    std::vector<ServiceEntry> out;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = U32(data.data() + 8 + 8 * static_cast<size_t>(i));
        const uint32_t size = U32(data.data() + 12 + 8 * static_cast<size_t>(i));
        // UUID, DSS payload, max DSS instances, CID count, CIDs.
        if (offset > data.size() || size > data.size() - offset || size < 28) {
            return false;
        }
        const uint8_t* element = data.data() + offset;
        ServiceEntry entry;
        std::memcpy(&entry.uuid, element, sizeof entry.uuid);
        const uint32_t cidCount = U32(element + 24);
        if (cidCount > (size - 28) / 4) {
            return false;
        }
        for (uint32_t c = 0; c < cidCount; ++c) {
            entry.cids.push_back(U32(element + 28 + 4 * static_cast<size_t>(c)));
        }
        out.push_back(std::move(entry));
    }
    *services = std::move(out);
    return true;
}

Bytes EncodeSubscribeList(const std::vector<ServiceEntry>& services) {
    auto put = [](Bytes& out, uint32_t value) {
        for (int i = 0; i < 4; ++i) {
            out.push_back(static_cast<uint8_t>(value >> (8 * i)));
        }
    };
    Bytes head;
    Bytes body;
    const size_t headSize = 4 + 8 * services.size();
    put(head, static_cast<uint32_t>(services.size()));
    for (const ServiceEntry& service : services) {
        const size_t size = 16 + 4 + 4 * service.cids.size();
        put(head, static_cast<uint32_t>(headSize + body.size()));
        put(head, static_cast<uint32_t>(size));
        const auto* uuid = reinterpret_cast<const uint8_t*>(&service.uuid);
        body.insert(body.end(), uuid, uuid + sizeof service.uuid);
        put(body, static_cast<uint32_t>(service.cids.size())); // none listed: every command id
        for (uint32_t cid : service.cids) {
            put(body, cid);
        }
    }
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

void Link::Command(const MbimUuid& service, uint32_t cid, bool set, const Bytes& payload, uint32_t requestId,
                   Completion done) {
    if (m_Removed.load() || m_Device == nullptr) {
        done(kDeviceGone, {});
        return;
    }
    MbimService known = mbim_uuid_to_service(&service);
    if (known == MBIM_SERVICE_INVALID) {
        gchar* name = mbim_uuid_get_printable(&service);
        known = static_cast<MbimService>(mbim_register_custom_service(&service, name));
        g_free(name);
    }
    MbimMessage* message =
        mbim_message_command_new(mbim_device_get_next_transaction_id(m_Device), known, cid,
                                 set ? MBIM_MESSAGE_COMMAND_TYPE_SET : MBIM_MESSAGE_COMMAND_TYPE_QUERY);
    if (!payload.empty()) {
        mbim_message_command_append(message, payload.data(), static_cast<guint32>(payload.size()));
    }
    // Request ids are unique per platform; the open's internal query uses 0, which no caller gets.
    GCancellable* cancellable = g_cancellable_new();
    m_Pending[requestId] = PendingEntry{std::move(done), cancellable};
    m_PendingCount.store(static_cast<int>(m_Pending.size()));
    mbim_device_command(m_Device, message, kCommandTimeoutSeconds, cancellable, &Link::OnCommandDone,
                        new CallContext{shared_from_this(), requestId});
    mbim_message_unref(message);
}

void Link::OnCommandDone(GObject* source, GAsyncResult* result, gpointer data) {
    std::unique_ptr<CallContext> call(static_cast<CallContext*>(data));
    GError* error = nullptr;
    MbimMessage* reply = mbim_device_command_finish(MBIM_DEVICE(source), result, &error);
    Bytes bytes;
    HRESULT hr = E_FAIL;
    if (reply != nullptr) {
        hr = ParseCommandDone(reply, &bytes);
        mbim_message_unref(reply);
    } else {
        hr = FromError(error);
        g_clear_error(&error);
    }
    call->link->Finish(call->requestId, hr, bytes);
}

void Link::Finish(uint32_t requestId, HRESULT status, const Bytes& data) {
    auto found = m_Pending.find(requestId);
    if (found == m_Pending.end()) {
        return; // already failed when the device went away
    }
    PendingEntry entry = std::move(found->second);
    m_Pending.erase(found);
    m_PendingCount.store(static_cast<int>(m_Pending.size()));
    g_object_unref(entry.cancellable);
    entry.done(status, data);
}

void Link::OnIndication(MbimDevice* /*device*/, MbimMessage* message, gpointer data) {
    auto* self = static_cast<Link*>(data);
    guint32 length = 0;
    const guint8* buffer = mbim_message_indicate_status_get_raw_information_buffer(message, &length);
    Bytes bytes;
    if (buffer != nullptr) {
        bytes.assign(buffer, buffer + length);
    }
    const MbimUuid* service = mbim_message_indicate_status_get_service_id(message);
    if (service == nullptr) {
        return;
    }
    LinkIndication(self->shared_from_this(), *service, mbim_message_indicate_status_get_cid(message), bytes);
}

void Link::OnRemoved(MbimDevice* /*device*/, gpointer data) {
    auto* self = static_cast<Link*>(data);
    std::shared_ptr<Link> keep = self->shared_from_this();
    keep->Remove();
    LinkRemoved(keep);
}

void Link::Remove() {
    if (m_Removed.exchange(true)) {
        return;
    }
    // libmbim would keep a command waiting its whole time-out after the device vanished; fail them now.
    std::map<uint32_t, PendingEntry> pending;
    pending.swap(m_Pending);
    m_PendingCount.store(0);
    for (auto& [id, entry] : pending) {
        g_cancellable_cancel(entry.cancellable);
        g_object_unref(entry.cancellable);
        entry.done(kDeviceGone, {});
    }
    if (m_Device != nullptr) {
        g_signal_handler_disconnect(m_Device, m_IndicationHandler);
        g_signal_handler_disconnect(m_Device, m_RemovedHandler);
        GError* error = nullptr;
        mbim_device_close_force(m_Device, &error);
        g_clear_error(&error);
        g_object_unref(m_Device);
        m_Device = nullptr;
    }
}

} // namespace mbimplat
