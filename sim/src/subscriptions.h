// Sinks advised on the simulator's connection points, and delivery of callbacks to them.
// The registry holds one reference per subscription and one per callback in flight. Once Unadvise
// has returned, no callback to that sink runs on another thread or starts.
#pragma once

#include "connect_errors.h"
#include "platform/win.h"

#include <condition_variable>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace mbnsim {

enum class SinkKind { Radio, DeviceServices };

class Subscriptions {
  public:
    // `sink` is the event interface (already QueryInterface'd): the registry takes over that reference.
    DWORD Add(const void* owner, SinkKind kind, IUnknown* sink);
    // S_OK, or CONNECT_E_NOCONNECTION when the cookie is not the owner's.
    HRESULT Remove(const void* owner, DWORD cookie);
    // Drops every subscription of an owner (nullptr: of every owner).
    void RemoveAll(const void* owner);

    // Calls `call` once for each sink of the kind that is subscribed when its turn comes.
    // Returns the number of sinks called.
    unsigned Deliver(SinkKind kind, const std::function<void(IUnknown*)>& call);

  private:
    struct Entry {
        DWORD cookie = 0;
        const void* owner = nullptr;
        SinkKind kind = SinkKind::Radio;
        IUnknown* sink = nullptr;
        bool active = true;
        std::vector<std::thread::id> inflight;
    };
    using EntryPtr = std::shared_ptr<Entry>;

    // Waits until no thread but the caller is inside a callback of the entry; then it is ours to drop.
    void RetireLocked(std::unique_lock<std::mutex>& lock, const EntryPtr& entry);

    std::mutex mu_;
    std::condition_variable quiet_;
    std::list<EntryPtr> entries_;
    DWORD nextCookie_ = 1;
};

} // namespace mbnsim
