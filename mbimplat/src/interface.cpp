// An MBIM device as an interface, with its radio: a snapshot of the moment it was made. Switching the
// software radio is a basic-connect RADIO_STATE set; the confirmation carries a fresh snapshot.
#include "objects.h"
#include "platform_state.h"

namespace mbimplat {
namespace {

// MBIM integers are little-endian. Putting them together byte by byte works at any alignment and
// on any host: 01 02 00 00 gives 1 + 2 * 256 = 513. The caller makes sure that four bytes are
// there.
uint32_t U32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Both COM interfaces share one reference count. The radio state is copied at construction and
// stays as it was, so a newer state needs a new object; the link is live, so a removed device
// shows at once even through an old snapshot.
class Interface final : public ComBase, public IMbnInterface, public IMbnRadio, private CommandClient {
  public:
    // m_Radio reads through m_Link, not through the parameter, which has been moved from by then.
    // Members are initialised in declaration order, so m_Link must stay declared before m_Radio.
    explicit Interface(std::shared_ptr<Link> link) : m_Link(std::move(link)), m_Radio(m_Link->Radio()) {}

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        void* found = nullptr;
        // IUnknown gives the same pointer whichever interface is asked, as COM compares it to tell
        // objects apart. The casts are needed because the two bases lie at different addresses and
        // void* forgets which one was meant.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnInterface)) {
            found = static_cast<IMbnInterface*>(this);
        } else if (IsEqualGUID(riid, IID_IMbnRadio)) {
            found = static_cast<IMbnRadio*>(this);
        }
        return Answer(object, found);
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return AddRefImpl(); }
    ULONG STDMETHODCALLTYPE Release() override { return ReleaseImpl(); }

    HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* interfaceID) override {
        if (interfaceID == nullptr) {
            return E_POINTER;
        }
        *interfaceID = SysAllocString(m_Link->InterfaceId().c_str());
        return *interfaceID == nullptr ? E_OUTOFMEMORY : S_OK;
    }
    // What MBIM offers beyond the radio is not brought over (yet).
    HRESULT STDMETHODCALLTYPE GetInterfaceCapability(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetSubscriberInformation(IUnknown** info) override { return Unsupported(info); }
    HRESULT STDMETHODCALLTYPE GetReadyState(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE InEmergencyMode(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetHomeProvider(void*) override { return E_NOTIMPL; }
    HRESULT STDMETHODCALLTYPE GetPreferredProviders(SAFEARRAY** providers) override {
        return Unsupported(providers);
    }
    HRESULT STDMETHODCALLTYPE SetPreferredProviders(SAFEARRAY*, ULONG* requestID) override {
        return Unsupported(requestID);
    }
    HRESULT STDMETHODCALLTYPE GetVisibleProviders(ULONG*, SAFEARRAY** providers) override {
        return Unsupported(providers);
    }
    HRESULT STDMETHODCALLTYPE ScanNetwork(ULONG* requestID) override { return Unsupported(requestID); }
    HRESULT STDMETHODCALLTYPE GetConnection(IUnknown** connection) override {
        return Unsupported(connection);
    }

    HRESULT STDMETHODCALLTYPE get_SoftwareRadioState(MBN_RADIO* state) override {
        return Read(state, m_Radio.softwareOn);
    }
    HRESULT STDMETHODCALLTYPE get_HardwareRadioState(MBN_RADIO* state) override {
        return Read(state, m_Radio.hardwareOn);
    }

    // Only starts the switch: the outcome comes through OnSetSoftwareRadioStateComplete under the
    // id given here. The id is cleared first, so the refusals below leave 0.
    HRESULT STDMETHODCALLTYPE SetSoftwareRadioState(MBN_RADIO radioState, ULONG* requestID) override {
        if (requestID == nullptr) {
            return E_POINTER;
        }
        *requestID = 0;
        if (radioState != MBN_RADIO_OFF && radioState != MBN_RADIO_ON) {
            return E_INVALIDARG;
        }
        if (m_Link->Removed()) {
            return kDeviceGone;
        }
        // A little-endian 32-bit value; after the check above it is 0 or 1 and fits the first
        // byte.
        const uint8_t payload[4] = {static_cast<uint8_t>(radioState), 0, 0, 0};
        return Platform::Get().Request(requestID, static_cast<IMbnInterface*>(this), this, m_Link,
                                       *mbim_uuid_from_service(MBIM_SERVICE_BASIC_CONNECT),
                                       CommandTag{0, MBIM_CID_BASIC_CONNECT_RADIO_STATE, true, 0}, payload,
                                       sizeof payload);
    }

  private:
    // The set's answer carries the new state: it goes to the cache before the confirmation's snapshot.
    void CommandDone(const CommandTag& tag, HRESULT status, const uint8_t* data, size_t size) override {
        // The hardware state is at byte 0 and the software state at byte 4. A shorter answer
        // becomes a failure here, before U32 could read past its end.
        if (SUCCEEDED(status) && size < 8) {
            status = kMalformedReply;
        }
        if (SUCCEEDED(status)) {
            m_Link->SetRadio({U32(data) != 0, U32(data + 4) != 0});
        }
        Confirm(m_Link, tag.requestId, status);
        // Gives back the reference held for the pending request. It comes last because it may
        // delete this object.
        Release();
    }

    // A failed set is confirmed as well, with the state the cache holds. The sinks get a new
    // object, since the one that was asked keeps its old state.
    static void Confirm(const std::shared_ptr<Link>& link, ULONG id, HRESULT status) {
        auto* snapshot = new (std::nothrow) Interface(link);
        if (snapshot == nullptr) {
            return;
        }
        IMbnRadio* radio = snapshot;
        Platform::Get().radioSinks.Deliver<IMbnRadioEvents>(
            [&](IMbnRadioEvents* sink) { sink->OnSetSoftwareRadioStateComplete(radio, id, status); });
        // A sink that keeps the snapshot beyond its callback needs a reference of its own.
        radio->Release();
        Platform::Get().completions.fetch_add(1);
    }

    HRESULT Read(MBN_RADIO* out, bool on) const {
        if (out == nullptr) {
            return E_POINTER;
        }
        if (m_Link->Removed()) {
            return kDeviceGone;
        }
        *out = on ? MBN_RADIO_ON : MBN_RADIO_OFF;
        return S_OK;
    }
    // Clears the result, to null for a pointer or 0 for a request id, before refusing.
    template <typename T> static HRESULT Unsupported(T* out) {
        if (out != nullptr) {
            *out = T{};
        }
        return E_NOTIMPL;
    }

    const std::shared_ptr<Link> m_Link;
    const RadioState m_Radio;
};

} // namespace

IMbnInterface* NewInterface(const std::shared_ptr<Link>& link) {
    return new (std::nothrow) Interface(link);
}

} // namespace mbimplat
