// What an MBIM device says about its services: EnumerateDeviceServices from the DEVICE_SERVICES
// answer at open, and QuerySupportedCommands asking the device afresh. The list a completion hands
// over stays the platform's: this sink copies it and never destroys it (the platform does, after).
#include "tests/mbim/mbim_fixture.h"

#include "mbn/mbn_api.h"
#include "platform/win.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace mbimtest {
namespace {

// EnumerateDeviceServices results are compared with kVendorId and kBasicId character by character,
// so their braces and upper case are part of what the tests check.
constexpr const wchar_t* kVendorId = L"{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}";
constexpr const wchar_t* kBasicId = L"{A289CC33-BCBB-8B4F-B6B0-133EC2AAE6DF}";
// GetDeviceService still returns S_OK for this id. That the device lacks the service shows only in
// the completion of QuerySupportedCommands.
constexpr const wchar_t* kUnknownId = L"{01234567-89AB-CDEF-0123-456789ABCDEF}";

// Records supported-command completions and nothing else.
class CommandListSink final : public IMbnDeviceServicesEvents {
  public:
    // Keeps a null array apart from an empty one: both leave ids empty, but listed is false only
    // when no array was passed.
    struct Completion {
        HRESULT status = S_OK;
        ULONG requestId = 0;
        bool listed = false;
        std::vector<ULONG> ids;
    };

    // A successful answer takes a reference the caller must release; a refused one sets the out
    // pointer to null and leaves the count alone.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnDeviceServicesEvents)) {
            *object = static_cast<IMbnDeviceServicesEvents*>(this);
            AddRef();
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    ULONG STDMETHODCALLTYPE AddRef() override { return ++m_Refs; }
    // Reaching zero deletes nothing, because the sink is a member of the fixture. The count starts
    // at 0 and covers only references taken by others, so a balanced user brings it back to 0.
    ULONG STDMETHODCALLTYPE Release() override { return --m_Refs; }

    HRESULT STDMETHODCALLTYPE OnQuerySupportedCommandsComplete(IMbnDeviceService*, SAFEARRAY* list,
                                                               HRESULT status, ULONG requestID) override {
        // Everything is copied out of the list before the callback returns, and the lock is taken
        // only for the final append.
        Completion done{status, requestID, list != nullptr, {}};
        if (list != nullptr) {
            VARTYPE vt = VT_EMPTY;
            EXPECT_EQ(SafeArrayGetVartype(list, &vt), S_OK);
            // SafeArrayGetElement writes as many bytes as the array's element type has, so the
            // type must match the ULONG it writes into below.
            EXPECT_EQ(vt, VT_UI4);
            LONG lower = 0;
            // With these starting bounds the loop runs zero times if the bounds cannot be read,
            // just as for an empty array. Two commands give bounds 0 and 1, hence two passes.
            LONG upper = -1;
            SafeArrayGetLBound(list, 1, &lower);
            SafeArrayGetUBound(list, 1, &upper);
            for (LONG i = lower; i <= upper; ++i) {
                ULONG id = 0;
                SafeArrayGetElement(list, &i, &id);
                done.ids.push_back(id);
            }
        }
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Done.push_back(done);
        m_Changed.notify_all();
        return S_OK;
    }
    // This and the callbacks below accept their events without recording them, so the counts given
    // to WaitFor concern supported-command completions alone.
    HRESULT STDMETHODCALLTYPE OnOpenCommandSessionComplete(IMbnDeviceService*, HRESULT, ULONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnCloseCommandSessionComplete(IMbnDeviceService*, HRESULT, ULONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnSetCommandComplete(IMbnDeviceService*, ULONG, SAFEARRAY*, HRESULT,
                                                   ULONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnQueryCommandComplete(IMbnDeviceService*, ULONG, SAFEARRAY*, HRESULT,
                                                     ULONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnEventNotification(IMbnDeviceService*, ULONG, SAFEARRAY*) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnOpenDataSessionComplete(IMbnDeviceService*, HRESULT, ULONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnCloseDataSessionComplete(IMbnDeviceService*, HRESULT, ULONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnWriteDataComplete(IMbnDeviceService*, HRESULT, ULONG) override {
        return S_OK;
    }
    HRESULT STDMETHODCALLTYPE OnReadData(IMbnDeviceService*, SAFEARRAY*) override { return S_OK; }
    HRESULT STDMETHODCALLTYPE OnInterfaceStateChange(BSTR, MBN_DEVICE_SERVICES_INTERFACE_STATE) override {
        return S_OK;
    }

    // The count is a total since the sink was created, not a number of new arrivals: after a first
    // completion, the next one is awaited with 2. A completion that came before the call counts
    // too, and false means kEventWait ran out.
    bool WaitFor(size_t count) {
        std::unique_lock<std::mutex> lock(m_Lock);
        return m_Changed.wait_for(lock, kEventWait, [&] { return m_Done.size() >= count; });
    }
    // Returns a copy, so a test can read it without the lock even if another completion is
    // appended meanwhile.
    std::vector<Completion> Done() {
        std::lock_guard<std::mutex> lock(m_Lock);
        return m_Done;
    }
    int Refs() const { return m_Refs.load(); }

  private:
    std::atomic<int> m_Refs{0};
    std::mutex m_Lock;
    std::condition_variable m_Changed;
    std::vector<Completion> m_Done;
};

class Services : public MbimTest {
  protected:
    void SetUp() override {
        MbimTest::SetUp();
        ASSERT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_OK);
    }
    // Opens the device, the manager, the device's context and (when the id is given) one service.
    void Open(const wchar_t* serviceId = nullptr) {
        // Plugging in here rather than in SetUp lets a test set a fault first and have it hit the
        // questions asked while the device opens.
        Plug();
        ASSERT_EQ(CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_ALL,
                                   IID_IMbnDeviceServicesManager, reinterpret_cast<void**>(&manager)),
                  S_OK);
        IConnectionPointContainer* container = nullptr;
        ASSERT_EQ(
            manager->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container)),
            S_OK);
        ASSERT_EQ(container->FindConnectionPoint(IID_IMbnDeviceServicesEvents, &point), S_OK);
        container->Release();
        // Subscribed before any test can issue a query, so no completion is missed.
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        char id[64];
        ASSERT_EQ(mbimplat_interface_id(emulator.SlavePath().c_str(), id, sizeof id), 0);
        const std::wstring wide(id, id + std::strlen(id));
        BSTR text = SysAllocString(wide.c_str());
        ASSERT_EQ(manager->GetDeviceServicesContext(text, &context), S_OK);
        SysFreeString(text);
        if (serviceId != nullptr) {
            BSTR name = SysAllocString(serviceId);
            ASSERT_EQ(context->GetDeviceService(name, &service), S_OK);
            SysFreeString(name);
        }
    }
    // Copes with an Open that stopped halfway or never ran: whatever was not obtained is still
    // null and is skipped.
    void TearDown() override {
        for (IUnknown* object : {static_cast<IUnknown*>(service), static_cast<IUnknown*>(context)}) {
            if (object != nullptr) {
                object->Release();
            }
        }
        if (point != nullptr) {
            EXPECT_EQ(point->Unadvise(cookie), S_OK);
            point->Release();
        }
        if (manager != nullptr) {
            manager->Release();
        }
        MbimTest::TearDown();
        // Read only after the base fixture's teardown, so a reference dropped during that teardown
        // is not reported as a leak.
        EXPECT_EQ(sink.Refs(), 0) << "the platform kept a reference to the sink";
        CoUninitialize();
    }

    CommandListSink sink;
    IMbnDeviceServicesManager* manager = nullptr;
    IConnectionPoint* point = nullptr;
    DWORD cookie = 0;
    IMbnDeviceServicesContext* context = nullptr;
    IMbnDeviceService* service = nullptr;
};

TEST_F(Services, SupportedCommandsAreTheDevicesListForTheService) {
    Open(kVendorId);
    ULONG first = 0;
    ASSERT_EQ(service->QuerySupportedCommands(&first), S_OK);
    // The first answer must be in before the emulator's list changes, or it could already lack the
    // vendor service. The wait also fixes the order of the two records.
    ASSERT_TRUE(sink.WaitFor(1));
    // Not listed by the device: a failure, no list.
    emulator.SetVendorService(false);
    ULONG second = 0;
    ASSERT_EQ(service->QuerySupportedCommands(&second), S_OK);
    ASSERT_TRUE(sink.WaitFor(2));
    const auto done = sink.Done();
    EXPECT_EQ(done[0].requestId, first);
    EXPECT_EQ(done[0].status, S_OK);
    EXPECT_EQ(done[0].ids, (std::vector<ULONG>{mbimemu::kCidActFreqInfo, mbimemu::kCidThermal}));
    EXPECT_EQ(done[1].requestId, second);
    // The call itself returned S_OK; the failure comes only with the completion, as 0x80070032 (50
    // is 0x32).
    EXPECT_EQ(done[1].status, HRESULT_FROM_WIN32(50));
    EXPECT_FALSE(done[1].listed);
    EXPECT_EQ(emulator.Commands(mbimemu::kBasicConnect, mbimemu::kCidDeviceServices), 3u)
        << "one at open, one per query";
    EXPECT_EQ(service->QuerySupportedCommands(nullptr), E_POINTER);
}

TEST_F(Services, SupportedCommandsFailWhenTheDeviceDoesNot) {
    Open(kUnknownId);
    // Set after Open, so the listing at open is unharmed. The fault spoils one answer only: the
    // first query gets the malformed one, the second a proper list without this service.
    emulator.SetFault(mbimemu::kBasicConnect, mbimemu::kCidDeviceServices,
                      {mbimemu::Fault::ShortPayload, 0, true});
    ULONG request = 0;
    ASSERT_EQ(service->QuerySupportedCommands(&request), S_OK);
    ULONG unknown = 0;
    ASSERT_EQ(service->QuerySupportedCommands(&unknown), S_OK);
    // Both queries are outstanding together, and the checks below rely on their completions
    // arriving in the order of the requests.
    ASSERT_TRUE(sink.WaitFor(2));
    const auto done = sink.Done();
    EXPECT_EQ(done[0].status, HRESULT_FROM_WIN32(13)) << "a malformed answer";
    EXPECT_EQ(done[1].status, HRESULT_FROM_WIN32(50)) << "a service the device does not list";
    EXPECT_FALSE(done[0].listed || done[1].listed);
}

// The services listed at open, braced upper case; the caller frees the strings, then the array.
TEST_F(Services, EnumeratedServicesAreThoseTheDeviceListed) {
    Open();
    EXPECT_EQ(context->EnumerateDeviceServices(nullptr), E_POINTER);
    SAFEARRAY* list = nullptr;
    const HRESULT hr = context->EnumerateDeviceServices(&list);
    ASSERT_EQ(hr, S_OK);
    ASSERT_NE(list, nullptr);
    // Fatal on a mismatch, because the code below indexes exactly two strings.
    ASSERT_EQ(list->rgsabound[0].cElements, 2u);
    auto* ids = static_cast<BSTR*>(list->pvData);
    EXPECT_EQ(std::wstring(ids[0]), kBasicId);
    EXPECT_EQ(std::wstring(ids[1]), kVendorId);
    for (ULONG i = 0; i < 2; ++i) {
        SysFreeString(ids[i]);
        // SafeArrayDestroy frees the strings still held in a BSTR array, so a pointer left here
        // would be freed twice; a null one is ignored.
        ids[i] = nullptr;
    }
    SafeArrayDestroy(list);
}

TEST_F(Services, ADeviceThatListsNoServicesHasNoneToEnumerate) {
    // Must precede Open, since the list is asked for while the device opens. The open still has to
    // succeed without it, and the failure surfaces only when the services are enumerated.
    emulator.SetFault(mbimemu::kBasicConnect, mbimemu::kCidDeviceServices,
                      {mbimemu::Fault::FailStatus, 9, true});
    Open();
    SAFEARRAY* list = nullptr;
    EXPECT_EQ(context->EnumerateDeviceServices(&list), HRESULT_FROM_WIN32(50));
    EXPECT_EQ(list, nullptr);
}

} // namespace
} // namespace mbimtest
