// The MBIM platform's COM objects seen from a sink, as the contract describes them: request ids,
// completions with the modem's bytes, indications, snapshots, and what a vanished device does.
#include "tests/mbim/mbim_fixture.h"
#include "tests/support/test_sink.h"

#include "mbn/mbn_api.h"
#include "platform/win.h"

namespace mbimtest {
namespace {

using mbimemu::Bytes;
using mbimemu::Fault;
using mbimemu::kCidActFreqInfo;
using mbimemu::kCidThermal;
using mbimemu::kVendorService;
using simtest::Call;
using simtest::TestSink;

constexpr const wchar_t* kVendorId = L"{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}";

// A COM reference released at scope end.
template <typename T> struct Ref {
    T* p = nullptr;
    Ref() = default;
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    ~Ref() {
        if (p != nullptr) {
            p->Release();
        }
    }
    T** out() { return &p; }
    T* operator->() const { return p; }
};

class Platform : public MbimTest {
  protected:
    void SetUp() override {
        MbimTest::SetUp();
        Plug();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                                   reinterpret_cast<void**>(interfaces.out())),
                  S_OK);
        ASSERT_EQ(CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_ALL,
                                   IID_IMbnDeviceServicesManager, reinterpret_cast<void**>(services.out())),
                  S_OK);
        Advise(interfaces.p, IID_IMbnRadioEvents, &radioPoint, &radioCookie);
        Advise(services.p, IID_IMbnDeviceServicesEvents, &servicePoint, &serviceCookie);
        char id[64];
        ASSERT_EQ(mbimplat_interface_id(emulator.SlavePath().c_str(), id, sizeof id), 0);
        interfaceId = std::wstring(id, id + std::strlen(id));
    }
    void TearDown() override {
        for (auto& [point, cookie] :
             {std::pair{radioPoint, radioCookie}, std::pair{servicePoint, serviceCookie}}) {
            if (point != nullptr) {
                EXPECT_EQ(point->Unadvise(cookie), S_OK);
                point->Release();
            }
        }
        if (interfaces.p != nullptr) {
            interfaces.p->Release();
            interfaces.p = nullptr;
        }
        if (services.p != nullptr) {
            services.p->Release();
            services.p = nullptr;
        }
        MbimTest::TearDown();
        EXPECT_EQ(sink.ForeignRefs(), 0);
        CoUninitialize();
    }
    void Advise(IUnknown* manager, const IID& iid, IConnectionPoint** point, DWORD* cookie) {
        Ref<IConnectionPointContainer> container;
        ASSERT_EQ(
            manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(container.out())),
            S_OK);
        ASSERT_EQ(container->FindConnectionPoint(iid, point), S_OK);
        ASSERT_EQ((*point)->Advise(sink.Unknown(), cookie), S_OK);
    }
    // The vendor service of the device, its command session open.
    void OpenVendorService(IMbnDeviceService** service) {
        Ref<IMbnDeviceServicesContext> context;
        BSTR id = SysAllocString(interfaceId.c_str());
        ASSERT_EQ(services->GetDeviceServicesContext(id, context.out()), S_OK);
        SysFreeString(id);
        BSTR vendor = SysAllocString(kVendorId);
        ASSERT_EQ(context->GetDeviceService(vendor, service), S_OK);
        SysFreeString(vendor);
        ULONG request = 0;
        ASSERT_EQ((*service)->OpenCommandSession(&request), S_OK);
        ASSERT_TRUE(sink.WaitFor(Call::OpenCommandSessionComplete, 1));
        EXPECT_EQ(sink.Of(Call::OpenCommandSessionComplete)[0].requestId, request);
    }
    SAFEARRAY* Payload(std::initializer_list<uint8_t> bytes) {
        SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, static_cast<ULONG>(bytes.size()));
        LONG i = 0;
        for (uint8_t b : bytes) {
            SafeArrayPutElement(array, &i, &b);
            ++i;
        }
        return array;
    }

    TestSink sink;
    Ref<IMbnInterfaceManager> interfaces;
    Ref<IMbnDeviceServicesManager> services;
    IConnectionPoint* radioPoint = nullptr;
    IConnectionPoint* servicePoint = nullptr;
    DWORD radioCookie = 0;
    DWORD serviceCookie = 0;
    std::wstring interfaceId;
};

TEST_F(Platform, AQueryCompletesWithTheModemsBytesUnderItsOwnRequestId) {
    Ref<IMbnDeviceService> service;
    OpenVendorService(service.out());
    SAFEARRAY* payload = Payload({0, 0, 0, 0});
    ULONG first = 0;
    ULONG second = 0;
    ASSERT_EQ(service->QueryCommand(kCidThermal, payload, &first), S_OK);
    ASSERT_EQ(service->QueryCommand(kCidActFreqInfo, payload, &second), S_OK);
    SafeArrayDestroy(payload); // the platform copied it during the call
    EXPECT_NE(first, second);
    ASSERT_TRUE(sink.WaitFor(Call::QueryCommandComplete, 2));
    for (const auto& record : sink.Of(Call::QueryCommandComplete)) {
        EXPECT_EQ(record.status, S_OK);
        if (record.requestId == first) {
            EXPECT_EQ(record.id, uint32_t(kCidThermal));
            EXPECT_EQ(record.array.bytes, (std::vector<uint8_t>{0x5e, 0x01, 0, 0}));
        } else {
            EXPECT_EQ(record.requestId, second);
            EXPECT_EQ(record.array.bytes.size(), mbimemu::kActFreqInfoSize);
        }
    }
}

TEST_F(Platform, CommandsNeedAnOpenSession) {
    Ref<IMbnDeviceServicesContext> context;
    BSTR id = SysAllocString(interfaceId.c_str());
    ASSERT_EQ(services->GetDeviceServicesContext(id, context.out()), S_OK);
    SysFreeString(id);
    Ref<IMbnDeviceService> service;
    BSTR vendor = SysAllocString(kVendorId);
    ASSERT_EQ(context->GetDeviceService(vendor, service.out()), S_OK);
    SysFreeString(vendor);
    BOOL open = TRUE;
    ASSERT_EQ(service->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_FALSE(open);
    ULONG request = 0;
    EXPECT_EQ(service->QueryCommand(kCidThermal, nullptr, &request), HRESULT_FROM_WIN32(5023));
    EXPECT_EQ(emulator.Commands(kVendorService, kCidThermal), 0u);
}

TEST_F(Platform, IndicationsReachTheSinks) {
    emulator.SetRadio(true, false);
    ASSERT_TRUE(sink.WaitFor(Call::RadioStateChange, 1));
    EXPECT_EQ(sink.Of(Call::RadioStateChange)[0].radioState, MBN_RADIO_OFF);

    ASSERT_TRUE(emulator.NotifyActFreqInfo());
    ASSERT_TRUE(sink.WaitFor(Call::EventNotification, 1));
    const auto event = sink.Of(Call::EventNotification)[0];
    EXPECT_EQ(event.id, uint32_t(kCidActFreqInfo));
    EXPECT_EQ(event.array.bytes.size(), mbimemu::kActFreqInfoSize);
}

TEST_F(Platform, InterfacesAreSnapshotsAndTheRadioConfirmationCarriesTheNewState) {
    Ref<IMbnInterface> before;
    ASSERT_EQ(interfaces->GetInterface(interfaceId.c_str(), before.out()), S_OK);
    Ref<IMbnRadio> radio;
    ASSERT_EQ(before->QueryInterface(IID_IMbnRadio, reinterpret_cast<void**>(radio.out())), S_OK);
    ULONG request = 0;
    ASSERT_EQ(radio->SetSoftwareRadioState(MBN_RADIO_OFF, &request), S_OK);
    ASSERT_TRUE(sink.WaitFor(Call::SetSoftwareRadioStateComplete, 1));
    const auto done = sink.Of(Call::SetSoftwareRadioStateComplete)[0];
    EXPECT_EQ(done.requestId, request);
    EXPECT_EQ(done.status, S_OK);
    EXPECT_EQ(done.radioState, MBN_RADIO_OFF);

    MBN_RADIO state = MBN_RADIO_OFF;
    ASSERT_EQ(radio->get_SoftwareRadioState(&state), S_OK);
    EXPECT_EQ(state, MBN_RADIO_ON) << "the object obtained before keeps its moment";
    Ref<IMbnInterface> after;
    ASSERT_EQ(interfaces->GetInterface(interfaceId.c_str(), after.out()), S_OK);
    Ref<IMbnRadio> fresh;
    ASSERT_EQ(after->QueryInterface(IID_IMbnRadio, reinterpret_cast<void**>(fresh.out())), S_OK);
    ASSERT_EQ(fresh->get_SoftwareRadioState(&state), S_OK);
    EXPECT_EQ(state, MBN_RADIO_OFF);
}

TEST_F(Platform, AVanishedDeviceFailsWhatWaitsAtOnceAndEveryLaterCall) {
    Ref<IMbnDeviceService> service;
    OpenVendorService(service.out());
    emulator.SetFault(kVendorService, kCidThermal, {Fault::Hold, 0, false});
    SAFEARRAY* payload = Payload({0, 0, 0, 0});
    ULONG request = 0;
    ASSERT_EQ(service->QueryCommand(kCidThermal, payload, &request), S_OK);
    ASSERT_TRUE(emulator.WaitForHeld(1, 10000));
    emulator.Unplug();

    ASSERT_TRUE(sink.WaitFor(Call::QueryCommandComplete, 1));
    const auto failed = sink.Of(Call::QueryCommandComplete)[0];
    EXPECT_EQ(failed.requestId, request);
    EXPECT_EQ(failed.status, HRESULT_FROM_WIN32(1168));
    EXPECT_FALSE(failed.array.present);
    // The arrival may have been delivered to the sink too, depending on when it subscribed.
    auto removals = [&] {
        std::vector<simtest::Record> found;
        for (const auto& record : sink.Of(Call::InterfaceStateChange)) {
            if (record.interfaceState == ULONG(MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_REMOVAL)) {
                found.push_back(record);
            }
        }
        return found;
    };
    ASSERT_TRUE(WaitUntil([&] { return !removals().empty(); }));
    EXPECT_EQ(removals()[0].interfaceId, interfaceId);

    EXPECT_EQ(service->QueryCommand(kCidThermal, payload, &request), HRESULT_FROM_WIN32(1168));
    SafeArrayDestroy(payload);
    Ref<IMbnInterface> gone;
    EXPECT_EQ(interfaces->GetInterface(interfaceId.c_str(), gone.out()), HRESULT_FROM_WIN32(1168));
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(interfaces->GetInterfaces(&list), S_OK);
    LONG upper = 0;
    SafeArrayGetUBound(list, 1, &upper);
    EXPECT_EQ(upper, -1);
    SafeArrayDestroy(list);
    // The query completed once: nothing more comes for it.
    EXPECT_EQ(sink.Of(Call::QueryCommandComplete).size(), 1u);
}

// A function sends a device service's indications only to a host subscribed to them: opened directly,
// the platform subscribes to the radio state and to the services asked for (none asked: every one
// the device listed, with its command ids), and to nothing else.
TEST_F(Platform, ADirectOpenSubscribesToTheRadioAndTheServicesWanted) {
    EXPECT_TRUE(emulator.Subscribed(kVendorService, kCidThermal));
    EXPECT_TRUE(emulator.Subscribed(kVendorService, kCidActFreqInfo));
    EXPECT_TRUE(emulator.Subscribed(mbimemu::kBasicConnect, mbimemu::kCidRadioState));
    EXPECT_FALSE(emulator.Subscribed(mbimemu::kBasicConnect, mbimemu::kCidDeviceCaps));
    ASSERT_TRUE(emulator.NotifyThermal());
    ASSERT_TRUE(sink.WaitFor(Call::EventNotification, 1));
    EXPECT_EQ(emulator.IndicationsWithheld(), 0u);

    mbimemu::Emulator other;
    std::string error;
    ASSERT_TRUE(other.Start(&error)) << error;
    const char* elsewhere[] = {"{01234567-89AB-CDEF-0123-456789ABCDEF}"};
    mbimplat_device_options options{};
    options.subscribe = elsewhere;
    options.subscribe_count = 1;
    ASSERT_EQ(mbimplat_add_device_ex(other.SlavePath().c_str(), &options, 5000), 0);
    EXPECT_FALSE(other.Subscribed(kVendorService, kCidThermal));
    EXPECT_TRUE(other.Subscribed(mbimemu::kBasicConnect, mbimemu::kCidRadioState));
    ASSERT_TRUE(other.NotifyThermal());
    EXPECT_EQ(other.IndicationsWithheld(), 1u);
    EXPECT_EQ(mbimplat_remove_device(other.SlavePath().c_str()), 0);
}

// Longer than one control transfer (4096 bytes on a pty), both ways: libmbim sends the command in
// fragments the modem joins, and joins the modem's fragmented answer and indication.
TEST_F(Platform, MessagesLongerThanOneTransferArriveWhole) {
    Ref<IMbnDeviceService> service;
    OpenVendorService(service.out());
    Bytes info(10000);
    for (size_t i = 0; i < info.size(); ++i) {
        info[i] = static_cast<uint8_t>(i * 13 + i / 256);
    }
    emulator.SetActFreqInfo(info);
    ULONG query = 0;
    ASSERT_EQ(service->QueryCommand(kCidActFreqInfo, nullptr, &query), S_OK);
    ASSERT_TRUE(sink.WaitFor(Call::QueryCommandComplete, 1));
    const auto answer = sink.Of(Call::QueryCommandComplete)[0];
    EXPECT_EQ(answer.requestId, query);
    EXPECT_EQ(answer.array.bytes, info);

    ASSERT_TRUE(emulator.NotifyActFreqInfo());
    ASSERT_TRUE(sink.WaitFor(Call::EventNotification, 1));
    EXPECT_EQ(sink.Of(Call::EventNotification)[0].array.bytes, info);

    SAFEARRAY* big = SafeArrayCreateVector(VT_UI1, 0, 9000);
    void* data = nullptr;
    ASSERT_EQ(SafeArrayAccessData(big, &data), S_OK);
    std::memcpy(data, info.data(), 9000);
    SafeArrayUnaccessData(big);
    ULONG set = 0;
    ASSERT_EQ(service->SetCommand(kCidThermal, big, &set), S_OK);
    SafeArrayDestroy(big);
    ASSERT_TRUE(sink.WaitFor(Call::SetCommandComplete, 1));
    EXPECT_EQ(sink.Of(Call::SetCommandComplete)[0].status, E_INVALIDARG) << "not a threshold pair";
    EXPECT_EQ(emulator.LastPayload(kVendorService, kCidThermal), Bytes(info.begin(), info.begin() + 9000));

    // Past the largest command the context names, refused before anything is sent.
    SAFEARRAY* huge = SafeArrayCreateVector(VT_UI1, 0, 64 * 1024 - 47);
    const uint32_t sets = emulator.Commands(kVendorService, kCidThermal);
    EXPECT_EQ(service->SetCommand(kCidThermal, huge, &set), E_INVALIDARG);
    SafeArrayDestroy(huge);
    EXPECT_EQ(emulator.Commands(kVendorService, kCidThermal), sets);
}

// A command the modem never answers ends with libmbim's time-out (here shortened to its least, 1 s),
// also when the caller sent it itself while libmbim's thread waited with no time-out to watch, and
// when that caller reads for its answer longer than the time-out.
TEST_F(Platform, AnUnansweredCommandEndsWithTheTimeOut) {
    Ref<IMbnDeviceService> service;
    OpenVendorService(service.out());
    for (const uint32_t inlineWaitUs : {0u, 600000000u}) {
        SCOPED_TRACE(inlineWaitUs);
        const size_t before = sink.Of(Call::QueryCommandComplete).size();
        emulator.SetFault(kVendorService, kCidThermal, {Fault::NoAnswer, 0, true});
        mbimplat_set_command_timeout(1);
        mbimplat_set_inline_answer_wait(inlineWaitUs);
        ULONG request = 0;
        const HRESULT issued = service->QueryCommand(kCidThermal, nullptr, &request);
        mbimplat_set_inline_answer_wait(0);
        mbimplat_set_command_timeout(0);
        ASSERT_EQ(issued, S_OK);
        ASSERT_TRUE(sink.WaitFor(Call::QueryCommandComplete, before + 1));
        const auto done = sink.Of(Call::QueryCommandComplete)[before];
        EXPECT_EQ(done.requestId, request);
        EXPECT_EQ(done.status, HRESULT_FROM_WIN32(1460));
        EXPECT_EQ(Live().pending, 0);
    }
}

// ---- Answers read on the requesting thread ----
// A caller that sent its command itself reads the device for a while (here for ten minutes, so that
// nothing but the answer or the worker's own work ends it).

class InlineAnswers : public Platform {
  protected:
    void SetUp() override {
        Platform::SetUp();
        mbimplat_set_inline_answer_wait(600000000);
        OpenVendorService(service.out());
    }
    void TearDown() override {
        mbimplat_set_inline_answer_wait(0);
        if (service.p != nullptr) {
            service.p->Release();
            service.p = nullptr;
        }
        Platform::TearDown();
    }
    // A thermal query from another thread, its answer held by the modem once this returns.
    std::thread QueryHeldElsewhere(ULONG* request) {
        emulator.SetFault(kVendorService, kCidThermal, {Fault::Hold, 0, true});
        std::thread query([this, request] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            EXPECT_EQ(service->QueryCommand(kCidThermal, nullptr, request), S_OK);
            CoUninitialize();
        });
        EXPECT_TRUE(emulator.WaitForHeld(1, 10000));
        return query;
    }
    Ref<IMbnDeviceService> service;
};

// The caller takes libmbim's context only when it is free at once, so a query is sent from this
// thread (and its answer read here) only once libmbim's thread waits: queries until one was.
TEST_F(InlineAnswers, AQuickAnswerCompletesInsideTheCallOnTheCallersThreadAndItsSinksMayCallBack) {
    TestSink other;
    DWORD otherCookie = 0;
    ASSERT_EQ(servicePoint->Advise(other.Unknown(), &otherCookie), S_OK);
    const std::thread::id caller = std::this_thread::get_id();
    ULONG nested = 0;
    std::atomic<int> hooked{0};
    // From inside the delivery on the caller's thread: Unadvise returns (it must not wait for the
    // delivery it is part of), and a new query is accepted and answered later.
    other.OnEach([&](const simtest::Record& record) {
        if (record.call == Call::QueryCommandComplete && record.thread == caller &&
            hooked.fetch_add(1) == 0) {
            EXPECT_EQ(servicePoint->Unadvise(otherCookie), S_OK);
            EXPECT_EQ(service->QueryCommand(kCidActFreqInfo, nullptr, &nested), S_OK);
        }
    });
    bool inlined = false;
    size_t queries = 0;
    ASSERT_TRUE(WaitUntil([&] {
        const uint32_t before = Live().inline_completions;
        ULONG request = 0;
        EXPECT_EQ(service->QueryCommand(kCidThermal, nullptr, &request), S_OK);
        ++queries;
        inlined = Live().inline_completions == before + 1;
        if (!inlined) {
            EXPECT_TRUE(sink.WaitFor(Call::QueryCommandComplete, queries));
            return false;
        }
        // Already there when the call returned, under the id the call gave, with the modem's bytes.
        const auto records = sink.Of(Call::QueryCommandComplete);
        EXPECT_EQ(records.size(), queries);
        const auto& done = records.back();
        EXPECT_EQ(done.requestId, request);
        EXPECT_EQ(done.thread, caller);
        EXPECT_EQ(done.status, S_OK);
        EXPECT_EQ(done.array.bytes, (std::vector<uint8_t>{0x5e, 0x01, 0, 0}));
        return true;
    }));
    EXPECT_EQ(hooked.load(), 1);
    ASSERT_TRUE(sink.WaitFor(Call::QueryCommandComplete, queries + 1));
    const auto last = sink.Of(Call::QueryCommandComplete).back();
    EXPECT_EQ(last.requestId, nested);
    EXPECT_EQ(last.id, uint32_t(kCidActFreqInfo));
    EXPECT_EQ(other.Of(Call::QueryCommandComplete).size(), queries) << "nothing after its Unadvise";
    EXPECT_EQ(other.ForeignRefs(), 0);
}

// Indications that arrive while a caller reads for its answer reach the sinks on libmbim's thread, in
// the order the modem sent them; the answer that comes after them follows them.
TEST_F(InlineAnswers, IndicationsWhileACallerReadsReachTheSinksInOrderNotOnItsThread) {
    ULONG request = 0;
    std::thread query = QueryHeldElsewhere(&request);
    constexpr uint8_t kCount = 5;
    for (uint8_t i = 0; i < kCount; ++i) {
        ASSERT_TRUE(emulator.SendIndication(kVendorService, kCidThermal, {i, 0, 0, 0}));
    }
    ASSERT_TRUE(sink.WaitFor(Call::EventNotification, kCount));
    ASSERT_EQ(emulator.ReleaseHeld(), 1u);
    ASSERT_TRUE(sink.WaitFor(Call::QueryCommandComplete, 1));
    const std::thread::id caller = query.get_id();
    query.join();
    std::vector<uint8_t> order;
    for (const auto& record : sink.Records()) {
        if (record.call == Call::EventNotification) {
            EXPECT_NE(record.thread, caller) << "a notification inside the caller's request";
            ASSERT_EQ(record.array.bytes.size(), 4u);
            order.push_back(record.array.bytes[0]);
        } else if (record.call == Call::QueryCommandComplete) {
            EXPECT_EQ(record.requestId, request);
            EXPECT_EQ(record.status, S_OK);
            order.push_back(0xFF);
        }
    }
    EXPECT_EQ(order, (std::vector<uint8_t>{0, 1, 2, 3, 4, 0xFF}));
}

// A device taken away while a caller reads for its answer fails that request at once: the caller
// gives libmbim's context back as soon as the worker has the removal to do.
TEST_F(InlineAnswers, ARemovalWhileACallerReadsFailsItsRequestAtOnce) {
    ULONG request = 0;
    std::thread query = QueryHeldElsewhere(&request);
    std::thread remove([&] { EXPECT_EQ(mbimplat_remove_device(emulator.SlavePath().c_str()), 0); });
    ASSERT_TRUE(sink.WaitFor(Call::QueryCommandComplete, 1));
    remove.join();
    query.join();
    const auto failed = sink.Of(Call::QueryCommandComplete)[0];
    EXPECT_EQ(failed.requestId, request);
    EXPECT_EQ(failed.status, HRESULT_FROM_WIN32(1168));
    EXPECT_EQ(Live().pending, 0);
}

TEST_F(Platform, DevicesThatCannotBeOpenedOrAreAddedTwiceAreRefused) {
    EXPECT_EQ(mbimplat_add_device(emulator.SlavePath().c_str(), 5000), E_INVALIDARG);
    EXPECT_NE(mbimplat_add_device("/nonexistent/cdc-wdm9", 2000), 0);
    EXPECT_EQ(mbimplat_device_count(), 1);
    SAFEARRAY* list = nullptr;
    ASSERT_EQ(interfaces->GetInterfaces(&list), S_OK);
    LONG upper = -1;
    SafeArrayGetUBound(list, 1, &upper);
    EXPECT_EQ(upper, 0);
    SafeArrayDestroy(list);
}

} // namespace
} // namespace mbimtest
