// A modem's IMbnInterface, which also answers for its radio control (IMbnRadio).
#include "com_object.h"
#include "delivery.h"
#include "guid_text.h"
#include "objects.h"
#include "platform_state.h"

#include <new>

namespace mbnsim {
namespace {

class MbnInterface : public ComObject, public IMbnInterface, public IMbnRadio {
  public:
    explicit MbnInterface(ModemPtr modem) : modem_(std::move(modem)) {}

    MBNSIM_REFCOUNTED

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnInterface)) {
            return Hand(static_cast<IMbnInterface*>(this), object);
        }
        if (IsEqualGUID(riid, IID_IMbnRadio)) {
            return Hand(static_cast<IMbnRadio*>(this), object);
        }
        return E_NOINTERFACE;
    }

    // ---- IMbnInterface ----

    HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* interfaceID) override {
        if (interfaceID == nullptr) {
            return E_POINTER;
        }
        *interfaceID = nullptr;
        Platform& platform = Platform::Get();
        std::wstring id;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            mbnsim_fault fault{};
            // A platform-wide enumeration fault fails GetInterfaces itself, not each id.
            const HRESULT gate =
                platform.GateLocked(modem_.get(), MBNSIM_OP_ENUM_INTERFACES, &fault, /*modemOnly=*/true);
            if (FAILED(gate)) {
                return gate;
            }
            id = modem_->id;
        }
        *interfaceID = NewBstr(id);
        return *interfaceID != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE GetInterfaceCapability(void* interfaceCaps) override { return NotOffered(); }
    HRESULT STDMETHODCALLTYPE GetSubscriberInformation(IUnknown** subscriberInformation) override {
        return NotOffered(subscriberInformation);
    }
    HRESULT STDMETHODCALLTYPE GetReadyState(void* readyState) override { return NotOffered(); }
    HRESULT STDMETHODCALLTYPE InEmergencyMode(void* emergencyMode) override { return NotOffered(); }
    HRESULT STDMETHODCALLTYPE GetHomeProvider(void* homeProvider) override { return NotOffered(); }
    HRESULT STDMETHODCALLTYPE GetPreferredProviders(SAFEARRAY** preferredProviders) override {
        return NotOffered(preferredProviders);
    }
    HRESULT STDMETHODCALLTYPE SetPreferredProviders(SAFEARRAY* preferredProviders,
                                                    ULONG* requestID) override {
        return NotOffered();
    }
    HRESULT STDMETHODCALLTYPE GetVisibleProviders(ULONG* age, SAFEARRAY** visibleProviders) override {
        return NotOffered(visibleProviders);
    }
    HRESULT STDMETHODCALLTYPE ScanNetwork(ULONG* requestID) override { return NotOffered(); }
    HRESULT STDMETHODCALLTYPE GetConnection(IUnknown** mbnConnection) override {
        return NotOffered(mbnConnection);
    }

    // ---- IMbnRadio ----

    HRESULT STDMETHODCALLTYPE get_SoftwareRadioState(MBN_RADIO* softwareRadioState) override {
        return ReadRadio(softwareRadioState, &Modem::software);
    }

    HRESULT STDMETHODCALLTYPE get_HardwareRadioState(MBN_RADIO* hardwareRadioState) override {
        return ReadRadio(hardwareRadioState, &Modem::hardware);
    }

    HRESULT STDMETHODCALLTYPE SetSoftwareRadioState(MBN_RADIO radioState, ULONG* requestID) override {
        Platform& platform = Platform::Get();
        if (requestID == nullptr || (radioState != MBN_RADIO_OFF && radioState != MBN_RADIO_ON)) {
            std::lock_guard<std::mutex> lock(platform.mu);
            platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
            return requestID == nullptr ? E_POINTER : E_INVALIDARG;
        }
        *requestID = 0;
        mbnsim_fault fault{};
        HRESULT accepted = S_OK;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            const HRESULT gate = platform.GateLocked(modem_.get(), MBNSIM_OP_RADIO_SET, &fault);
            if (FAILED(gate)) {
                return gate;
            }
            platform.CountLocked(modem_.get(), &mbnsim_counters::radio_sets);
            accepted = modem_->acceptedResult;
        }
        const ULONG request = platform.NewRequestId();
        // Known to the caller before the completion can possibly run.
        *requestID = request;
        const HRESULT status = fault.kind == MBNSIM_FAULT_FAIL_STATUS ? fault.result : S_OK;
        ModemPtr modem = modem_;
        platform.ScheduleCompletion(modem, fault, [modem, request, status, radioState] {
            if (SUCCEEDED(status)) {
                std::lock_guard<std::mutex> lock(Platform::Get().mu);
                modem->software = radioState;
            }
            IMbnRadio* radio = NewRadio(modem);
            DeliverRadio(modem.get(), [&](IMbnRadioEvents* sink) {
                sink->OnSetSoftwareRadioStateComplete(radio, request, status);
            });
            if (radio != nullptr) {
                radio->Release();
            }
        });
        return accepted;
    }

  private:
    template <typename Out> static HRESULT NotOffered(Out** out) {
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }
    static HRESULT NotOffered() { return E_NOTIMPL; }

    HRESULT ReadRadio(MBN_RADIO* out, MBN_RADIO Modem::*field) {
        if (out == nullptr) {
            return E_POINTER;
        }
        Platform& platform = Platform::Get();
        std::lock_guard<std::mutex> lock(platform.mu);
        mbnsim_fault fault{};
        const HRESULT gate = platform.GateLocked(modem_.get(), MBNSIM_OP_RADIO_GET, &fault);
        if (FAILED(gate)) {
            return gate;
        }
        platform.CountLocked(modem_.get(), &mbnsim_counters::radio_gets);
        *out = (*modem_).*field;
        return S_OK;
    }

    ModemPtr modem_;
};

} // namespace

IMbnInterface* NewInterface(const ModemPtr& modem) {
    auto* object = new (std::nothrow) MbnInterface(modem);
    return object != nullptr ? static_cast<IMbnInterface*>(object) : nullptr;
}

IMbnRadio* NewRadio(const ModemPtr& modem) {
    auto* object = new (std::nothrow) MbnInterface(modem);
    return object != nullptr ? static_cast<IMbnRadio*>(object) : nullptr;
}

} // namespace mbnsim
