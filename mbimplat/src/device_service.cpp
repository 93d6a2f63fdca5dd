// Device services of an MBIM device. A query or set is an MBIM command to the service's UUID with the
// command id and the caller's bytes; its COMMAND_DONE completes it. MBIM has no command sessions, so
// a session is the platform's own flag per device and service, opened and closed at once.
#include "objects.h"
#include "platform_state.h"

namespace mbimplat {
namespace {

// What a COMMAND may carry after its 48-byte header in libmbim's control transfer of 4096 bytes.
constexpr ULONG kMaxCommandSize = 4096 - 48;

class DeviceService final : public ComBase, public IMbnDeviceService {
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
        if (requestID == nullptr) {
            return E_POINTER;
        }
        *requestID = 0;
        if (m_Link->Removed()) {
            return kDeviceGone;
        }
        Platform& platform = Platform::Get();
        const ULONG id = platform.NextRequestId();
        *requestID = id;
        AddRef();
        std::shared_ptr<Link> link = m_Link;
        const bool posted = platform.worker.Post([this, link, id] {
            const MbimUuid basic = *mbim_uuid_from_service(MBIM_SERVICE_BASIC_CONNECT);
            link->Command(basic, MBIM_CID_BASIC_CONNECT_DEVICE_SERVICES, false, {}, id,
                          [this, id](HRESULT status, const Bytes& reply) {
                              CompleteSupported(id, status, reply);
                              Release();
                          });
        });
        if (!posted) {
            Release();
            return E_FAIL;
        }
        return S_OK;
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
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = FALSE;
        if (m_Link->Removed()) {
            return kDeviceGone;
        }
        *value = m_Link->SessionOpen(m_Id) ? TRUE : FALSE;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_IsDataSessionOpen(BOOL* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        *value = FALSE;
        return S_OK;
    }

  private:
    HRESULT Session(ULONG* requestID, bool open) {
        if (requestID == nullptr) {
            return E_POINTER;
        }
        *requestID = 0;
        if (m_Link->Removed()) {
            return kDeviceGone;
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
        if (requestID == nullptr) {
            return E_POINTER;
        }
        *requestID = 0;
        if (m_Link->Removed()) {
            return kDeviceGone;
        }
        if (!m_Link->SessionOpen(m_Id)) {
            return kNoSession;
        }
        // The bytes are copied now: the caller may destroy its array as soon as we return.
        Bytes payload;
        const HRESULT hr = ReadByteArray(data, &payload);
        if (FAILED(hr)) {
            return hr;
        }
        if (payload.size() > kMaxCommandSize) {
            return E_INVALIDARG;
        }
        Platform& platform = Platform::Get();
        const ULONG id = platform.NextRequestId();
        *requestID = id;
        AddRef();
        std::shared_ptr<Link> link = m_Link;
        const MbimUuid service = m_Service;
        const bool posted = platform.worker.Post([this, link, service, commandID, payload, set, id] {
            link->Command(service, commandID, set, payload, id,
                          [this, commandID, set, id](HRESULT status, const Bytes& reply) {
                              Complete(commandID, set, id, status, reply);
                              Release();
                          });
        });
        if (!posted) {
            Release();
            return E_FAIL;
        }
        return S_OK;
    }

    void Complete(ULONG commandID, bool set, ULONG id, HRESULT status, const Bytes& reply) {
        SAFEARRAY* array = nullptr;
        if (SUCCEEDED(status)) {
            array = NewByteArray(reply);
            if (array == nullptr) {
                status = E_OUTOFMEMORY;
            }
        }
        Platform::Get().serviceSinks.Deliver<IMbnDeviceServicesEvents>([&](IMbnDeviceServicesEvents* sink) {
            if (set) {
                sink->OnSetCommandComplete(this, commandID, array, status, id);
            } else {
                sink->OnQueryCommandComplete(this, commandID, array, status, id);
            }
        });
        // The data stays the platform's and goes once every sink has seen it.
        if (array != nullptr) {
            SafeArrayDestroy(array);
        }
        Platform::Get().completions.fetch_add(1);
    }

    void CompleteSupported(ULONG id, HRESULT status, const Bytes& reply) {
        std::vector<ServiceEntry> services;
        const ServiceEntry* ours = nullptr;
        if (SUCCEEDED(status)) {
            if (!ParseDeviceServices(reply, &services)) {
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
        if (maxCommandSize == nullptr) {
            return E_POINTER;
        }
        *maxCommandSize = kMaxCommandSize;
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE get_MaxDataSize(ULONG* maxDataSize) override {
        if (maxDataSize == nullptr) {
            return E_POINTER;
        }
        *maxDataSize = 0; // no data sessions over MBIM control messages
        return S_OK;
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
