#include "sim_fixture.h"

namespace simtest {

std::vector<uint8_t> Le32(uint32_t value) {
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8), static_cast<uint8_t>(value >> 16),
            static_cast<uint8_t>(value >> 24)};
}

// Two entries of seven little-endian words, 56 bytes in all. The casts keep the bit pattern of
// negative thresholds: -40 goes out as D8 FF FF FF.
std::vector<uint8_t> ThresholdPayload(int32_t aux0, int32_t aux1, uint32_t hysteresis) {
    std::vector<uint8_t> payload;
    const uint32_t entries[2][7] = {
        {1, 0, 1, static_cast<uint32_t>(aux0), hysteresis, 1000, 1},
        {1, 0, 2, static_cast<uint32_t>(aux1), hysteresis, 1000, 0},
    };
    for (const auto& entry : entries) {
        for (uint32_t word : entry) {
            const std::vector<uint8_t> bytes = Le32(word);
            payload.insert(payload.end(), bytes.begin(), bytes.end());
        }
    }
    return payload;
}

void SimTest::SetUp() {
    const HRESULT init = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
    ASSERT_TRUE(SUCCEEDED(init)) << std::hex << init;
    // Set for S_FALSE too: COM already initialised on this thread still needs its own
    // CoUninitialize.
    comInitialised_ = true;
    ASSERT_EQ(mbnsim_install(), S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                               interfaceManager_.put_void()),
              S_OK);
    ASSERT_EQ(CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IMbnDeviceServicesManager, servicesManager_.put_void()),
              S_OK);
    ComRef<IConnectionPointContainer> container;
    ASSERT_EQ(interfaceManager_->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_IMbnRadioEvents, radioPoint_.put()), S_OK);
    ASSERT_EQ(servicesManager_->QueryInterface(IID_IConnectionPointContainer, container.put_void()), S_OK);
    ASSERT_EQ(container->FindConnectionPoint(IID_IMbnDeviceServicesEvents, servicesPoint_.put()), S_OK);
    ASSERT_EQ(radioPoint_->Advise(sink_.Unknown(), &radioCookie_), S_OK);
    ASSERT_EQ(servicesPoint_->Advise(sink_.Unknown(), &servicesCookie_), S_OK);
}

void SimTest::TearDown() {
    if (radioPoint_ && radioCookie_ != 0) {
        EXPECT_EQ(radioPoint_->Unadvise(radioCookie_), S_OK);
    }
    if (servicesPoint_ && servicesCookie_ != 0) {
        EXPECT_EQ(servicesPoint_->Unadvise(servicesCookie_), S_OK);
    }
    radioPoint_.reset();
    servicesPoint_.reset();
    interfaceManager_.reset();
    servicesManager_.reset();
    EXPECT_EQ(mbnsim_wait_idle(10000), 1);
    mbnsim_reset();
    mbnsim_live live{};
    mbnsim_get_live(&live);
    // Every reference the simulator handed out or took has come back.
    EXPECT_EQ(live.objects, 0);
    EXPECT_EQ(live.sink_refs, 0);
    EXPECT_EQ(live.outstanding, 0);
    EXPECT_EQ(live.held, 0);
    EXPECT_EQ(live.modems, 0) << "a removed modem stays in memory";
    EXPECT_EQ(live.jobs, 0) << "a platform thread's work item was not freed";
    EXPECT_EQ(sink_.ForeignRefs(), 0);
    EXPECT_EQ(mbnsim_uninstall(), S_OK);
    if (comInitialised_) {
        CoUninitialize();
    }
}

int SimTest::AddModem(const mbnsim_modem_config* config) {
    // Counted before the add: the arrival may be recorded before mbnsim_modem_add returns, and a
    // later count would then wait for one too many. With one arrival seen, the second modem waits
    // for two.
    const size_t seen = sink_.Of(Call::InterfaceStateChange).size();
    const int modem = mbnsim_modem_add(config);
    EXPECT_GT(modem, 0);
    // Pool callbacks may overlap: with the arrival in, a test's next callback (a blocked completion, a
    // removal) cannot overtake it.
    if (modem > 0) {
        EXPECT_TRUE(sink_.WaitFor(Call::InterfaceStateChange, seen + 1));
    }
    return modem;
}

std::wstring SimTest::IdOf(int modem) {
    // Zero-filled, so the result is an empty string if the call writes nothing.
    wchar_t id[64] = {};
    EXPECT_EQ(mbnsim_modem_interface_id(modem, id, 64), S_OK);
    return id;
}

// Goes from the modem's interface id to its context and from there to the vendor service. The
// BSTRs stay the caller's to free, whether or not the lookups succeed.
ComRef<IMbnDeviceService> SimTest::Service(int modem) {
    const std::wstring id = IdOf(modem);
    BSTR text = SysAllocString(id.c_str());
    ComRef<IMbnDeviceServicesContext> context;
    EXPECT_EQ(servicesManager_->GetDeviceServicesContext(text, context.put()), S_OK);
    SysFreeString(text);
    ComRef<IMbnDeviceService> service;
    if (context) {
        BSTR serviceId = SysAllocString(MBNSIM_VENDOR_SERVICE_ID);
        EXPECT_EQ(context->GetDeviceService(serviceId, service.put()), S_OK);
        SysFreeString(serviceId);
    }
    return service;
}

ComRef<IMbnRadio> SimTest::Radio(int modem) {
    ComRef<IMbnInterface> mbnInterface;
    EXPECT_EQ(interfaceManager_->GetInterface(IdOf(modem).c_str(), mbnInterface.put()), S_OK);
    ComRef<IMbnRadio> radio;
    if (mbnInterface) {
        EXPECT_EQ(mbnInterface->QueryInterface(IID_IMbnRadio, radio.put_void()), S_OK);
    }
    return radio;
}

// Looks before waiting, so a completion that arrived during the issuing call is found at once;
// otherwise looks again once the simulator is idle. With no match, the returned record carries
// just the call kind.
Record SimTest::WaitRequest(Call call, ULONG requestId) {
    for (int attempt = 0; attempt < 2; ++attempt) {
        for (const Record& r : sink_.Of(call)) {
            if (r.requestId == requestId) {
                return r;
            }
        }
        EXPECT_EQ(mbnsim_wait_idle(10000), 1);
    }
    ADD_FAILURE() << "no completion for request " << requestId;
    return Record{call};
}

void SimTest::OpenSession(IMbnDeviceService* service) {
    ULONG request = 0;
    // A failure here leaves only this helper; the calling test continues. E_PENDING is a failure
    // code to SUCCEEDED, so it is rejected here though Query and Set take it as accepted.
    ASSERT_TRUE(SUCCEEDED(service->OpenCommandSession(&request)));
    EXPECT_EQ(WaitRequest(Call::OpenCommandSessionComplete, request).status, S_OK);
}

Record SimTest::Query(IMbnDeviceService* service, ULONG commandId, const std::vector<uint8_t>& payload) {
    // Owned by this scope, so the array outlives the wait for the completion.
    UniqueSafeArray data = MakeArray(payload);
    ULONG request = 0;
    const HRESULT hr = service->QueryCommand(commandId, data.get(), &request);
    EXPECT_TRUE(hr == S_OK || hr == E_PENDING) << std::hex << hr;
    return WaitRequest(Call::QueryCommandComplete, request);
}

// Checks only that the request was accepted; the outcome is in the returned record's status, which
// the caller must check.
Record SimTest::Set(IMbnDeviceService* service, ULONG commandId, const std::vector<uint8_t>& payload) {
    UniqueSafeArray data = MakeArray(payload);
    ULONG request = 0;
    const HRESULT hr = service->SetCommand(commandId, data.get(), &request);
    EXPECT_TRUE(hr == S_OK || hr == E_PENDING) << std::hex << hr;
    return WaitRequest(Call::SetCommandComplete, request);
}

void SimTest::Idle() {
    ASSERT_EQ(mbnsim_wait_idle(10000), 1);
}

// Only fills the structure; the caller still has to arm it. Delay, echo and array fields stay zero
// until the caller sets them.
mbnsim_fault SimTest::Fault(mbnsim_op op, mbnsim_fault_kind kind, HRESULT result) {
    mbnsim_fault fault{};
    fault.op = op;
    fault.kind = kind;
    fault.result = result;
    fault.nth = 1;
    fault.count = 1;
    return fault;
}

} // namespace simtest
