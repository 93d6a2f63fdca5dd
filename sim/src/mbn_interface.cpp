// A modem's IMbnInterface, which also answers for its radio control (IMbnRadio). Each object is a
// snapshot of the radio states of the moment it was made (unless the choices make radio getters
// live); a QI for IMbnRadio on an interface makes a new radio object, read afresh.
#include "com_object.h"
#include "delivery.h"
#include "guid_text.h"
#include "objects.h"
#include "platform_state.h"
#include "violations.h"

#include <new>

namespace mbnsim {
namespace {

// One class plays two roles, chosen by isRadio_ when it is made. The snapshot stays fixed for the
// object's life, while modem_ leads to the current state that SetSoftwareRadioState changes. The
// getters choose between the two on each call.
class MbnInterface : public ComObject, public IMbnInterface, public IMbnRadio {
  public:
    MbnInterface(ModemPtr modem, const RadioSnapshot& snapshot, bool isRadio)
        : modem_(std::move(modem)), snapshot_(snapshot), isRadio_(isRadio) {}

    MBNSIM_REFCOUNTED

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // IUnknown goes through the IMbnInterface base in both roles, so an object made as a radio
        // also has a single identity pointer.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnInterface)) {
            return Hand(static_cast<IMbnInterface*>(this), object);
        }
        if (IsEqualGUID(riid, IID_IMbnRadio)) {
            // A radio object hands out itself and so keeps its snapshot. An interface object makes
            // another radio per query: if it was made with the radio off and the radio has since
            // been turned on, the new object reads on.
            if (isRadio_) {
                return Hand(static_cast<IMbnRadio*>(this), object);
            }
            // NewRadio locks the platform mutex, so this query must not be made with it held. The
            // new object's first reference passes to the caller, hence no AddRef.
            IMbnRadio* radio = NewRadio(modem_);
            if (radio == nullptr) {
                return E_OUTOFMEMORY;
            }
            *object = radio;
            return S_OK;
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
            // The id is asked for on each call and is not part of the snapshot. It is copied out
            // so that the BSTR is allocated after the lock ends.
            id = platform.PresentedIdLocked(*modem_);
        }
        *interfaceID = NewBstr(id);
        return *interfaceID != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    // The calls from here to GetConnection return E_NOTIMPL. Those with an interface or array
    // output also set it to null, so a caller that cleans up without checking the result finds no
    // stray pointer; the untyped outputs, ages and request ids are left unwritten.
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
        return ReadRadio(softwareRadioState, &Modem::software, snapshot_.software);
    }

    HRESULT STDMETHODCALLTYPE get_HardwareRadioState(MBN_RADIO* hardwareRadioState) override {
        return ReadRadio(hardwareRadioState, &Modem::hardware, snapshot_.hardware);
    }

    // Decides the outcome in two stages: under the lock it passes the gate, counts the call and
    // plans the completion; then Finish receives the plan with a request whose body changes the
    // state and notifies the sinks. The modem's state is not touched in this method before that
    // body runs.
    HRESULT STDMETHODCALLTYPE SetSoftwareRadioState(MBN_RADIO radioState, ULONG* requestID) override {
        Platform& platform = Platform::Get();
        // Bad arguments count as refused and do not reach the gate or the radio_sets count. A null
        // requestID wins over a bad state, giving E_POINTER.
        if (requestID == nullptr || (radioState != MBN_RADIO_OFF && radioState != MBN_RADIO_ON)) {
            std::lock_guard<std::mutex> lock(platform.mu);
            platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
            return requestID == nullptr ? E_POINTER : E_INVALIDARG;
        }
        *requestID = 0;
        mbnsim_fault fault{};
        HRESULT accepted = S_OK;
        CompletionPlan plan;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            // The gate also fills in fault, which shapes both the plan and the completion's status
            // below. A call it fails is not counted in radio_sets.
            const HRESULT gate = platform.GateLocked(modem_.get(), MBNSIM_OP_RADIO_SET, &fault);
            if (FAILED(gate)) {
                return gate;
            }
            platform.CountLocked(modem_.get(), &mbnsim_counters::radio_sets);
            bool heldForever = false;
            // Acceptance and plan are settled under one lock, with heldForever passed from the
            // first to the second, so both see the same platform choices.
            accepted = platform.AcceptedResultLocked(*modem_, &heldForever);
            plan = platform.PlanLocked(*modem_, fault, heldForever);
        }
        // Reserved before the request is built, because the completion captures the number and
        // must report the same one to the sinks.
        const ULONG request = platform.ReserveRequestId();
        // This fault does not stop the call here: it passes as the status that the completion
        // reports.
        const HRESULT status = fault.kind == MBNSIM_FAULT_FAIL_STATUS ? fault.result : S_OK;
        // The completion captures this copy and not the object, so the caller may release the
        // radio object before the completion runs.
        ModemPtr modem = modem_;
        return platform.Finish(
            plan, request, requestID, accepted,
            MakeRequest(modem, true,
                        [modem, request, status, radioState](HRESULT failure, const RunContext& context) {
                            Platform& p = Platform::Get();
                            // A failure handed in when the request runs outranks the planned
                            // status: with failure S_OK and status E_FAIL the result is E_FAIL,
                            // and a failure other than S_OK replaces either.
                            const HRESULT final = failure != S_OK ? failure : status;
                            int radioEvent = MBNSIM_RADIO_EVENT_NONE;
                            const bool foreign = context.foreignDue;
                            RadioSnapshot changed{};
                            {
                                // State and snapshot are handled under one lock, so the change
                                // event carries the state this request left even if another set
                                // follows at once. The lock ends before the deliveries, which take
                                // it themselves.
                                std::lock_guard<std::mutex> lock(p.mu);
                                if (SUCCEEDED(final)) {
                                    modem->software = radioState;
                                }
                                // A failed set leaves the state alone, so it raises no change
                                // event whatever the choice says.
                                radioEvent =
                                    SUCCEEDED(final) ? p.choices.radio_event_on_set : MBNSIM_RADIO_EVENT_NONE;
                                changed = SnapshotRadio(*modem);
                            }
                            // An extra completion with a new id and S_OK goes out ahead of the
                            // real one, so a sink has to match ids and not take the first
                            // completion as its own.
                            if (foreign) {
                                DeliverRadioSetComplete(modem, p.NewRequestId(), S_OK);
                            }
                            // The change event goes out on one side of the completion or not at
                            // all; both positions use the same snapshot.
                            if (radioEvent == MBNSIM_RADIO_EVENT_BEFORE) {
                                DeliverRadioChange(modem, changed);
                            }
                            DeliverRadioSetComplete(modem, request, final);
                            if (radioEvent == MBNSIM_RADIO_EVENT_AFTER) {
                                DeliverRadioChange(modem, changed);
                            }
                        }));
    }

  private:
    template <typename Out> static HRESULT NotOffered(Out** out) {
        if (out != nullptr) {
            *out = nullptr;
        }
        return E_NOTIMPL;
    }
    static HRESULT NotOffered() { return E_NOTIMPL; }

    // Shared by both getters, with the field given as a member pointer so that live and snapshot
    // reads follow the same path. On failure the output is not written.
    HRESULT ReadRadio(MBN_RADIO* out, MBN_RADIO Modem::*field, MBN_RADIO snapshot) {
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
        // The check comes after the count, so a pending answer counts as a radio get, while a gate
        // failure does not.
        if (platform.GetterPendingLocked()) {
            return E_PENDING;
        }
        // With the live bit set the modem's current field is read, which is why the lock is held
        // to the end.
        const bool live = (platform.choices.live_getters & MBNSIM_LIVE_RADIO) != 0;
        *out = live ? (*modem_).*field : snapshot;
        return S_OK;
    }

    ModemPtr modem_;
    const RadioSnapshot snapshot_;
    const bool isRadio_; // made as a radio object: QI for IMbnRadio hands itself
};

// A null snapshot means the states are read now, under the mutex, so the caller must not hold it;
// a given snapshot needs no lock. The constructor copies the values, so pointing at the local is
// fine. Returns null when out of memory.
MbnInterface* Make(const ModemPtr& modem, const RadioSnapshot* snapshot, bool isRadio) {
    RadioSnapshot taken{};
    if (snapshot == nullptr) {
        std::lock_guard<std::mutex> lock(Platform::Get().mu);
        taken = SnapshotRadio(*modem);
        snapshot = &taken;
    }
    return new (std::nothrow) MbnInterface(modem, *snapshot, isRadio);
}

} // namespace

// Reads the fields without locking, so the caller must hold the platform mutex to get a consistent
// pair.
RadioSnapshot SnapshotRadio(const Modem& modem) {
    return RadioSnapshot{modem.software, modem.hardware};
}

IMbnInterface* NewInterface(const ModemPtr& modem) {
    MbnInterface* object = Make(modem, nullptr, false);
    return object != nullptr ? static_cast<IMbnInterface*>(object) : nullptr;
}

// With a snapshot the object shows those past states; with null it shows the states of this
// moment. The caller owns the first reference.
IMbnRadio* NewRadio(const ModemPtr& modem, const RadioSnapshot* snapshot) {
    MbnInterface* object = Make(modem, snapshot, true);
    return object != nullptr ? static_cast<IMbnRadio*>(object) : nullptr;
}

// Builds the radio from the given snapshot, so sinks see the states at the change and not those at
// delivery. The counting lock is given back before delivery starts. If memory runs out the event
// is still delivered, with a null radio.
void DeliverRadioChange(const ModemPtr& modem, const RadioSnapshot& snapshot) {
    {
        std::lock_guard<std::mutex> lock(Platform::Get().mu);
        Platform::Get().CountLocked(modem.get(), &mbnsim_counters::radio_changes);
    }
    IMbnRadio* radio = NewRadio(modem, &snapshot);
    DeliverRadio(modem.get(), MBNSIM_SINK_RADIO_STATE_CHANGE,
                 [&](IMbnRadioEvents* sink) { return sink->OnRadioStateChange(radio); });
    // Drops the reference held for the delivery; a sink that keeps the radio needs one of its own.
    if (radio != nullptr) {
        radio->Release();
    }
}

// Passes no snapshot, so the radio is read at delivery: if a set to on is followed by a set to off
// before this runs, the object reads off while status still belongs to the first request. Must be
// called without the platform mutex, which NewRadio takes.
void DeliverRadioSetComplete(const ModemPtr& modem, ULONG request, HRESULT status) {
    IMbnRadio* radio = NewRadio(modem);
    DeliverRadio(modem.get(), MBNSIM_SINK_SET_SOFTWARE_RADIO_STATE_COMPLETE, [&](IMbnRadioEvents* sink) {
        return sink->OnSetSoftwareRadioStateComplete(radio, request, status);
    });
    if (radio != nullptr) {
        radio->Release();
    }
}

} // namespace mbnsim
