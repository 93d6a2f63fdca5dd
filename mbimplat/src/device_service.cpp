// Device services of an MBIM device. A query or set is an MBIM command to the service's UUID with the
// command id and the caller's bytes; its COMMAND_DONE completes it. MBIM has no command sessions, so
// a session is the platform's own flag per device and service, opened and closed at once.
#include "objects.h"
#include "platform_state.h"

#include <algorithm>

namespace mbimplat {
namespace {

// The largest information buffer of a SET or QUERY. libmbim splits a message longer than one control
// transfer into fragments, and the device reassembles them; this bounds the whole message at 64 KiB.
constexpr ULONG kMaxCommandSize = 64 * 1024 - 48;

// What a completion of ours answers.
enum Purpose { kVendorCommand = 1, kSupportedCommands };

// The common tail of a getter.
template <typename T> HRESULT Give(T* out, T value) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = value;
    return S_OK;
}

class DeviceService final : public ComBase, public IMbnDeviceService, private CommandClient {
  public:
    DeviceService(std::shared_ptr<Link> link, const MbimUuid& service, std::string id)
        : m_Link(std::move(link)), m_Service(service), m_Id(std::move(id)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        const bool ours = IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnDeviceService);
        return Answer(object, ours ? static_cast<IMbnDeviceService*>(this) : nullptr);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    // Asks the device for its services afresh; the list handed to the sinks is destroyed here after
    // they return.
    HRESULT STDMETHODCALLTYPE QuerySupportedCommands(ULONG* requestID) override {
        const HRESULT hr = Start(requestID);
        if (FAILED(hr)) {
            return hr;
        }
        const CommandTag tag{0, MBIM_CID_BASIC_CONNECT_DEVICE_SERVICES, false, kSupportedCommands};
        return Issue(requestID, *mbim_uuid_from_service(MBIM_SERVICE_BASIC_CONNECT), tag, nullptr, 0);
    }

    HRESULT STDMETHODCALLTYPE OpenCommandSession(ULONG* requestID) override {
        return Session(requestID, true);
    }
    HRESULT STDMETHODCALLTYPE CloseCommandSession(ULONG* requestID) override {
        return Session(requestID, false);
    }

    HRESULT STDMETHODCALLTYPE SetCommand(ULONG commandID, SAFEARRAY* data, ULONG* requestID) override {
        return Command(commandID, data, requestID, true);
    }
    HRESULT STDMETHODCALLTYPE QueryCommand(ULONG commandID, SAFEARRAY* data, ULONG* requestID) override {
        return Command(commandID, data, requestID, false);
    }

    HRESULT STDMETHODCALLTYPE OpenDataSession(ULONG* requestID) override { return Unsupported(requestID); }
    HRESULT STDMETHODCALLTYPE CloseDataSession(ULONG* requestID) override { return Unsupported(requestID); }
    HRESULT STDMETHODCALLTYPE WriteData(SAFEARRAY*, ULONG* requestID) override {
        return Unsupported(requestID);
    }

    HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* interfaceID) override {
        return Text(interfaceID, m_Link->InterfaceId());
    }
    HRESULT STDMETHODCALLTYPE get_DeviceServiceID(BSTR* deviceServiceID) override {
        return Text(deviceServiceID, Widen(m_Id));
    }
    HRESULT STDMETHODCALLTYPE get_IsCommandSessionOpen(BOOL* value) override {
        const HRESULT hr = Give<BOOL>(value, FALSE);
        if (FAILED(hr) || m_Link->Removed()) {
            return FAILED(hr) ? hr : kDeviceGone;
        }
        return Give<BOOL>(value, m_Link->SessionOpen(m_Id) ? TRUE : FALSE);
    }
    HRESULT STDMETHODCALLTYPE get_IsDataSessionOpen(BOOL* value) override { return Give<BOOL>(value, FALSE); }

  private:
    // The first steps of every request: no id until it is accepted, none for a device that is gone.
    HRESULT Start(ULONG* requestID) const {
        const HRESULT hr = Give<ULONG>(requestID, 0);
        if (FAILED(hr)) {
            return hr;
        }
        return m_Link->Removed() ? kDeviceGone : S_OK;
    }

    HRESULT Session(ULONG* requestID, bool open) {
        const HRESULT hr = Start(requestID);
        if (FAILED(hr)) {
            return hr;
        }
        Platform& platform = Platform::Get();
        const ULONG id = platform.NextRequestId();
        *requestID = id;
        m_Link->SetSession(m_Id, open);
        AddRef(); // until the completion has been delivered
        const bool posted = platform.worker.Post([this, id, open] {
            Platform::Get().serviceSinks.Deliver<IMbnDeviceServicesEvents>(
                [&](IMbnDeviceServicesEvents* sink) {
                    if (open) {
                        sink->OnOpenCommandSessionComplete(this, S_OK, id);
                    } else {
                        sink->OnCloseCommandSessionComplete(this, S_OK, id);
                    }
                });
            Release();
        });
        if (!posted) {
            Release();
            return E_FAIL;
        }
        return S_OK;
    }

    HRESULT Command(ULONG commandID, SAFEARRAY* data, ULONG* requestID, bool set) {
        HRESULT hr = Start(requestID);
        if (FAILED(hr)) {
            return hr;
        }
        if (!m_Link->SessionOpen(m_Id)) {
            return kNoSession;
        }
        // A service the device did not list is not there: refused now, rather than sent to a modem
        // that may leave it unanswered.
        if (!Listed()) {
            return kNotSupported;
        }
        // Read in place: the bytes go straight into the MBIM message, during this call.
        ByteArrayView payload;
        hr = payload.Open(data);
        if (FAILED(hr)) {
            return hr;
        }
        if (payload.size() > kMaxCommandSize) {
            return E_INVALIDARG;
        }
        return Issue(requestID, m_Service, CommandTag{0, commandID, set, kVendorCommand}, payload.data(),
                     payload.size());
    }

    // True unless the device's DEVICE_SERVICES answer is known and does not name this service.
    bool Listed() const {
        std::vector<ServiceEntry> services;
        if (!m_Link->Services(&services)) {
            return true;
        }
        return std::any_of(services.begin(), services.end(), [&](const ServiceEntry& entry) {
            return mbim_uuid_cmp(&entry.uuid, &m_Service) != FALSE;
        });
    }

    HRESULT Issue(ULONG* requestID, const MbimUuid& service, const CommandTag& tag, const uint8_t* data,
                  size_t size) {
        return Platform::Get().Request(requestID, static_cast<IMbnDeviceService*>(this), this, m_Link,
                                       service, tag, data, size);
    }

    void CommandDone(const CommandTag& tag, HRESULT status, const uint8_t* data, size_t size) override {
        if (tag.purpose == kSupportedCommands) {
            CompleteSupported(tag.requestId, status, data, size);
        } else {
            Complete(tag, status, data, size);
        }
        Release();
    }

    void Complete(const CommandTag& tag, HRESULT status, const uint8_t* data, size_t size) {
        SAFEARRAY* array = nullptr;
        if (SUCCEEDED(status)) {
            array = NewByteArray(data, size);
            if (array == nullptr) {
                status = E_OUTOFMEMORY;
            }
        }
        Platform::Get().serviceSinks.Deliver<IMbnDeviceServicesEvents>([&](IMbnDeviceServicesEvents* sink) {
            if (tag.set) {
                sink->OnSetCommandComplete(this, tag.cid, array, status, tag.requestId);
            } else {
                sink->OnQueryCommandComplete(this, tag.cid, array, status, tag.requestId);
            }
        });
        // The data stays the platform's and goes once every sink has seen it.
        if (array != nullptr) {
            SafeArrayDestroy(array);
        }
        Platform::Get().completions.fetch_add(1);
    }

    void CompleteSupported(ULONG id, HRESULT status, const uint8_t* data, size_t size) {
        std::vector<ServiceEntry> services;
        const ServiceEntry* ours = nullptr;
        if (SUCCEEDED(status)) {
            if (!ParseDeviceServices(data, size, &services)) {
                status = kMalformedReply;
            }
            for (const ServiceEntry& entry : services) {
                if (mbim_uuid_cmp(&entry.uuid, &m_Service) != FALSE) {
                    ours = &entry;
                }
            }
            if (SUCCEEDED(status) && ours == nullptr) {
                status = kNotSupported; // the device does not list this service
            }
        }
        SAFEARRAY* list = nullptr;
        if (SUCCEEDED(status)) {
            list = SafeArrayCreateVector(VT_UI4, 0, static_cast<ULONG>(ours->cids.size()));
            if (list == nullptr) {
                status = E_OUTOFMEMORY;
            } else {
                for (LONG index = 0; index < static_cast<LONG>(ours->cids.size()); ++index) {
                    ULONG cid = ours->cids[static_cast<size_t>(index)];
                    SafeArrayPutElement(list, &index, &cid);
                }
            }
        }
        Platform::Get().serviceSinks.Deliver<IMbnDeviceServicesEvents>([&](IMbnDeviceServicesEvents* sink) {
            sink->OnQuerySupportedCommandsComplete(this, list, status, id);
        });
        if (list != nullptr) {
            SafeArrayDestroy(list);
        }
        Platform::Get().completions.fetch_add(1);
    }

    static HRESULT Text(BSTR* out, const std::wstring& text) {
        if (out == nullptr) {
            return E_POINTER;
        }
        *out = SysAllocString(text.c_str());
        return *out == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    static HRESULT Unsupported(ULONG* requestID) {
        if (requestID != nullptr) {
            *requestID = 0;
        }
        return E_NOTIMPL;
    }

    const std::shared_ptr<Link> m_Link;
    const MbimUuid m_Service;
    const std::string m_Id;
};

class DeviceServicesContext final : public ComBase, public IMbnDeviceServicesContext {
  public:
    explicit DeviceServicesContext(std::shared_ptr<Link> link) : m_Link(std::move(link)) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        const bool ours = IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnDeviceServicesContext);
        return Answer(object, ours ? static_cast<IMbnDeviceServicesContext*>(this) : nullptr);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    // The services the device listed when it was opened, as braced upper-case ids in a BSTR vector;
    // the caller frees the strings, then the array.
    HRESULT STDMETHODCALLTYPE EnumerateDeviceServices(SAFEARRAY** deviceServices) override {
        if (deviceServices == nullptr) {
            return E_POINTER;
        }
        *deviceServices = nullptr;
        if (m_Link->Removed()) {
            return kDeviceGone;
        }
        std::vector<ServiceEntry> services;
        if (!m_Link->Services(&services)) {
            return kNotSupported; // it gave no DEVICE_SERVICES answer
        }
        SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, static_cast<ULONG>(services.size()));
        if (array == nullptr) {
            return E_OUTOFMEMORY;
        }
        auto* slots = static_cast<BSTR*>(array->pvData);
        for (size_t i = 0; i < services.size(); ++i) {
            slots[i] = SysAllocString(Widen(ServiceIdText(services[i].uuid)).c_str());
            if (slots[i] == nullptr) {
                for (size_t j = 0; j < i; ++j) {
                    SysFreeString(slots[j]);
                    slots[j] = nullptr;
                }
                SafeArrayDestroy(array);
                return E_OUTOFMEMORY;
            }
        }
        *deviceServices = array;
        return S_OK;
    }
    // Any service UUID is offered: whether the modem knows it shows in the answers to its commands.
    HRESULT STDMETHODCALLTYPE GetDeviceService(BSTR deviceServiceID, IMbnDeviceService** service) override {
        if (service == nullptr) {
            return E_POINTER;
        }
        *service = nullptr;
        if (m_Link->Removed()) {
            return kDeviceGone;
        }
        MbimUuid uuid{};
        std::string id;
        if (!ParseServiceId(deviceServiceID, &uuid, &id)) {
            return E_INVALIDARG;
        }
        *service = NewDeviceService(m_Link, uuid, id);
        return *service == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MaxCommandSize(ULONG* maxCommandSize) override {
        return Give<ULONG>(maxCommandSize, kMaxCommandSize);
    }
    // No data sessions over MBIM control messages.
    HRESULT STDMETHODCALLTYPE get_MaxDataSize(ULONG* maxDataSize) override {
        return Give<ULONG>(maxDataSize, 0);
    }

  private:
    const std::shared_ptr<Link> m_Link;
};

} // namespace

IMbnDeviceServicesContext* NewDeviceServicesContext(const std::shared_ptr<Link>& link) {
    return new (std::nothrow) DeviceServicesContext(link);
}

IMbnDeviceService* NewDeviceService(const std::shared_ptr<Link>& link, const MbimUuid& service,
                                    const std::string& serviceId) {
    return new (std::nothrow) DeviceService(link, service, serviceId);
}

} // namespace mbimplat
