#include "subscriptions.h"

#include "live_counts.h"

#include <algorithm>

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

void Subscriptions::RetireLocked(std::unique_lock<std::mutex>& lock, const EntryPtr& entry) {
    entry->active = false;
    const std::thread::id self = std::this_thread::get_id();
    quiet_.wait(lock, [&] {
        return std::all_of(entry->inflight.begin(), entry->inflight.end(),
                           [&](std::thread::id id) { return id == self; });
    });
}

HRESULT Subscriptions::Remove(const void* owner, DWORD cookie) {
    std::unique_lock<std::mutex> lock(mu_);
    auto it = std::find_if(entries_.begin(), entries_.end(), [&](const EntryPtr& entry) {
        return entry->cookie == cookie && entry->owner == owner && entry->active;
    });
    if (it == entries_.end()) {
        return CONNECT_E_NOCONNECTION;
    }
    EntryPtr entry = *it;
    RetireLocked(lock, entry);
    entries_.remove(entry);
    IUnknown* sink = entry->sink;
    entry->sink = nullptr;
    lock.unlock();
    // The sink's own code may run here (its last reference): never under our lock.
    sink->Release();
    Live().sinkRefs.fetch_sub(1);
    return S_OK;
}

void Subscriptions::RemoveAll(const void* owner) {
    std::vector<IUnknown*> released;
    {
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
    }
    for (IUnknown* sink : released) {
        sink->Release();
        Live().sinkRefs.fetch_sub(1);
    }
}

unsigned Subscriptions::Deliver(SinkKind kind, const std::function<void(IUnknown*)>& call) {
    const std::thread::id self = std::this_thread::get_id();
    std::vector<EntryPtr> targets;
    {
        std::lock_guard<std::mutex> lock(mu_);
        for (const EntryPtr& entry : entries_) {
            if (entry->active && entry->kind == kind) {
                targets.push_back(entry);
            }
        }
    }
    unsigned called = 0;
    for (const EntryPtr& entry : targets) {
        IUnknown* sink = nullptr;
        {
            // Checked and marked in one step: an Unadvise either sees this call running and waits for
            // it, or has already retired the entry and the call does not start.
            std::lock_guard<std::mutex> lock(mu_);
            if (!entry->active) {
                continue;
            }
            entry->inflight.push_back(self);
            sink = entry->sink;
            sink->AddRef();
            Live().sinkRefs.fetch_add(1);
        }
        call(sink);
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
