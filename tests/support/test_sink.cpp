/*
 * Turns incoming radio and device-service callbacks into records that a test thread can wait for
 * and read. A callback fills a Record from its arguments, hands it to Add, and then takes its
 * return value from Finish, so arguments are copied before Finish may destroy an array. Add stores
 * the record, wakes waiters, optionally blocks, and runs the hook on the callback's own thread.
 * One mutex and one condition variable serve the records, the hook and the blocking flags, while
 * the return value and the destroy switch are atomics.
 */
#include "tests/support/test_sink.h"

#include <algorithm>

namespace simtest {

ArrayView Inspect(SAFEARRAY* array) {
    ArrayView view;
    if (array == nullptr) {
        return view;
    }
    view.present = true;
    view.dims = SafeArrayGetDim(array);
    view.elementSize = SafeArrayGetElemsize(array);
    view.vartypeResult = SafeArrayGetVartype(array, &view.vartype);
    view.lboundResult = SafeArrayGetLBound(array, 1, &view.lbound);
    view.uboundResult = SafeArrayGetUBound(array, 1, &view.ubound);
    // The bounds of dimension 1 describe the whole array only when there is a single dimension,
    // and the one-byte buffer below fits only VT_UI1 elements. Other arrays keep their recorded
    // properties but get no bytes.
    const bool readable = SUCCEEDED(view.lboundResult) && SUCCEEDED(view.uboundResult) && view.dims == 1 &&
                          SUCCEEDED(view.vartypeResult) && view.vartype == VT_UI1;
    if (readable) {
        // Both bounds are inclusive: 0 and 2 give three bytes, while an empty array with bounds 0
        // and -1 skips the loop.
        for (LONG i = view.lbound; i <= view.ubound; ++i) {
            BYTE value = 0;
            LONG index = i;
            if (SUCCEEDED(SafeArrayGetElement(array, &index, &value))) {
                view.bytes.push_back(value);
            }
        }
    }
    return view;
}

HRESULT STDMETHODCALLTYPE TestSink::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    // Both bases derive from IUnknown, so a direct cast to it would be ambiguous. Going through
    // IMbnRadioEvents gives the same identity pointer on each query, as COM requires, and matches
    // Unknown().
    if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnRadioEvents)) {
        *object = static_cast<IMbnRadioEvents*>(this);
    } else if (IsEqualGUID(riid, IID_IMbnDeviceServicesEvents)) {
        *object = static_cast<IMbnDeviceServicesEvents*>(this);
    } else {
        return E_NOINTERFACE;
    }
    // Only a successful query takes a reference. The count starts at 1 for the test, so one query
    // makes ForeignRefs() return 1. Release only decrements and never deletes, so the sink's owner
    // controls its lifetime.
    AddRef();
    return S_OK;
}

void TestSink::Add(Record record) {
    record.thread = std::this_thread::get_id();
    std::function<void(const Record&)> hook;
    {
        std::unique_lock<std::mutex> lock(mu_);
        records_.push_back(record);
        // Copied under the lock and called after it is released, so a hook may use Records() or
        // other locking methods without deadlocking on the non-recursive mutex. Because the copy
        // precedes the block, a hook installed while this callback is blocked applies only to
        // later ones.
        hook = hook_;
        changed_.notify_all();
        if (blockNext_) {
            // Cleared before waiting so that just one callback blocks. The wait releases the
            // mutex, so other callbacks can still record meanwhile.
            blockNext_ = false;
            blocked_ = true;
            changed_.notify_all();
            changed_.wait(lock, [this] { return release_; });
            // Consumed here so the next block needs its own Unblock(). An Unblock() that comes
            // before any callback has blocked stays pending and lets the next blocking callback
            // straight through.
            release_ = false;
            blocked_ = false;
        }
    }
    if (hook) {
        hook(record);
    }
}

std::vector<Record> TestSink::Records() {
    std::lock_guard<std::mutex> lock(mu_);
    return records_;
}

std::vector<Record> TestSink::Of(Call call) {
    std::lock_guard<std::mutex> lock(mu_);
    std::vector<Record> out;
    std::copy_if(records_.begin(), records_.end(), std::back_inserter(out),
                 [&](const Record& r) { return r.call == call; });
    return out;
}

bool TestSink::WaitFor(Call call, size_t count, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    // Counts records since construction, not since this call, so a second event of a kind needs a
    // count of 2. True means recorded, not finished: the callback may still be blocked or in its
    // hook.
    return changed_.wait_for(lock, limit, [&] {
        return static_cast<size_t>(std::count_if(records_.begin(), records_.end(),
                                                 [&](const Record& r) { return r.call == call; })) >= count;
    });
}

void TestSink::BlockNext() {
    std::lock_guard<std::mutex> lock(mu_);
    blockNext_ = true;
}

bool TestSink::WaitBlocked(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> lock(mu_);
    return changed_.wait_for(lock, limit, [this] { return blocked_; });
}

void TestSink::Unblock() {
    std::lock_guard<std::mutex> lock(mu_);
    release_ = true;
    changed_.notify_all();
}

void TestSink::OnEach(std::function<void(const Record&)> hook) {
    std::lock_guard<std::mutex> lock(mu_);
    hook_ = std::move(hook);
}

void TestSink::Misbehave(HRESULT result, bool destroyArrays) {
    // Finish reads these after Add returns, so a change made while a callback is blocked, or from
    // its hook, already affects that callback.
    result_ = result;
    destroyArrays_ = destroyArrays;
}

HRESULT TestSink::Finish(SAFEARRAY* array) {
    // Callbacks without an array pass null and only pick up the result.
    if (destroyArrays_ && array != nullptr) {
        const HRESULT destroyed = SafeArrayDestroy(array);
        std::lock_guard<std::mutex> lock(mu_);
        destroyResults_.push_back(destroyed);
    }
    return result_.load();
}

std::vector<HRESULT> TestSink::DestroyResults() {
    std::lock_guard<std::mutex> lock(mu_);
    return destroyResults_;
}

HRESULT STDMETHODCALLTYPE TestSink::OnRadioStateChange(IMbnRadio* radio) {
    Record r{Call::RadioStateChange};
    if (radio != nullptr) {
        // Read during the callback to capture the state at that moment. With a null radio,
        // radioRead stays E_FAIL, which tells an unread state from a real MBN_RADIO_OFF. Only the
        // software read's result is kept.
        r.radioRead = radio->get_SoftwareRadioState(&r.radioState);
        radio->get_HardwareRadioState(&r.hardwareState);
    }
    Add(r);
    return Finish(nullptr);
}

HRESULT STDMETHODCALLTYPE TestSink::OnSetSoftwareRadioStateComplete(IMbnRadio* radio, ULONG requestID,
                                                                    HRESULT status) {
    Record r{Call::SetSoftwareRadioStateComplete};
    r.requestId = requestID;
    r.status = status;
    if (radio != nullptr) {
        r.radioRead = radio->get_SoftwareRadioState(&r.radioState);
        radio->get_HardwareRadioState(&r.hardwareState);
    }
    Add(r);
    return Finish(nullptr);
}

HRESULT STDMETHODCALLTYPE TestSink::OnQuerySupportedCommandsComplete(IMbnDeviceService* service,
                                                                     SAFEARRAY* list, HRESULT status,
                                                                     ULONG requestID) {
    Record r{Call::QuerySupportedCommandsComplete};
    r.requestId = requestID;
    r.status = status;
    r.gotService = service != nullptr;
    r.array = Inspect(list);
    // Inspect copies bytes only from VT_UI1 arrays, so the ids are taken from the raw data
    // instead, four bytes per element: three ids give 12 bytes.
    if (list != nullptr && r.array.dims == 1) {
        // The 32-bit ids, read as bytes of the array's data.
        r.array.bytes.assign(static_cast<uint8_t*>(list->pvData),
                             static_cast<uint8_t*>(list->pvData) + list->rgsabound[0].cElements * 4);
    }
    Add(r);
    return Finish(list);
}

#define SIMTEST_STATUS_CALLBACK(Method, Kind)                                                                \
    HRESULT STDMETHODCALLTYPE TestSink::Method(IMbnDeviceService* service, HRESULT status,                   \
                                               ULONG requestID) {                                            \
        Record r{Call::Kind};                                                                                \
        r.requestId = requestID;                                                                             \
        r.status = status;                                                                                   \
        r.gotService = service != nullptr;                                                                   \
        Add(r);                                                                                              \
        return Finish(nullptr);                                                                              \
    }

SIMTEST_STATUS_CALLBACK(OnOpenCommandSessionComplete, OpenCommandSessionComplete)
SIMTEST_STATUS_CALLBACK(OnCloseCommandSessionComplete, CloseCommandSessionComplete)
SIMTEST_STATUS_CALLBACK(OnOpenDataSessionComplete, OpenDataSessionComplete)
SIMTEST_STATUS_CALLBACK(OnCloseDataSessionComplete, CloseDataSessionComplete)
SIMTEST_STATUS_CALLBACK(OnWriteDataComplete, WriteDataComplete)

HRESULT TestSink::CommandComplete(Call call, IMbnDeviceService* service, ULONG responseID, SAFEARRAY* data,
                                  HRESULT status, ULONG requestID) {
    // Inspect must run before Finish, which may destroy the array.
    Record r{call};
    r.requestId = requestID;
    r.status = status;
    r.id = responseID;
    r.gotService = service != nullptr;
    r.array = Inspect(data);
    Add(r);
    return Finish(data);
}

HRESULT STDMETHODCALLTYPE TestSink::OnSetCommandComplete(IMbnDeviceService* service, ULONG responseID,
                                                         SAFEARRAY* data, HRESULT status, ULONG requestID) {
    return CommandComplete(Call::SetCommandComplete, service, responseID, data, status, requestID);
}

HRESULT STDMETHODCALLTYPE TestSink::OnQueryCommandComplete(IMbnDeviceService* service, ULONG responseID,
                                                           SAFEARRAY* data, HRESULT status, ULONG requestID) {
    return CommandComplete(Call::QueryCommandComplete, service, responseID, data, status, requestID);
}

HRESULT STDMETHODCALLTYPE TestSink::OnEventNotification(IMbnDeviceService* service, ULONG eventID,
                                                        SAFEARRAY* data) {
    // An event carries no request id or status, so those fields keep their defaults of 0 and S_OK.
    Record r{Call::EventNotification};
    r.id = eventID;
    r.gotService = service != nullptr;
    r.array = Inspect(data);
    Add(r);
    return Finish(data);
}

HRESULT STDMETHODCALLTYPE TestSink::OnReadData(IMbnDeviceService* service, SAFEARRAY* data) {
    Record r{Call::ReadData};
    r.gotService = service != nullptr;
    r.array = Inspect(data);
    Add(r);
    return Finish(data);
}

HRESULT STDMETHODCALLTYPE TestSink::OnInterfaceStateChange(BSTR interfaceID,
                                                           MBN_DEVICE_SERVICES_INTERFACE_STATE state) {
    Record r{Call::InterfaceStateChange};
    if (interfaceID != nullptr) {
        // The length comes from the BSTR itself, so embedded null characters are kept. A null id
        // leaves the string empty.
        r.interfaceId.assign(interfaceID, SysStringLen(interfaceID));
    }
    r.interfaceState = static_cast<ULONG>(state);
    Add(r);
    return Finish(nullptr);
}

} // namespace simtest
