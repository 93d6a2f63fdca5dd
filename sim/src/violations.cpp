#include "violations.h"

#ifndef _WIN32
#include "platform/testing.h"
#endif

#include <map>
#include <mutex>

namespace mbnsim {
namespace {

void Reset(mbnsim_violations* v) {
    *v = mbnsim_violations{};
    v->last_method = -1;
}

struct State {
    State() { Reset(&counts); }
    std::mutex mu;
    mbnsim_violations counts{};
    std::map<SAFEARRAY*, std::pair<mbnsim_sink_method, int>> lent; // array -> method, lend count
};

State& Get() {
    // Never destroyed: sinks may call in during static destruction.
    static State* state = new State();
    return *state;
}

#ifndef _WIN32
void OnLockedDestroy(SAFEARRAY* array) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.lent.find(array);
    if (it == s.lent.end()) {
        return;
    }
    const mbnsim_sink_method method = it->second.first;
    ++s.counts.array_frees;
    ++s.counts.array_frees_by_method[method];
    ++s.counts.total;
    s.counts.last_method = method;
}
#endif

} // namespace

void NoteSinkResult(mbnsim_sink_method method, HRESULT result) {
    if (result == S_OK) {
        return;
    }
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mu);
    ++s.counts.not_s_ok;
    ++s.counts.not_s_ok_by_method[method];
    ++s.counts.total;
    s.counts.last_result = result;
    s.counts.last_method = method;
}

void GetViolations(mbnsim_violations* out) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mu);
    *out = s.counts;
}

void ClearViolations() {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mu);
    Reset(&s.counts);
}

void WatchArrayFrees(bool on) {
#ifndef _WIN32
    qavo_set_locked_destroy_hook(on ? OnLockedDestroy : nullptr);
#else
    (void)on;
#endif
}

LentArray::LentArray(SAFEARRAY* array, mbnsim_sink_method method) : array_(array) {
    if (array_ == nullptr) {
        return;
    }
    State& s = Get();
    {
        std::lock_guard<std::mutex> lock(s.mu);
        auto& entry = s.lent[array_];
        entry.first = method;
        ++entry.second;
    }
    SafeArrayLock(array_);
}

LentArray::~LentArray() {
    if (array_ == nullptr) {
        return;
    }
    SafeArrayUnlock(array_);
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mu);
    auto it = s.lent.find(array_);
    if (it != s.lent.end() && --it->second.second == 0) {
        s.lent.erase(it);
    }
}

} // namespace mbnsim
