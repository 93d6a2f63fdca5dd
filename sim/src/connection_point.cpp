/*
 * Implements COM event subscription for a manager. Advise asks the sink for the event interface
 * and stores it in the platform's subscription table under this point; Unadvise or the destructor
 * takes it out and releases it. The state lock covers the gate check and the counters, but is not
 * held while a sink is queried or released.
 */
#include "connection_point.h"

#include "platform_state.h"

namespace mbnsim {

ConnectionPoint::ConnectionPoint(IUnknown* outer, IConnectionPointContainer* container, SinkKind kind,
                                 const IID& iid)
    : outer_(outer), container_(container), kind_(kind), iid_(iid) {}

ConnectionPoint::~ConnectionPoint() {
    Platform& platform = Platform::Get();
    // Sinks that were not unadvised still hold a reference taken in Advise. RemoveAll takes them
    // out of the table first, and each reference is then given up here.
    for (IUnknown* sink : platform.subscriptions.RemoveAll(this)) {
        platform.ReleaseSink(sink);
    }
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::QueryInterface(REFIID riid, void** object) {
    if (object == nullptr) {
        return E_POINTER;
    }
    *object = nullptr;
    if (!IsEqualGUID(riid, IID_IUnknown) && !IsEqualGUID(riid, IID_IConnectionPoint)) {
        return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IConnectionPoint*>(this);
    return S_OK;
}

ULONG STDMETHODCALLTYPE ConnectionPoint::AddRef() {
    // A client that holds only this point therefore keeps the whole manager alive.
    return outer_->AddRef();
}
ULONG STDMETHODCALLTYPE ConnectionPoint::Release() {
    return outer_->Release();
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::GetConnectionInterface(IID* iid) {
    if (iid == nullptr) {
        return E_POINTER;
    }
    *iid = iid_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE
ConnectionPoint::GetConnectionPointContainer(IConnectionPointContainer** container) {
    if (container == nullptr) {
        return E_POINTER;
    }
    container_->AddRef();
    *container = container_;
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Advise(IUnknown* sink, DWORD* cookie) {
    if (cookie == nullptr) {
        return E_POINTER;
    }
    *cookie = 0;
    if (sink == nullptr) {
        return E_POINTER;
    }
    Platform& platform = Platform::Get();
    {
        // The lock ends with this block, before the sink's QueryInterface below. That is client
        // code, which may call back into the simulator and would deadlock on this non-recursive
        // mutex.
        std::lock_guard<std::mutex> lock(platform.mu);
        mbnsim_fault fault{};
        const HRESULT gate = platform.GateLocked(nullptr, MBNSIM_OP_ADVISE, &fault);
        if (FAILED(gate)) {
            return gate;
        }
    }
    // Our own reference, on the event interface we will call.
    void* events = nullptr;
    // A success code with a null pointer counts as a failure too. The reference gained here passes
    // to the subscription table.
    if (FAILED(sink->QueryInterface(iid_, &events)) || events == nullptr) {
        return CONNECT_E_CANNOTCONNECT;
    }
    *cookie = platform.subscriptions.Add(this, kind_, static_cast<IUnknown*>(events));
    std::lock_guard<std::mutex> lock(platform.mu);
    platform.CountLocked(nullptr, &mbnsim_counters::advises);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::Unadvise(DWORD cookie) {
    Platform& platform = Platform::Get();
    IUnknown* sink = platform.subscriptions.Remove(this, cookie);
    if (sink == nullptr) {
        return E_POINTER; // what the documentation gives for a cookie that names no connection
    }
    // Releasing may run the sink's destructor, which is client code, so the state lock is taken
    // only afterwards, for the counter.
    platform.ReleaseSink(sink);
    std::lock_guard<std::mutex> lock(platform.mu);
    platform.CountLocked(nullptr, &mbnsim_counters::unadvises);
    return S_OK;
}

HRESULT STDMETHODCALLTYPE ConnectionPoint::EnumConnections(IEnumConnections** connections) {
    if (connections == nullptr) {
        return E_POINTER;
    }
    *connections = nullptr;
    return E_NOTIMPL;
}

} // namespace mbnsim
