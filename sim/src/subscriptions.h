// Sinks advised on the simulator's connection points, and delivery of callbacks to them.
// The registry holds one reference per subscription and one per callback in flight. With the default
// choices, once Unadvise has returned no callback to that sink runs on another thread or starts; the
// choices unadvise_waits and late_callback_after_unadvise undo either half of that.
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
    // The subscription's reference, now the caller's to release; null when the cookie is not the
    // owner's.
    IUnknown* Remove(const void* owner, DWORD cookie);
    // Drops every subscription of an owner (nullptr: of every owner); returns their references.
    std::vector<IUnknown*> RemoveAll(const void* owner);

    void Configure(bool unadviseWaits, bool lateCallbacks);

    // Calls `call` once for each sink of the kind that is subscribed when its turn comes (or, with
    // late callbacks, when the delivery started). `result` receives each call's return.
    // Returns the number of sinks called.
    unsigned Deliver(SinkKind kind, const std::function<HRESULT(IUnknown*)>& call,
                     const std::function<void(HRESULT)>& result);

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

    // The sinks of one delivery: a few inline, more on the heap.
    class SmallTargets {
      public:
        using Target = std::pair<EntryPtr, IUnknown*>;
        void Add(const EntryPtr& entry, IUnknown* taken) {
            if (size_ < kInline) {
                inline_[size_] = Target(entry, taken);
            } else {
                more_.emplace_back(entry, taken);
            }
            ++size_;
        }
        size_t Size() const { return size_; }
        const Target& At(size_t i) const { return i < kInline ? inline_[i] : more_[i - kInline]; }

      private:
        static constexpr size_t kInline = 4;
        Target inline_[kInline];
        std::vector<Target> more_;
        size_t size_ = 0;
    };

    // Waits (when so chosen) until no thread but the caller is inside a callback of the entry.
    void RetireLocked(std::unique_lock<std::mutex>& lock, const EntryPtr& entry);

    std::mutex mu_;
    std::condition_variable quiet_;
    std::list<EntryPtr> entries_;
    DWORD nextCookie_ = 1;
    bool unadviseWaits_ = true;
    bool lateCallbacks_ = false;
};

} // namespace mbnsim
