/*
 * Counts what sinks do wrong in one process-wide state behind a mutex. A LentArray lists its array
 * with the sink method for as long as it lives, so the destroy hook can look up which method to
 * blame; bad return values are counted directly.
 */
#include "violations.h"

#ifndef _WIN32
#include "platform/testing.h"
#endif

#include <algorithm>
#include <mutex>
#include <vector>

namespace mbnsim {
namespace {

void Reset(mbnsim_violations* v) {
    *v = mbnsim_violations{};
    // Methods serve as array indexes, so -1 cannot be mistaken for one.
    v->last_method = -1;
}

struct Lent {
    SAFEARRAY* array;
    mbnsim_sink_method method;
};

struct State {
    State() {
        Reset(&counts);
        lent.reserve(64); // arrays in flight at once: a handful; no allocation per delivery
    }
    std::mutex mu;
    mbnsim_violations counts{};
    std::vector<Lent> lent;
};

// The caller holds s.mu and keeps holding it while using the iterator, since another thread's
// lending or returning could invalidate it.
std::vector<Lent>::iterator FindLent(State& s, SAFEARRAY* array) {
    return std::find_if(s.lent.begin(), s.lent.end(), [&](const Lent& l) { return l.array == array; });
}

State& Get() {
    // Never destroyed: sinks may call in during static destruction.
    static State* state = new State();
    return *state;
}

#ifndef _WIN32
void OnLockedDestroy(SAFEARRAY* array) {
    State& s = Get();
    std::lock_guard<std::mutex> lock(s.mu);
    auto lent = FindLent(s, array);
    // A locked array that is not on the list was not lent to a sink, so the attempt is not
    // counted.
    if (lent == s.lent.end()) {
        return;
    }
    const mbnsim_sink_method method = lent->method;
    ++s.counts.array_frees;
    ++s.counts.array_frees_by_method[method];
    ++s.counts.total;
    s.counts.last_method = method;
}
#endif

} // namespace

void NoteSinkResult(mbnsim_sink_method method, HRESULT result) {
    // Compares with S_OK rather than testing for failure, so S_FALSE counts as a violation too.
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
    // Only the counts are reset; arrays still lent stay listed, and later attempts to free them
    // are counted.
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
        // Listed before it is locked, and unlocked before it is delisted, so the array is on the
        // list for as long as this object's lock is held.
        std::lock_guard<std::mutex> lock(s.mu);
        s.lent.push_back(Lent{array_, method});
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
    auto it = FindLent(s, array_);
    // The order of the list means nothing, so the last entry fills the gap and nothing has to
    // shift.
    if (it != s.lent.end()) {
        *it = s.lent.back();
        s.lent.pop_back();
    }
}

} // namespace mbnsim
