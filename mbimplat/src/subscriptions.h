// The sinks advised on one connection point. Delivery happens with the worker's gate held (on the
// worker, or on a caller's thread for the answer it waits for inline); Unadvise from any thread but
// the delivering one returns only when no delivery is running, so no callback follows it.
#pragma once

#include "platform/win.h"

#include <condition_variable>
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
    // `waitForDelivery` is false on the delivering thread itself (a sink unadvising from its callback).
    HRESULT Unadvise(DWORD cookie, bool waitForDelivery);
    void DropAll();
    int Count() const;

    // Calls every sink, as the interface it was advised for.
    template <typename Sink, typename Call> void Deliver(const Call& call) {
        Snapshot sinks;
        Begin(&sinks);
        for (size_t i = 0; i < sinks.count; ++i) {
            call(static_cast<Sink*>(sinks.At(i)));
            sinks.At(i)->Release();
        }
        End();
    }

  private:
    // The sinks of one delivery, AddRef'd: the first few in place, so that a delivery allocates
    // nothing in the common case.
    struct Snapshot {
        IUnknown* few[4] = {};
        std::vector<IUnknown*> more;
        size_t count = 0;
        IUnknown* At(size_t i) const { return i < 4 ? few[i] : more[i - 4]; }
    };
    void Begin(Snapshot* sinks);
    void End();

    const IID m_Iid;
    mutable std::mutex m_Lock;
    std::condition_variable m_Idle;
    std::vector<std::pair<DWORD, IUnknown*>> m_Sinks;
    DWORD m_NextCookie = 1;
    int m_Delivering = 0;
};

} // namespace mbimplat
