/*
 * Drives one MBIM device through libmbim. Opening is a chain of asynchronous steps: Open,
 * OnCreated, OnOpened, then radio state, services and subscription, each started by the answer to
 * the one before. Command records a pending entry and Finish matches the answer to it by
 * transaction id; Remove fails whatever is left. While a Capture waits on the thread, other
 * deliveries queue in m_Kept and run later in order. m_Lock guards radio, services and sessions,
 * but not the pending list or the queue, whose users must take turns.
 */
#include "link.h"

#include "link_events.h"

#include <algorithm>
#include <cstring>

namespace mbimplat {
namespace {

// What precedes the information buffer: message header 12 bytes, fragment header 8, service UUID
// 16, then command id, status and buffer length at 4 each, 48 in all. Hence status at 40 and
// length at 44.
constexpr size_t kCommandDoneHeader = 48;

// Each byte is widened before its shift: as an int, 0x80 shifted by 24 would reach the sign bit.
uint32_t U32(const guint8* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

MbimUuid BasicConnect() {
    return *mbim_uuid_from_service(MBIM_SERVICE_BASIC_CONNECT);
}

// The link a device belongs to, on the device: cleared when the link lets the device go, so that a
// callback libmbim still delivers afterwards finds nobody.
GQuark LinkQuark() {
    static const GQuark quark = g_quark_from_static_string("mbimplat-link");
    return quark;
}

Link* LinkOf(gpointer device) {
    return static_cast<Link*>(g_object_get_qdata(G_OBJECT(device), LinkQuark()));
}

// Narrows a GLib error to the codes callers act on. Cancellation comes from Remove, and a wrong
// state from a device that is not open, so both count as the device being gone.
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

// Atomic, so it can change while another thread sends. A command already sent keeps the time-out
// it started with.
std::atomic<unsigned> g_CommandTimeout{kCommandTimeoutSeconds};

// The caller waiting inline on this thread, if any.
thread_local Link::Capture* t_Capture = nullptr;

} // namespace

// From here until the destructor, Finish on this thread delivers at most the awaited answer and
// keeps the rest. There is one slot per thread and the destructor empties it without restoring an
// earlier one, so captures must not nest.
Link::Capture::Capture(const Link& link, uint32_t transaction) : m_Link(link), m_Transaction(transaction) {
    t_Capture = this;
}

Link::Capture::~Capture() {
    t_Capture = nullptr;
}

unsigned CommandTimeoutSeconds() {
    return g_CommandTimeout.load();
}

void SetCommandTimeoutSeconds(unsigned seconds) {
    g_CommandTimeout.store(seconds == 0 ? kCommandTimeoutSeconds : seconds);
}

// On success data points into the message, not to a copy, and is good only while the message is
// referenced. On failure, including a failure status sent by the device, both outputs stay
// untouched.
HRESULT ParseCommandDone(MbimMessage* message, const uint8_t** data, size_t* size) {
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
    const uint32_t claimed = U32(raw + 44);
    // The length is at least 48 here, so the subtraction cannot wrap: a message of 60 bytes may
    // claim 12 at most.
    if (claimed > length - kCommandDoneHeader) {
        return kMalformedReply;
    }
    const HRESULT hr = FromMbimStatus(status);
    if (SUCCEEDED(hr)) {
        *data = raw + kCommandDoneHeader;
        *size = claimed;
    }
    return hr;
}

Link::~Link() {
    // Remove ran on the worker before the last reference went; this only covers a failed open.
    if (m_Device != nullptr) {
        g_object_set_qdata(G_OBJECT(m_Device), LinkQuark(), nullptr);
        g_object_unref(m_Device);
    }
    if (m_Cancel != nullptr) {
        g_object_unref(m_Cancel);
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

bool Link::Services(std::vector<ServiceEntry>* services) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    *services = m_Services;
    // Tells a device that listed no services from one that gave no usable list.
    return m_ServicesKnown;
}

// The result arrives through done. libmbim gets only a raw pointer, so m_Opening keeps the link
// alive until OpenDone; the link must therefore already be owned by a shared_ptr. The time-out
// covers the device open alone, with 0 raised to 1 second; the commands after it use the command
// time-out.
void Link::Open(uint32_t timeoutSeconds, std::function<void(HRESULT)> done) {
    m_OpenTimeout = timeoutSeconds == 0 ? 1 : timeoutSeconds;
    m_OpenDone = std::move(done);
    m_Opening = shared_from_this();
    GFile* file = g_file_new_for_path(m_Path.c_str());
    mbim_device_new(file, nullptr, &Link::OnCreated, this);
    g_object_unref(file);
}

// Both members are emptied before done runs, and keep holds the link until it has returned. The
// link may be destroyed on the way out, so callers must not touch it afterwards.
void Link::OpenDone(HRESULT status) {
    const std::function<void(HRESULT)> done = std::move(m_OpenDone);
    const std::shared_ptr<Link> keep = std::move(m_Opening);
    done(status);
}

void Link::OnCreated(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Link*>(data);
    GError* error = nullptr;
    MbimDevice* device = mbim_device_new_finish(result, &error);
    g_clear_error(&error);
    // The link may have been removed while the device was being created. Remove had no device to
    // close then, so the new one is let go here.
    if (device == nullptr || self->Removed()) {
        if (device != nullptr) {
            g_object_unref(device);
        }
        self->OpenDone(kDeviceGone);
        return;
    }
    self->m_Device = device;
    self->m_Cancel = g_cancellable_new();
    // OnCommandDone finds the link through this entry, so it has to be set before the first
    // command is sent.
    g_object_set_qdata(G_OBJECT(device), LinkQuark(), self);
    self->m_IndicationHandler =
        g_signal_connect(device, MBIM_DEVICE_SIGNAL_INDICATE_STATUS, G_CALLBACK(&Link::OnIndication), self);
    self->m_RemovedHandler =
        g_signal_connect(device, MBIM_DEVICE_SIGNAL_REMOVED, G_CALLBACK(&Link::OnRemoved), self);
    mbim_device_open_full(device,
                          self->m_Options.proxy ? MBIM_DEVICE_OPEN_FLAGS_PROXY : MBIM_DEVICE_OPEN_FLAGS_NONE,
                          self->m_OpenTimeout, nullptr, &Link::OnOpened, self);
}

void Link::OnOpened(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Link*>(data);
    GError* error = nullptr;
    if (mbim_device_open_full_finish(MBIM_DEVICE(source), result, &error) == FALSE) {
        const HRESULT hr = FromError(error);
        g_clear_error(&error);
        self->OpenDone(hr);
        return;
    }
    // The first radio state, so that the first interface object already tells the truth.
    self->OpenCommand(kRadioQueried, MBIM_CID_BASIC_CONNECT_RADIO_STATE, false, {});
}

// The step travels as the tag's purpose and tells CommandDone where the chain stands. A command
// refused at once brings no CommandDone, so the open must be ended here.
void Link::OpenCommand(OpenStep step, uint32_t cid, bool set, const Bytes& payload) {
    const HRESULT hr = Command(BasicConnect(), CommandTag{0, cid, set, step}, payload.data(), payload.size(),
                               CommandTimeoutSeconds(), this);
    if (FAILED(hr)) {
        OpenDone(hr);
    }
}

// The open's own commands: the radio state, then the device services (a device that does not list
// them still opens: it just has none to enumerate), then the subscription.
void Link::CommandDone(const CommandTag& tag, HRESULT status, const uint8_t* data, size_t size) {
    switch (tag.purpose) {
    case kRadioQueried:
        if (SUCCEEDED(status) && size < 8) {
            status = kMalformedReply;
        }
        // Unlike the two later steps, this one ends the open on any failure.
        if (FAILED(status)) {
            OpenDone(status);
            return;
        }
        SetRadio({U32(data) != 0, U32(data + 4) != 0});
        OpenCommand(kServicesQueried, MBIM_CID_BASIC_CONNECT_DEVICE_SERVICES, false, {});
        return;
    case kServicesQueried: {
        std::vector<ServiceEntry> services;
        if (SUCCEEDED(status) && ParseDeviceServices(data, size, &services)) {
            // Released at the end of this block, as SubscribeList takes the same mutex and it is
            // not recursive.
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Services = std::move(services);
            m_ServicesKnown = true;
        }
        // A failed query is tolerated above, so a removal that failed it has to be noticed
        // separately.
        if (Removed()) {
            OpenDone(kDeviceGone);
            return;
        }
        OpenCommand(kSubscribed, MBIM_CID_BASIC_CONNECT_DEVICE_SERVICE_SUBSCRIBE_LIST, true, SubscribeList());
        return;
    }
    default:
        // A device that refuses the list still opens, sending what it sends unasked.
        OpenDone(status == kDeviceGone || status == kTimedOut ? status : S_OK);
        return;
    }
}

// The radio state (the one basic-connect indication the platform turns into a callback), and the
// services asked for with their command ids as the device listed them, or every service it listed.
Bytes Link::SubscribeList() const {
    const MbimUuid basic = BasicConnect();
    // Basic connect goes in once, with the radio state only; both paths below skip it so that it
    // is not listed twice.
    std::vector<ServiceEntry> wanted = {{basic, {MBIM_CID_BASIC_CONNECT_RADIO_STATE}}};
    std::lock_guard<std::mutex> lock(m_Lock);
    auto isBasic = [&](const MbimUuid& uuid) { return mbim_uuid_cmp(&uuid, &basic) != FALSE; };
    if (m_Options.subscribe.empty()) {
        std::copy_if(m_Services.begin(), m_Services.end(), std::back_inserter(wanted),
                     [&](const ServiceEntry& listed) { return !isBasic(listed.uuid); });
    }
    for (const MbimUuid& uuid : m_Options.subscribe) {
        if (isBasic(uuid)) {
            continue;
        }
        // A service the device did not list keeps no command ids, which the encoded list takes as
        // all of them.
        ServiceEntry entry{uuid, {}};
        for (const ServiceEntry& listed : m_Services) {
            if (mbim_uuid_cmp(&listed.uuid, &uuid) != FALSE) {
                entry.cids = listed.cids;
            }
        }
        wanted.push_back(std::move(entry));
    }
    return EncodeSubscribeList(wanted);
}

// The output is replaced only when the whole buffer has parsed; one bad element leaves it as it
// was.
bool ParseDeviceServices(const uint8_t* data, size_t size, std::vector<ServiceEntry>* services) {
    // Count, max DSS sessions, then one (offset, size) pair per element; offsets from the start.
    if (data == nullptr || size < 8) {
        return false;
    }
    const uint32_t count = U32(data);
    // Dividing avoids the overflow a huge count would cause in a product: 24 bytes leave 16 after
    // the first two fields, room for 2 pairs.
    if (count > (size - 8) / 8) {
        return false;
    }
    std::vector<ServiceEntry> out;
    for (uint32_t i = 0; i < count; ++i) {
        // Pair 1 has its offset at byte 16 and its length at byte 20. The check below subtracts
        // rather than adds, so a large offset and length cannot wrap round; 28 is the UUID's 16
        // bytes plus three 32-bit fields.
        const uint32_t offset = U32(data + 8 + 8 * static_cast<size_t>(i));
        const uint32_t length = U32(data + 12 + 8 * static_cast<size_t>(i));
        // UUID, DSS payload, max DSS instances, CID count, CIDs.
        if (offset > size || length > size - offset || length < 28) {
            return false;
        }
        const uint8_t* element = data + offset;
        ServiceEntry entry;
        std::memcpy(&entry.uuid, element, sizeof entry.uuid);
        const uint32_t cidCount = U32(element + 24);
        // An element of 40 bytes has room for (40 - 28) / 4 = 3 command ids.
        if (cidCount > (length - 28) / 4) {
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

// The offset table and the elements are built apart and joined at the end. One service with one
// command id gives a table of 12 bytes and an element of 24, 36 in all. Sizes are multiples of 4,
// so no padding is needed.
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
        // Written before the element is added, while the body's size is still its start: two
        // services with one id each begin at 20 and 44.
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

// Returns without waiting for the answer. After S_OK the client hears once through CommandDone,
// from Finish or from Remove, and must stay alive until then; after a failure it hears nothing.
// The bytes are copied into the message, so data need only last for this call.
HRESULT Link::Command(const MbimUuid& service, const CommandTag& tag, const uint8_t* data, size_t size,
                      unsigned timeoutSeconds, CommandClient* client, uint32_t* transactionId) {
    // A closed device would fail the command through an idle callback of the context, which a caller
    // holding the context inline leaves for the worker to find later; refuse it here instead.
    if (m_Removed.load() || m_Device == nullptr || mbim_device_is_open(m_Device) == FALSE) {
        return kDeviceGone;
    }
    MbimService known = mbim_uuid_to_service(&service);
    // libmbim builds commands from a service number, so an unknown UUID is registered under its
    // printed form; the next lookup finds it.
    if (known == MBIM_SERVICE_INVALID) {
        gchar* name = mbim_uuid_get_printable(&service);
        known = static_cast<MbimService>(mbim_register_custom_service(&service, name));
        g_free(name);
    }
    const guint32 transaction = mbim_device_get_next_transaction_id(m_Device);
    MbimMessage* message =
        mbim_message_command_new(transaction, known, tag.cid,
                                 tag.set ? MBIM_MESSAGE_COMMAND_TYPE_SET : MBIM_MESSAGE_COMMAND_TYPE_QUERY);
    if (size > 0) {
        mbim_message_command_append(message, data, static_cast<guint32>(size));
    }
    // Recorded before sending, so that Finish can find the entry however soon the answer comes.
    m_Pending.push_back(PendingEntry{transaction, tag, client});
    m_PendingCount.store(static_cast<int>(m_Pending.size()));
    // A write that fails (the device hung up) also ends here, through the context: the worker hears
    // the hang-up on the same descriptor.
    mbim_device_command(m_Device, message, timeoutSeconds, m_Cancel, &Link::OnCommandDone,
                        GUINT_TO_POINTER(transaction));
    mbim_message_unref(message);
    // The number a Capture needs to wait for this very answer.
    if (transactionId != nullptr) {
        *transactionId = transaction;
    }
    return S_OK;
}

// The user data is the transaction id, not a link, because the link may be gone by now and is
// looked up on the device. The bytes lie inside the reply, so it is released only after Finish.
void Link::OnCommandDone(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    MbimMessage* reply = mbim_device_command_finish(MBIM_DEVICE(source), result, &error);
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    const HRESULT hr = reply != nullptr ? ParseCommandDone(reply, &bytes, &size) : FromError(error);
    g_clear_error(&error);
    if (Link* self = LinkOf(source)) {
        self->Finish(GPOINTER_TO_UINT(data), hr, bytes, size);
    }
    if (reply != nullptr) {
        mbim_message_unref(reply);
    }
}

void Link::Finish(uint32_t transaction, HRESULT status, const uint8_t* data, size_t size) {
    auto found = std::find_if(m_Pending.begin(), m_Pending.end(),
                              [&](const PendingEntry& entry) { return entry.transaction == transaction; });
    if (found == m_Pending.end()) {
        return; // already failed when the device went away
    }
    // Copied and erased before the client runs: it may send another command, which changes the
    // list and would leave the iterator stale.
    const PendingEntry entry = *found;
    m_Pending.erase(found);
    m_PendingCount.store(static_cast<int>(m_Pending.size()));
    if (Capture* capture = t_Capture) {
        // Transaction ids are counted per device, so two links can use the same number and both
        // must match.
        const bool awaited = &capture->m_Link == this && capture->m_Transaction == transaction;
        capture->m_Ended = capture->m_Ended || awaited;
        // Even the awaited answer is kept when others are already queued, or it would overtake
        // them. The waiter then sees m_Ended without m_Delivered.
        if (!awaited || !m_Kept.empty()) {
            // The bytes are copied because the reply is released before this runs.
            Keep([entry, status, bytes = Bytes(data, data + size)] {
                entry.client->CommandDone(entry.tag, status, bytes.data(), bytes.size());
            });
            return;
        }
        capture->m_Delivered = true;
    } else {
        HandOverKept();
    }
    // Last: the client may let go of the link.
    entry.client->CommandDone(entry.tag, status, data, size);
}

void Link::Keep(std::function<void()> delivery) {
    m_Kept.push_back(std::move(delivery));
    // Announced only when the queue stops being empty; later deliveries join one already
    // announced.
    if (m_Kept.size() == 1) {
        LinkKept(shared_from_this());
    }
}

void Link::HandOverKept() {
    // Each out of the queue before it runs: the sinks it calls may reach the platform again.
    while (!m_Kept.empty()) {
        const std::function<void()> delivery = std::move(m_Kept.front());
        m_Kept.pop_front();
        delivery();
    }
}

void Link::OnIndication(MbimDevice* /*device*/, MbimMessage* message, gpointer data) {
    auto* self = static_cast<Link*>(data);
    guint32 length = 0;
    const guint8* buffer = mbim_message_indicate_status_get_raw_information_buffer(message, &length);
    const MbimUuid* service = mbim_message_indicate_status_get_service_id(message);
    if (service == nullptr) {
        return;
    }
    const uint32_t cid = mbim_message_indicate_status_get_cid(message);
    const size_t size = buffer != nullptr ? length : 0;
    // The Capture may belong to another link: any wait on this thread holds indications back.
    if (t_Capture != nullptr) {
        self->Keep(
            [link = self->shared_from_this(), uuid = *service, cid, bytes = Bytes(buffer, buffer + size)] {
                LinkIndication(link, uuid, cid, bytes.data(), bytes.size());
            });
        return;
    }
    // Older deliveries go first, so the sinks see things in the order they arrived.
    self->HandOverKept();
    LinkIndication(self->shared_from_this(), *service, cid, buffer, size);
}

void Link::OnRemoved(MbimDevice* /*device*/, gpointer data) {
    LinkRemoved(static_cast<Link*>(data)->shared_from_this());
}

void Link::Remove() {
    if (m_Removed.load()) {
        return;
    }
    // What the device said before it went reaches the sinks before its removal does.
    HandOverKept();
    // A sink called by the hand-over may have removed the link already; the exchange lets just one
    // call go on to the teardown.
    if (m_Removed.exchange(true)) {
        return;
    }
    if (m_Device != nullptr) {
        g_object_set_qdata(G_OBJECT(m_Device), LinkQuark(), nullptr);
        g_signal_handler_disconnect(m_Device, m_IndicationHandler);
        g_signal_handler_disconnect(m_Device, m_RemovedHandler);
    }
    // libmbim would keep a command waiting its whole time-out after the device vanished; fail them now.
    std::vector<PendingEntry> pending;
    // Taken out before cancelling, so a late answer finds no entry and no client is told twice.
    pending.swap(m_Pending);
    m_PendingCount.store(0);
    if (m_Cancel != nullptr) {
        g_cancellable_cancel(m_Cancel);
        g_object_unref(m_Cancel);
        m_Cancel = nullptr;
    }
    if (m_Device != nullptr) {
        GError* error = nullptr;
        mbim_device_close_force(m_Device, &error);
        g_clear_error(&error);
        g_object_unref(m_Device);
        m_Device = nullptr;
    }
    // Told last, when a new Command is already refused. The list is local, so the loop still works
    // if a client drops the last reference to the link.
    for (const PendingEntry& entry : pending) {
        entry.client->CommandDone(entry.tag, kDeviceGone, nullptr, 0);
    }
}

} // namespace mbimplat
