// A sink for both platform event interfaces that records every call, copies what it was given while
// the call runs, and counts the references the platform takes on it.
#pragma once

#include "mbn/mbn_api.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace simtest {

enum class Call {
    RadioStateChange,
    SetSoftwareRadioStateComplete,
    QuerySupportedCommandsComplete,
    OpenCommandSessionComplete,
    CloseCommandSessionComplete,
    SetCommandComplete,
    QueryCommandComplete,
    EventNotification,
    OpenDataSessionComplete,
    CloseDataSessionComplete,
    WriteDataComplete,
    ReadData,
    InterfaceStateChange,
};

// What a data array looked like during the call.
struct ArrayView {
    bool present = false;
    HRESULT lboundResult = E_FAIL;
    HRESULT uboundResult = E_FAIL;
    LONG lbound = 0;
    LONG ubound = -1;
    UINT dims = 0;
    UINT elementSize = 0;
    VARTYPE vartype = VT_EMPTY;
    HRESULT vartypeResult = E_FAIL;
    std::vector<uint8_t> bytes; // filled for readable one-dimensional byte arrays only
};

struct Record {
    explicit Record(Call kind = Call::RadioStateChange) : call(kind) {}
    Call call;
    std::thread::id thread;
    ULONG requestId = 0;
    HRESULT status = S_OK;
    ULONG id = 0; // response id or event id
    ArrayView array;
    MBN_RADIO radioState = MBN_RADIO_OFF; // read back from the radio the callback was given
    MBN_RADIO hardwareState = MBN_RADIO_OFF;
    HRESULT radioRead = E_FAIL;
    std::wstring interfaceId;
    ULONG interfaceState = 0;
    bool gotService = false;
};

ArrayView Inspect(SAFEARRAY* array);

class TestSink : public IMbnRadioEvents, public IMbnDeviceServicesEvents {
  public:
    TestSink() = default;
    TestSink(const TestSink&) = delete;
    TestSink& operator=(const TestSink&) = delete;

    IUnknown* Unknown() { return static_cast<IMbnRadioEvents*>(this); }
    // References held by anyone but the test (which holds the first).
    LONG ForeignRefs() const { return refs_.load() - 1; }

    std::vector<Record> Records();
    std::vector<Record> Of(Call call);
    // Waits (with a generous safety time-out) until `count` calls of the kind have arrived.
    bool WaitFor(Call call, size_t count, std::chrono::milliseconds limit = std::chrono::seconds(10));
    // The next callback blocks until Unblock(); Blocked() waits until it is blocked.
    void BlockNext();
    bool WaitBlocked(std::chrono::milliseconds limit = std::chrono::seconds(10));
    void Unblock();
    // Runs inside each callback (after recording), e.g. to call the platform back.
    void OnEach(std::function<void(const Record&)> hook);
    // From now on every callback returns `result` and, with destroyArrays, calls SafeArrayDestroy on
    // the array it was given (the faults a sink must not have).
    void Misbehave(HRESULT result, bool destroyArrays);
    std::vector<HRESULT> DestroyResults();

    // IUnknown
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override;
    ULONG STDMETHODCALLTYPE AddRef() override { return static_cast<ULONG>(++refs_); }
    ULONG STDMETHODCALLTYPE Release() override { return static_cast<ULONG>(--refs_); }

    // IMbnRadioEvents
    HRESULT STDMETHODCALLTYPE OnRadioStateChange(IMbnRadio* radio) override;
    HRESULT STDMETHODCALLTYPE OnSetSoftwareRadioStateComplete(IMbnRadio* radio, ULONG requestID,
                                                              HRESULT status) override;

    // IMbnDeviceServicesEvents
    HRESULT STDMETHODCALLTYPE OnQuerySupportedCommandsComplete(IMbnDeviceService* service, SAFEARRAY* list,
                                                               HRESULT status, ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnOpenCommandSessionComplete(IMbnDeviceService* service, HRESULT status,
                                                           ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnCloseCommandSessionComplete(IMbnDeviceService* service, HRESULT status,
                                                            ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnSetCommandComplete(IMbnDeviceService* service, ULONG responseID,
                                                   SAFEARRAY* data, HRESULT status, ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnQueryCommandComplete(IMbnDeviceService* service, ULONG responseID,
                                                     SAFEARRAY* data, HRESULT status,
                                                     ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnEventNotification(IMbnDeviceService* service, ULONG eventID,
                                                  SAFEARRAY* data) override;
    HRESULT STDMETHODCALLTYPE OnOpenDataSessionComplete(IMbnDeviceService* service, HRESULT status,
                                                        ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnCloseDataSessionComplete(IMbnDeviceService* service, HRESULT status,
                                                         ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnWriteDataComplete(IMbnDeviceService* service, HRESULT status,
                                                  ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnReadData(IMbnDeviceService* service, SAFEARRAY* data) override;
    HRESULT STDMETHODCALLTYPE OnInterfaceStateChange(BSTR interfaceID,
                                                     MBN_DEVICE_SERVICES_INTERFACE_STATE state) override;

  private:
    void Add(Record record);
    HRESULT Finish(SAFEARRAY* array);
    // A set or query completion: recorded with its response array.
    HRESULT CommandComplete(Call call, IMbnDeviceService* service, ULONG responseID, SAFEARRAY* data,
                            HRESULT status, ULONG requestID);

    std::atomic<LONG> refs_{1};
    std::mutex mu_;
    std::condition_variable changed_;
    std::vector<Record> records_;
    std::function<void(const Record&)> hook_;
    bool blockNext_ = false;
    bool blocked_ = false;
    bool release_ = false;
    std::atomic<HRESULT> result_{S_OK};
    std::atomic<bool> destroyArrays_{false};
    std::vector<HRESULT> destroyResults_; // guarded by mu_
};

} // namespace simtest
