#include "link.h"

#include "link_events.h"
#include "log.h"
#include "path_check.h"

#include <algorithm>
#include <cstring>

namespace mbimplat {
namespace {

constexpr size_t kCommandDoneHeader = 48;
// The open's commands leave this much of its time to the ones after them.
constexpr unsigned kOpenStepReserveMs[] = {0, 1000, 600, 100};
constexpr unsigned kOpenStepLeastMs = 300;
// MBIM OPEN is given up this long before the open's time is up, and so before libmbim's own OPEN
// time-out of 5 s, whose path leaks its timer source.
constexpr unsigned kOpenMarginMs = 300;
// How long MBIM CLOSE may take when the platform lets a device go.
constexpr unsigned kCloseWaitMs = 1000;
// Past the platform's own time-out: libmbim's is never the one that ends a command.
constexpr unsigned kLibmbimBackstopSeconds = 10;

// Each byte is widened before its shift: as an int, 0x80 shifted by 24 would reach the sign bit.
uint32_t U32(const guint8* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

MbimUuid BasicConnect() {
    return *mbim_uuid_from_service(MBIM_SERVICE_BASIC_CONNECT);
}

bool SameUuid(const MbimUuid& a, const MbimUuid& b) {
    return mbim_uuid_cmp(&a, &b) != FALSE;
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

bool IsNotOpened(const GError* error) {
    return error != nullptr && error->domain == MBIM_PROTOCOL_ERROR &&
           error->code == MBIM_PROTOCOL_ERROR_NOT_OPENED;
}

HRESULT FromError(const GError* error) {
    if (error == nullptr) {
        return E_FAIL;
    }
    if (error->domain == MBIM_CORE_ERROR) {
        switch (error->code) {
        case MBIM_CORE_ERROR_TIMEOUT:
            return kTimedOut;
        case MBIM_CORE_ERROR_ABORTED:
        case MBIM_CORE_ERROR_WRONG_STATE:
            return kDeviceGone;
        default:
            return E_FAIL;
        }
    }
    if (error->domain == G_IO_ERROR && error->code == G_IO_ERROR_CANCELLED) {
        return kDeviceGone;
    }
    if (error->domain == MBIM_STATUS_ERROR) {
        return FromMbimStatus(static_cast<uint32_t>(error->code));
    }
    if (IsNotOpened(error)) {
        return kSessionLost;
    }
    // Any other FUNCTION_ERROR: the function could not take the message as it came.
    return error->domain == MBIM_PROTOCOL_ERROR ? kMalformedReply : E_FAIL;
}

// What an error says, in MBIM's names where it has them.
std::string ErrorText(const GError* error) {
    if (error == nullptr) {
        return "failed";
    }
    if (error->domain == MBIM_STATUS_ERROR) {
        return "MBIM status " + MbimStatusName(static_cast<uint32_t>(error->code));
    }
    if (error->domain == MBIM_PROTOCOL_ERROR) {
        return "FUNCTION_ERROR " + MbimProtocolErrorName(static_cast<uint32_t>(error->code));
    }
    return error->message != nullptr ? error->message : "failed";
}

std::string Seconds(unsigned ms) {
    const unsigned tenths = (ms + 50) / 100;
    return std::to_string(tenths / 10) + (tenths % 10 != 0 ? "." + std::to_string(tenths % 10) : "") + " s";
}

std::atomic<unsigned> g_CommandWait{kCommandWaitMs};

// The caller waiting inline on this thread, if any.
thread_local Link::Capture* t_Capture = nullptr;

} // namespace

LinkCounters& Counters() {
    static LinkCounters counters;
    return counters;
}

// From here until the destructor, Finish on this thread delivers at most the awaited answer and
// keeps the rest. There is one slot per thread and the destructor empties it without restoring an
// earlier one, so captures must not nest.
Link::Capture::Capture(const Link& link, uint32_t transaction) : m_Link(link), m_Transaction(transaction) {
    t_Capture = this;
}

Link::Capture::~Capture() {
    t_Capture = nullptr;
}

unsigned CommandWaitMs() {
    return g_CommandWait.load();
}

void SetCommandWaitMs(unsigned ms) {
    g_CommandWait.store(ms == 0 ? kCommandWaitMs : ms);
}

HRESULT ParseCommandDone(const uint8_t* raw, size_t length, const MbimUuid& service, uint32_t cid,
                         const uint8_t** data, size_t* size) {
    if (raw == nullptr || length < kCommandDoneHeader || U32(raw) != MBIM_MESSAGE_TYPE_COMMAND_DONE) {
        return kMalformedReply;
    }
    MbimUuid answered{};
    std::memcpy(&answered, raw + 20, sizeof answered);
    if (!SameUuid(answered, service) || U32(raw + 36) != cid) {
        return kForeignAnswer;
    }
    const uint32_t status = U32(raw + 40);
    const uint32_t claimed = U32(raw + 44);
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
    if (m_Watch != nullptr) {
        g_source_destroy(m_Watch);
        g_source_unref(m_Watch);
    }
    for (PendingEntry& entry : m_Pending) {
        ReleasePending(entry);
    }
    if (m_Device != nullptr) {
        g_object_set_qdata(G_OBJECT(m_Device), LinkQuark(), nullptr);
        g_object_unref(m_Device);
    }
    for (GCancellable* cancel : {m_OpenCancel, m_CloseCancel}) {
        if (cancel != nullptr) {
            g_object_unref(cancel);
        }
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

bool Link::Subscribed(const MbimUuid& service, uint32_t cid) const {
    if (SameUuid(service, BasicConnect())) {
        return cid == MBIM_CID_BASIC_CONNECT_RADIO_STATE;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    return std::any_of(m_SubscribedServices.begin(), m_SubscribedServices.end(),
                       [&](const MbimUuid& subscribed) { return SameUuid(subscribed, service); });
}

void Link::Open(uint32_t timeoutMs, std::function<void(HRESULT)> done) {
    m_OpenDeadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    m_OpenDone = std::move(done);
    m_Opening = shared_from_this();
    m_OpenCancel = g_cancellable_new();
    if (!m_Options.proxy) {
        std::string why;
        const HRESULT checked = CheckControlDevice(m_Path, &why);
        if (FAILED(checked)) {
            OpenFailed(checked, why);
            return;
        }
    }
    ArmWatch();
    GFile* file = g_file_new_for_path(m_Path.c_str());
    mbim_device_new(file, m_OpenCancel, &Link::OnCreated, this);
    g_object_unref(file);
}

void Link::OpenFailed(HRESULT status, const std::string& why) {
    m_OpenError = why;
    OpenDone(status);
}

void Link::OpenDone(HRESULT status) {
    if (m_OpenCancel != nullptr) {
        g_object_unref(m_OpenCancel);
        m_OpenCancel = nullptr;
    }
    const std::function<void(HRESULT)> done = std::move(m_OpenDone);
    m_OpenDone = nullptr;
    const std::shared_ptr<Link> keep = std::move(m_Opening);
    ArmWatch();
    done(status);
}

void Link::OnCreated(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Link*>(data);
    GError* error = nullptr;
    MbimDevice* device = mbim_device_new_finish(result, &error);
    if (device == nullptr || self->Removed()) {
        const std::string why = device == nullptr ? ErrorText(error) : "taken away while it opened";
        g_clear_error(&error);
        if (device != nullptr) {
            g_object_unref(device);
        }
        self->OpenFailed(kDeviceGone, why);
        return;
    }
    self->m_Device = device;
    g_object_set_qdata(G_OBJECT(device), LinkQuark(), self);
    self->m_IndicationHandler =
        g_signal_connect(device, MBIM_DEVICE_SIGNAL_INDICATE_STATUS, G_CALLBACK(&Link::OnIndication), self);
    self->m_RemovedHandler =
        g_signal_connect(device, MBIM_DEVICE_SIGNAL_REMOVED, G_CALLBACK(&Link::OnRemoved), self);
    self->m_ErrorHandler =
        g_signal_connect(device, MBIM_DEVICE_SIGNAL_ERROR, G_CALLBACK(&Link::OnDeviceError), self);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(self->m_OpenDeadline - Clock::now());
    const auto seconds = static_cast<guint>(std::max<int64_t>(1, left.count() / 1000 + 1));
    mbim_device_open_full(device,
                          self->m_Options.proxy ? MBIM_DEVICE_OPEN_FLAGS_PROXY : MBIM_DEVICE_OPEN_FLAGS_NONE,
                          seconds, self->m_OpenCancel, &Link::OnOpened, self);
}

void Link::OnOpened(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Link*>(data);
    GError* error = nullptr;
    if (mbim_device_open_full_finish(MBIM_DEVICE(source), result, &error) == FALSE) {
        HRESULT hr = FromError(error);
        std::string why;
        if (error != nullptr && error->domain == MBIM_STATUS_ERROR) {
            why = "the modem refused MBIM OPEN: " + ErrorText(error);
        } else if (error != nullptr &&
                   ((error->domain == MBIM_CORE_ERROR &&
                     (error->code == MBIM_CORE_ERROR_ABORTED || error->code == MBIM_CORE_ERROR_TIMEOUT)) ||
                    g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED))) {
            why = "no answer to MBIM OPEN";
            hr = kTimedOut;
        } else {
            why = "MBIM OPEN failed: " + ErrorText(error);
        }
        g_clear_error(&error);
        self->OpenFailed(hr, why);
        return;
    }
    // The first radio state, so that the first interface object already tells the truth.
    self->OpenCommand(kRadioQueried, MBIM_CID_BASIC_CONNECT_RADIO_STATE, false, {});
}

void Link::OpenCommand(OpenStep step, uint32_t cid, bool set, const Bytes& payload) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(m_OpenDeadline - Clock::now());
    const int64_t reserve = kOpenStepReserveMs[step];
    const auto wait = static_cast<unsigned>(std::max<int64_t>(kOpenStepLeastMs, left.count() - reserve));
    m_StepWaitMs = wait;
    const HRESULT hr =
        Command(BasicConnect(), CommandTag{0, cid, set, step}, payload.data(), payload.size(), wait, this);
    if (FAILED(hr)) {
        OpenFailed(hr, "the device went away while it opened");
    }
}

namespace {

// What a failed step of the open or the probe says about the modem's answer.
std::string AnswerText(HRESULT status, uint32_t mbimStatus, unsigned waitMs) {
    if (status == kTimedOut) {
        return "no whole answer within " + Seconds(waitMs);
    }
    if (status == kSessionLost) {
        return "FUNCTION_ERROR NotOpened";
    }
    if (status == kMalformedReply) {
        return "a malformed answer";
    }
    if (status == kDeviceGone) {
        return "the device went away";
    }
    return "MBIM status " + MbimStatusName(mbimStatus);
}

} // namespace

// The open's own commands: the radio state, then the device services (a device that does not list
// them still opens: it just has none to enumerate), then the subscription; and the probe.
void Link::CommandDone(const CommandTag& tag, HRESULT status, const uint8_t* data, size_t size) {
    if (SUCCEEDED(status) && tag.cid == MBIM_CID_BASIC_CONNECT_RADIO_STATE && size < 8) {
        status = kMalformedReply;
    }
    const std::string answer = AnswerText(status, m_LastMbimStatus, m_StepWaitMs);
    switch (tag.purpose) {
    case kProbe:
        m_Probe = 0;
        if (SUCCEEDED(status)) {
            SetRadio({U32(data) != 0, U32(data + 4) != 0});
        }
        return;
    case kRadioQueried:
        if (FAILED(status)) {
            std::string why = "the modem answered MBIM OPEN, then RADIO_STATE with " + answer;
            if (status == kSessionLost && m_Options.proxy) {
                why += " (mbim-proxy keeps a device whose modem reset its session marked open and does not "
                       "open it again: restart mbim-proxy, or ModemManager)";
            }
            OpenFailed(status, why);
            return;
        }
        SetRadio({U32(data) != 0, U32(data + 4) != 0});
        OpenCommand(kServicesQueried, MBIM_CID_BASIC_CONNECT_DEVICE_SERVICES, false, {});
        return;
    case kServicesQueried: {
        std::vector<ServiceEntry> services;
        if (SUCCEEDED(status) && ParseDeviceServices(data, size, &services)) {
            std::lock_guard<std::mutex> lock(m_Lock);
            m_Services = std::move(services);
            m_ServicesKnown = true;
        } else if (status != kNotSupported && status != E_NOTIMPL && status != kDeviceGone) {
            Log(kLogWarning, m_Path + ": the modem's DEVICE_SERVICES answer: " +
                                 (SUCCEEDED(status) ? std::string("malformed") : answer) +
                                 "; which services it offers is not known");
        }
        if (Removed() || status == kDeviceGone) {
            OpenFailed(kDeviceGone, "the device went away while it opened");
            return;
        }
        OpenCommand(kSubscribed, MBIM_CID_BASIC_CONNECT_DEVICE_SERVICE_SUBSCRIBE_LIST, true, SubscribeList());
        return;
    }
    default:
        if (status == kDeviceGone || status == kTimedOut) {
            OpenFailed(status,
                       "the modem answered MBIM OPEN, then DEVICE_SERVICE_SUBSCRIBE_LIST with " + answer);
            return;
        }
        // A device that refuses the list still opens, sending what it sends unasked.
        if (FAILED(status)) {
            Log(kLogWarning, m_Path + ": the modem refused DEVICE_SERVICE_SUBSCRIBE_LIST (" + answer +
                                 "): it may send none of the indications the module waits for");
        }
        OpenDone(S_OK);
        return;
    }
}

// One rule whatever the device lists: the radio state, and every notification (no command ids: all of
// them) of the services asked for, or of every service the device listed when none were.
Bytes Link::SubscribeList() {
    const MbimUuid basic = BasicConnect();
    std::vector<ServiceEntry> wanted = {{basic, {MBIM_CID_BASIC_CONNECT_RADIO_STATE}}};
    std::lock_guard<std::mutex> lock(m_Lock);
    std::vector<MbimUuid> services = m_Options.subscribe;
    if (services.empty()) {
        for (const ServiceEntry& listed : m_Services) {
            services.push_back(listed.uuid);
        }
    }
    m_SubscribedServices.clear();
    for (const MbimUuid& uuid : services) {
        const bool known = std::any_of(m_SubscribedServices.begin(), m_SubscribedServices.end(),
                                       [&](const MbimUuid& taken) { return SameUuid(taken, uuid); });
        if (!SameUuid(uuid, basic) && !known) {
            m_SubscribedServices.push_back(uuid);
            wanted.push_back({uuid, {}});
        }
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

HRESULT Link::Command(const MbimUuid& service, const CommandTag& tag, const uint8_t* data, size_t size,
                      unsigned waitMs, CommandClient* client, uint32_t* transactionId) {
    // A closed device would fail the command through an idle callback of the context, which a caller
    // holding the context inline leaves for the worker to find later; refuse it here instead.
    if (m_Removed.load() || m_Resetting || m_Device == nullptr || mbim_device_is_open(m_Device) == FALSE) {
        return kDeviceGone;
    }
    MbimService known = mbim_uuid_to_service(&service);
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
    const Clock::time_point now = Clock::now();
    GCancellable* cancel = g_cancellable_new();
    m_Pending.push_back(PendingEntry{transaction, tag, client, service, cancel, now,
                                     now + std::chrono::milliseconds(waitMs), false});
    CountPending();
    // A write that fails (the device hung up) also ends here, through the context: the worker hears
    // the hang-up on the same descriptor.
    mbim_device_command(m_Device, message, waitMs / 1000 + kLibmbimBackstopSeconds, cancel,
                        &Link::OnCommandDone, GUINT_TO_POINTER(transaction));
    mbim_message_unref(message);
    if (transactionId != nullptr) {
        *transactionId = transaction;
    }
    ArmWatch();
    return S_OK;
}

unsigned Link::WatchWithinMs(unsigned waitMs) const {
    return std::min(waitMs, kProbeAfterMs);
}

void Link::OnCommandDone(GObject* source, GAsyncResult* result, gpointer data) {
    GError* error = nullptr;
    MbimMessage* reply = mbim_device_command_finish(MBIM_DEVICE(source), result, &error);
    if (Link* self = LinkOf(source)) {
        self->Answered(GPOINTER_TO_UINT(data), reply, error);
    }
    g_clear_error(&error);
    if (reply != nullptr) {
        mbim_message_unref(reply);
    }
}

// libmbim matched the answer by its TransactionId alone: it is ours only when its service and command
// id are the request's too. Another command's answer is dropped and counted, and the request waits on
// for the rest of its time (libmbim, having matched it, hands over nothing more for it).
void Link::Answered(uint32_t transaction, MbimMessage* reply, const GError* error) {
    auto found = std::find_if(m_Pending.begin(), m_Pending.end(),
                              [&](const PendingEntry& entry) { return entry.transaction == transaction; });
    if (found == m_Pending.end() || found->answered) {
        return; // given up already, or failed when the device went away
    }
    if (reply == nullptr) {
        if (error != nullptr &&
            (error->domain == MBIM_PROTOCOL_ERROR || error->domain == MBIM_STATUS_ERROR)) {
            Heard();
        }
        if (IsNotOpened(error) && !m_OpenDone) {
            Reset(ResetReason::SessionReset, "the modem reset its MBIM session (FUNCTION_ERROR NotOpened)");
            return;
        }
        Finish(transaction, FromError(error), nullptr, 0);
        return;
    }
    Heard();
    // libmbim hands a FUNCTION_ERROR for the command over as its answer.
    if (mbim_message_get_message_type(reply) == MBIM_MESSAGE_TYPE_FUNCTION_ERROR) {
        GError* function = mbim_message_error_get_error(reply);
        const bool lost = IsNotOpened(function);
        const std::string text = ErrorText(function);
        g_clear_error(&function);
        if (lost && !m_OpenDone) {
            Reset(ResetReason::SessionReset, "the modem reset its MBIM session (FUNCTION_ERROR NotOpened)");
            return;
        }
        Log(kLogProgress,
            m_Path + ": command id " + std::to_string(found->tag.cid) + " answered with " + text);
        Finish(transaction, lost ? kSessionLost : kMalformedReply, nullptr, 0);
        return;
    }
    guint32 length = 0;
    const guint8* raw = mbim_message_get_raw(reply, &length, nullptr);
    const uint8_t* bytes = nullptr;
    size_t size = 0;
    const HRESULT hr =
        ParseCommandDone(raw, raw != nullptr ? length : 0, found->service, found->tag.cid, &bytes, &size);
    if (hr == kForeignAnswer) {
        found->answered = true;
        Counters().foreignAnswers.fetch_add(1);
        gchar* service = mbim_uuid_get_printable(reinterpret_cast<const MbimUuid*>(raw + 20));
        Log(kLogProgress,
            m_Path + ": dropped a COMMAND_DONE under TransactionId " + std::to_string(transaction) +
                " for service " + service + " command id " + std::to_string(U32(raw + 36)) +
                ": not the answer to the command sent (command id " + std::to_string(found->tag.cid) + ")");
        g_free(service);
        return;
    }
    if (raw != nullptr && length >= kCommandDoneHeader) {
        m_LastMbimStatus = U32(raw + 40);
    }
    Finish(transaction, hr, bytes, size);
}

void Link::ReleasePending(PendingEntry& entry) {
    if (entry.cancel != nullptr) {
        g_object_unref(entry.cancel);
        entry.cancel = nullptr;
    }
}

// The callers' requests: the platform's own questions (the open's, the probe) are not theirs.
void Link::CountPending() {
    m_PendingCount.store(
        static_cast<int>(std::count_if(m_Pending.begin(), m_Pending.end(),
                                       [this](const PendingEntry& entry) { return entry.client != this; })));
}

void Link::Finish(uint32_t transaction, HRESULT status, const uint8_t* data, size_t size) {
    auto found = std::find_if(m_Pending.begin(), m_Pending.end(),
                              [&](const PendingEntry& entry) { return entry.transaction == transaction; });
    if (found == m_Pending.end()) {
        return; // already failed when the device went away
    }
    PendingEntry entry = *found;
    m_Pending.erase(found);
    CountPending();
    ReleasePending(entry);
    Deliver(entry, status, data, size);
}

void Link::Deliver(const PendingEntry& entry, HRESULT status, const uint8_t* data, size_t size) {
    if (Capture* capture = t_Capture) {
        const bool awaited = &capture->m_Link == this && capture->m_Transaction == entry.transaction;
        capture->m_Ended = capture->m_Ended || awaited;
        if (!awaited || !m_Kept.empty()) {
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

// On the direct path a device may send what nobody subscribed to; only what the open subscribed to
// reaches the sinks (mbim-proxy filters so for its clients).
void Link::OnIndication(MbimDevice* /*device*/, MbimMessage* message, gpointer data) {
    auto* self = static_cast<Link*>(data);
    self->Heard();
    guint32 length = 0;
    const guint8* buffer = mbim_message_indicate_status_get_raw_information_buffer(message, &length);
    const MbimUuid* service = mbim_message_indicate_status_get_service_id(message);
    if (service == nullptr) {
        return;
    }
    const uint32_t cid = mbim_message_indicate_status_get_cid(message);
    if (!self->Subscribed(*service, cid)) {
        Counters().unsubscribedIndications.fetch_add(1);
        gchar* name = mbim_uuid_get_printable(service);
        Log(kLogDetail, self->m_Path + ": dropped an indication of service " + name + " command id " +
                            std::to_string(cid) + ", which the platform did not subscribe to");
        g_free(name);
        return;
    }
    const size_t size = buffer != nullptr ? length : 0;
    if (t_Capture != nullptr) {
        self->Keep(
            [link = self->shared_from_this(), uuid = *service, cid, bytes = Bytes(buffer, buffer + size)] {
                LinkIndication(link, uuid, cid, bytes.data(), bytes.size());
            });
        return;
    }
    self->HandOverKept();
    LinkIndication(self->shared_from_this(), *service, cid, buffer, size);
}

void Link::OnRemoved(MbimDevice* /*device*/, gpointer data) {
    LinkRemoved(static_cast<Link*>(data)->shared_from_this());
}

// A FUNCTION_ERROR with no command of ours to fail, or besides it: NotOpened means the session is gone.
void Link::OnDeviceError(MbimDevice* /*device*/, GError* error, gpointer data) {
    auto* self = static_cast<Link*>(data);
    self->Heard();
    if (IsNotOpened(error) && !self->m_OpenDone) {
        self->Reset(ResetReason::SessionReset, "the modem reset its MBIM session (FUNCTION_ERROR NotOpened)");
        return;
    }
    Log(kLogProgress, self->m_Path + ": the modem sent " + ErrorText(error));
}

void Link::Reset(ResetReason reason, const std::string& why) {
    if (m_Resetting || m_Removed.load()) {
        return;
    }
    m_Resetting = true;
    LinkReset(shared_from_this(), reason, why);
}

// The platform's own time-outs, and its question whether a silent device still answers.
void Link::ArmWatch() {
    if (m_Removed.load()) {
        return;
    }
    Clock::time_point due = Clock::time_point::max();
    if (m_OpenDone) {
        due = m_OpenDeadline - std::chrono::milliseconds(kOpenMarginMs);
    }
    for (const PendingEntry& entry : m_Pending) {
        due = std::min(due, entry.deadline);
        if (m_Probe == 0 && !entry.answered && !m_OpenDone) {
            due = std::min(due, entry.sent + std::chrono::milliseconds(kProbeAfterMs));
        }
    }
    if (m_Probe != 0) {
        due = std::min(due, m_ProbeSent + std::chrono::milliseconds(kProbeWaitMs));
    }
    if (m_Watch != nullptr && m_WatchAt <= due) {
        return;
    }
    if (m_Watch != nullptr) {
        g_source_destroy(m_Watch);
        g_source_unref(m_Watch);
        m_Watch = nullptr;
    }
    if (due == Clock::time_point::max()) {
        return;
    }
    const auto in = std::chrono::duration_cast<std::chrono::milliseconds>(due - Clock::now()).count();
    m_WatchAt = due;
    m_Watch = g_timeout_source_new(static_cast<guint>(std::max<int64_t>(0, in) + 1));
    g_source_set_callback(m_Watch, &Link::OnWatch, this, nullptr);
    g_source_attach(m_Watch, g_main_context_get_thread_default());
}

gboolean Link::OnWatch(gpointer data) {
    auto* self = static_cast<Link*>(data);
    const std::shared_ptr<Link> keep = self->shared_from_this(); // a client may let go of it meanwhile
    g_source_unref(self->m_Watch);
    self->m_Watch = nullptr;
    self->Watch();
    self->ArmWatch();
    return G_SOURCE_REMOVE;
}

void Link::Watch() {
    const Clock::time_point now = Clock::now();
    if (m_OpenDone && m_OpenCancel != nullptr &&
        now >= m_OpenDeadline - std::chrono::milliseconds(kOpenMarginMs)) {
        g_cancellable_cancel(m_OpenCancel); // MBIM OPEN, or the device's creation, is given up
    }
    // Given up: cancelled in libmbim (whose answer, should it come, finds no transaction), then failed.
    std::vector<PendingEntry> expired;
    for (auto it = m_Pending.begin(); it != m_Pending.end();) {
        if (it->deadline <= now) {
            expired.push_back(*it);
            it = m_Pending.erase(it);
        } else {
            ++it;
        }
    }
    if (!expired.empty()) {
        CountPending();
    }
    // A command given up with nothing heard since it went out is reason to ask, as is one waiting.
    bool silent = false;
    for (PendingEntry& entry : expired) {
        silent = silent || (!entry.answered && entry.tag.purpose != kProbe && entry.client != this &&
                            m_LastHeard < entry.sent);
        if (!entry.answered) {
            g_cancellable_cancel(entry.cancel);
        }
        ReleasePending(entry);
        Deliver(entry, kTimedOut, nullptr, 0);
    }
    if (m_Removed.load() || m_Resetting || m_OpenDone) {
        return;
    }
    if (m_Probe != 0) {
        if (m_LastHeard < m_ProbeSent && now >= m_ProbeSent + std::chrono::milliseconds(kProbeWaitMs)) {
            Reset(ResetReason::Silent, "the modem stopped answering (nothing at all for " +
                                           Seconds(kProbeAfterMs + kProbeWaitMs) +
                                           ", not even a RADIO_STATE query)");
        }
        return;
    }
    silent = silent || std::any_of(m_Pending.begin(), m_Pending.end(), [&](const PendingEntry& entry) {
                 return !entry.answered && entry.sent + std::chrono::milliseconds(kProbeAfterMs) <= now &&
                        m_LastHeard < entry.sent;
             });
    if (silent) {
        m_ProbeSent = now;
        uint32_t probe = 0;
        if (SUCCEEDED(Command(BasicConnect(),
                              CommandTag{0, MBIM_CID_BASIC_CONNECT_RADIO_STATE, false, kProbe}, nullptr, 0,
                              kProbeWaitMs + kProbeAfterMs, this, &probe))) {
            m_Probe = probe;
        }
    }
}

void Link::Close(std::function<void()> closed) {
    if (m_Removed.load() || m_Device == nullptr || mbim_device_is_open(m_Device) == FALSE) {
        closed();
        return;
    }
    m_Closed = std::move(closed);
    m_CloseCancel = g_cancellable_new();
    m_Closing = shared_from_this();
    // libmbim's own time-out is never reached: the close is cancelled first.
    mbim_device_close(m_Device, kCloseWaitMs / 1000 + kLibmbimBackstopSeconds, m_CloseCancel, &Link::OnClosed,
                      this);
    GSource* timer = g_timeout_source_new(kCloseWaitMs);
    g_source_set_callback(
        timer,
        [](gpointer cancel) -> gboolean {
            g_cancellable_cancel(static_cast<GCancellable*>(cancel));
            return G_SOURCE_REMOVE;
        },
        g_object_ref(m_CloseCancel), g_object_unref);
    g_source_attach(timer, g_main_context_get_thread_default());
    m_CloseTimer = timer;
}

void Link::OnClosed(GObject* source, GAsyncResult* result, gpointer data) {
    auto* self = static_cast<Link*>(data);
    GError* error = nullptr;
    mbim_device_close_finish(MBIM_DEVICE(source), result, &error);
    g_clear_error(&error);
    if (self->m_CloseTimer != nullptr) {
        g_source_destroy(self->m_CloseTimer);
        g_source_unref(self->m_CloseTimer);
        self->m_CloseTimer = nullptr;
    }
    const std::function<void()> closed = std::move(self->m_Closed);
    self->m_Closed = nullptr;
    const std::shared_ptr<Link> keep = std::move(self->m_Closing);
    if (closed) {
        closed();
    }
}

void Link::Remove() {
    if (m_Removed.load()) {
        return;
    }
    // What the device said before it went reaches the sinks before its removal does.
    HandOverKept();
    if (m_Removed.exchange(true)) {
        return;
    }
    if (m_Device != nullptr) {
        g_object_set_qdata(G_OBJECT(m_Device), LinkQuark(), nullptr);
        g_signal_handler_disconnect(m_Device, m_IndicationHandler);
        g_signal_handler_disconnect(m_Device, m_RemovedHandler);
        g_signal_handler_disconnect(m_Device, m_ErrorHandler);
    }
    if (m_Watch != nullptr) {
        g_source_destroy(m_Watch);
        g_source_unref(m_Watch);
        m_Watch = nullptr;
    }
    // libmbim would keep a command waiting its whole time-out after the device vanished; fail them now.
    std::vector<PendingEntry> pending;
    pending.swap(m_Pending);
    CountPending();
    m_Probe = 0;
    for (PendingEntry& entry : pending) {
        if (!entry.answered) {
            g_cancellable_cancel(entry.cancel);
        }
        ReleasePending(entry);
    }
    if (m_Device != nullptr) {
        GError* error = nullptr;
        mbim_device_close_force(m_Device, &error);
        g_clear_error(&error);
        g_object_unref(m_Device);
        m_Device = nullptr;
    }
    for (const PendingEntry& entry : pending) {
        entry.client->CommandDone(entry.tag, kDeviceGone, nullptr, 0);
    }
}

} // namespace mbimplat
