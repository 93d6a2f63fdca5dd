#include "subscriptions.h"

#include "live_counts.h"

#include <algorithm>
#include <utility>

namespace mbnsim {

DWORD Subscriptions::Add(const void* owner, SinkKind kind, IUnknown* sink) {
    auto entry = std::make_shared<Entry>();
    entry->owner = owner;
    entry->kind = kind;
    entry->sink = sink;
    std::lock_guard<std::mutex> lock(mu_);
    entry->cookie = nextCookie_++;
    if (nextCookie_ == 0) {
        nextCookie_ = 1;
    }
    entries_.push_back(entry);
    Live().sinkRefs.fetch_add(1);
    return entry->cookie;
}

void Subscriptions::Configure(bool unadviseWaits, bool lateCallbacks) {
    std::lock_guard<std::mutex> lock(mu_);
    unadviseWaits_ = unadviseWaits;
    lateCallbacks_ = lateCallbacks;
}

void Subscriptions::RetireLocked(std::unique_lock<std::mutex>& lock, const EntryPtr& entry) {
    entry->active = false;
    if (!unadviseWaits_) {
        return;
    }
    const std::thread::id self = std::this_thread::get_id();
    quiet_.wait(lock, [&] {
        return std::all_of(entry->inflight.begin(), entry->inflight.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

IUnknown* Subscriptions::Remove(const void* owner, DWORD cookie) {
    std::unique_lock<std::mutex> lock(mu_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const EntryPtr& entry) {
        return entry->cookie == cookie && entry->owner == owner && entry->active;
    });
    if (it == entries_.end()) {
        return nullptr;
    }
    EntryPtr entry = *it;
    RetireLocked(lock, entry);
    entries_.remove(entry);
    IUnknown* sink = entry->sink;
    entry->sink = nullptr;
    return sink;
}

std::vector<IUnknown*> Subscriptions::RemoveAll(const void* owner) {
    std::vector<IUnknown*> released;
    std::unique_lock<std::mutex> lock(mu_);
    std::vector<EntryPtr> retiring;
    for (const EntryPtr& entry : entries_) {
        if (entry->active && (owner == nullptr || entry->owner == owner)) {
            retiring.push_back(entry);
        }
    }
    for (const EntryPtr& entry : retiring) {
        RetireLocked(lock, entry);
        entries_.remove(entry);
        released.push_back(entry->sink);
        entry->sink = nullptr;
    }
    return released;
}

unsigned Subscriptions::Deliver(SinkKind kind, const std::function<HRESULT(IUnknown*)>& call,
                                const std::function<void(HRESULT)>& result) {
    const std::thread::id self = std::this_thread::get_id();
    // With late callbacks each target is taken (and referenced) when the delivery starts, so an
    // Unadvise in between does not stop it; otherwise each is checked when its turn comes.
    // Room for the usual few sinks without an allocation per delivery.
    SmallTargets targets;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const EntryPtr& entry : entries_) {
            if (entry->active && entry->kind == kind) {
                IUnknown* taken = nullptr;
                if (lateCallbacks_) {
                    taken = entry->sink;
                    taken->AddRef();
                    Live().sinkRefs.fetch_add(1);
                }
                targets.Add(entry, taken);
            }
        }
    }
    unsigned called = 0;
    for (size_t i = 0; i < targets.Size(); ++i) {
        const EntryPtr& entry = targets.At(i).first;
        IUnknown* sink = targets.At(i).second;
        {
            // Checked and marked in one step: an Unadvise either sees this call running and waits for
            // it, or has already retired the entry and the call does not start.
            std::lock_guard<std::mutex> lock(mu_);
            if (sink == nullptr) {
                if (!entry->active) {
                    continue;
                }
                sink = entry->sink;
                sink->AddRef();
                Live().sinkRefs.fetch_add(1);
            }
            entry->inflight.push_back(self);
        }
        result(call(sink));
        ++called;
        // The call's reference goes before the call counts as finished: once Unadvise has returned, the
        // sink's code is never entered again, not even its Release (its library may be unloaded by then).
        sink->Release();
        Live().sinkRefs.fetch_sub(1);
        {
            std::lock_guard<std::mutex> lock(mu_);
            auto pos = std::find(entry->inflight.begin(), entry->inflight.end(), self);
            if (pos != entry->inflight.end()) {
                entry->inflight.erase(pos);
            }
        }
        quiet_.notify_all();
    }
    return called;
}

} // namespace mbnsim
