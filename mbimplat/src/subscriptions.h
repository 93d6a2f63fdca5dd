// The sinks advised on one connection point. Delivery happens on the worker thread; Unadvise from any
// other thread returns only when no delivery is running, so no callback follows it.
#pragma once

#include "platform/win.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <vector>

namespace mbimplat {

class Subscriptions {
  public:
    explicit Subscriptions(const IID& iid) : m_Iid(iid) {}
    Subscriptions(const Subscriptions&) = delete;
    Subscriptions& operator=(const Subscriptions&) = delete;

    const IID& Iid() const { return m_Iid; }
    HRESULT Advise(IUnknown* sink, DWORD* cookie);
    // `waitForDelivery` is false on the worker thread itself (a sink unadvising from its callback).
    HRESULT Unadvise(DWORD cookie, bool waitForDelivery);
    void DropAll();
    int Count() const;

    // Calls every sink, as the interface it was advised for.
    template <typename Sink> void Deliver(const std::function<void(Sink*)>& call) {
        for (IUnknown* sink : Begin()) {
            call(static_cast<Sink*>(sink));
            sink->Release();
        }
        End();
    }

  private:
    std::vector<IUnknown*> Begin(); // AddRef'd copies
    void End();

    const IID m_Iid;
    mutable std::mutex m_Lock;
    std::condition_variable m_Idle;
    std::vector<std::pair<DWORD, IUnknown*>> m_Sinks;
    DWORD m_NextCookie = 1;
    int m_Delivering = 0;
};

} // namespace mbimplat
