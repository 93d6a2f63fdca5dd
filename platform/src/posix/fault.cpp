// Test-only fault injection and counters of the stand-in.
#include "internal.h"

#include <cstring>
#include <mutex>

namespace winplat {
namespace {

// Call sites report to FaultHit, which counts the call and decides whether it must fail; the
// qavo_fault_ functions arm a point by name, reset all points and read their counts. Arming state
// is guarded by g_lock, and g_armed lets calls skip that lock while nothing has been armed since
// the last reset. Separately, AddLive spreads resource counts over shards that LiveTotal sums for
// qavo_platform_get_stats. The names below are indexed by FaultPoint, so their order must match
// the enum; the assertion checks only how many there are.
const char* const kPointNames[] = {
    "CreateEventW",        "CreateSemaphoreW",    "CreateThread",        "DuplicateHandle",
    "HeapAlloc",           "CoTaskMemAlloc",      "SafeArrayCreate",     "SafeArrayCreateVector",
    "SafeArrayPutElement", "SafeArrayGetElement", "SafeArrayGetLBound",  "SafeArrayGetUBound",
    "SafeArrayAccessData", "CoInitializeEx",      "CoIncrementMTAUsage", "StringFromIID",
    "IIDFromString",       "SysAllocString",
};
static_assert(sizeof kPointNames / sizeof kPointNames[0] == static_cast<size_t>(FaultPoint::Count),
              "one name per fault point");

// Each on a cache line of its own: the calls of one point (a command's array made on one thread, a
// completion's read on another) must not contend with those of its neighbours.
struct alignas(64) Point {
    std::atomic<ULONG> calls{0}; // since reset
    ULONG failures = 0;          // since reset
    ULONG first = 0;    // call number (1-based, counted from arming) of the first failure; 0: disarmed
    ULONG count = 0;    // failures to inject; 0: unbounded
    ULONG armed_at = 0; // calls already made when armed
    HRESULT result = E_FAIL;
};

std::mutex g_lock;
Point g_points[static_cast<size_t>(FaultPoint::Count)];
// Lock-free fast path: tests rarely arm anything.
std::atomic<int> g_armed{0};

// Exact, case-sensitive match; null and unknown names give -1, which the callers turn into FALSE
// or 0.
int IndexOf(const char* name) {
    if (name == nullptr)
        return -1;
    for (size_t i = 0; i < static_cast<size_t>(FaultPoint::Count); ++i) {
        if (std::strcmp(kPointNames[i], name) == 0)
            return static_cast<int>(i);
    }
    return -1;
}

} // namespace

bool FaultHit(FaultPoint point, HRESULT* result) {
    Point& p = g_points[static_cast<size_t>(point)];
    if (g_armed.load(std::memory_order_acquire) == 0) {
        // Counted even while nothing is armed, because arming takes this total as its starting
        // point.
        p.calls.fetch_add(1, std::memory_order_relaxed);
        return false;
    }
    std::lock_guard<std::mutex> guard(g_lock);
    const ULONG calls = p.calls.fetch_add(1, std::memory_order_relaxed) + 1;
    // g_armed covers all points together, so calls of points that were never armed also get this
    // far once another one is.
    if (p.first == 0)
        return false;
    // With 5 calls made before arming, nth 2 and count 3, calls 7, 8 and 9 give 2, 3 and 4 here
    // and fail; call 10 gives 5, which reaches 2 + 3, and passes.
    const ULONG since = calls - p.armed_at;
    if (since < p.first)
        return false;
    if (p.count != 0 && since >= p.first + p.count)
        return false;
    ++p.failures;
    if (result != nullptr)
        *result = p.result;
    return true;
}

Counters& GetCounters() {
    static Counters counters;
    return counters;
}

namespace {

constexpr size_t kLiveShards = 8;
struct alignas(64) LiveShard {
    std::atomic<LONGLONG> values[static_cast<size_t>(LiveCount::Count)] = {};
};
LiveShard g_live[kLiveShards];

// A thread gets its shard on first use and keeps it. The ninth thread shares the first one's
// shard, which stays correct because the additions are atomic.
LiveShard& MyShard() {
    static std::atomic<size_t> next{0};
    thread_local LiveShard* mine = &g_live[next.fetch_add(1, std::memory_order_relaxed) % kLiveShards];
    return *mine;
}

} // namespace

void AddLive(LiveCount what, LONGLONG delta) {
    MyShard().values[static_cast<size_t>(what)].fetch_add(delta, std::memory_order_relaxed);
}

// A block made on one thread and freed on another leaves +1 in one shard and -1 in the other, so
// only the sum means anything. Shards are read one by one, so the sum is no snapshot while other
// threads are adding.
LONGLONG LiveTotal(LiveCount what) {
    LONGLONG total = 0;
    for (const LiveShard& shard : g_live)
        total += shard.values[static_cast<size_t>(what)].load(std::memory_order_relaxed);
    return total;
}

} // namespace winplat

using winplat::g_lock;
using winplat::g_points;

extern "C" {

BOOL qavo_fault_arm(const char* point, ULONG nth, ULONG count, HRESULT result) {
    const int index = winplat::IndexOf(point);
    if (index < 0 || nth == 0)
        return FALSE;
    std::lock_guard<std::mutex> guard(g_lock);
    winplat::Point& p = g_points[index];
    p.first = nth;
    p.count = count;
    // Makes nth count from here: nth 1 fails the next call. Arming again replaces the earlier
    // settings but keeps the failures counted so far.
    p.armed_at = p.calls.load();
    p.result = result;
    winplat::g_armed.store(1, std::memory_order_release);
    return TRUE;
}

void qavo_fault_reset(void) {
    std::lock_guard<std::mutex> guard(g_lock);
    for (auto& p : g_points) {
        p.calls.store(0);
        p.failures = 0;
        p.first = 0;
        p.count = 0;
        p.armed_at = 0;
        p.result = E_FAIL;
    }
    // Only a reset brings back the lock-free path; a point that has used up its failures does not.
    winplat::g_armed.store(0, std::memory_order_release);
}

ULONG qavo_fault_calls(const char* point) {
    const int index = winplat::IndexOf(point);
    if (index < 0)
        return 0;
    // Needs no lock because calls is atomic, unlike the plain failures counter below.
    return g_points[index].calls.load();
}

ULONG qavo_fault_failures(const char* point) {
    const int index = winplat::IndexOf(point);
    if (index < 0)
        return 0;
    std::lock_guard<std::mutex> guard(g_lock);
    return g_points[index].failures;
}

void qavo_platform_get_stats(qavo_platform_stats* stats) {
    if (stats == nullptr)
        return;
    using winplat::LiveCount;
    using winplat::LiveTotal;
    const winplat::Counters& c = winplat::GetCounters();
    stats->live_handles = static_cast<LONG>(LiveTotal(LiveCount::Handles));
    stats->live_heap_blocks = static_cast<LONG>(LiveTotal(LiveCount::HeapBlocks));
    stats->live_task_blocks = static_cast<LONG>(LiveTotal(LiveCount::TaskBlocks));
    stats->live_bstrs = static_cast<LONG>(LiveTotal(LiveCount::Bstrs));
    stats->live_safearrays = static_cast<LONG>(LiveTotal(LiveCount::SafeArrays));
    stats->heap_allocs = LiveTotal(LiveCount::HeapAllocs);
    stats->task_allocs = LiveTotal(LiveCount::TaskAllocs);
    stats->registered_classes = c.registered_classes.load();
    stats->mta_usage = c.mta_usage.load();
    stats->blocked_waits = c.blocked_waits.load();
    stats->parked_srw = c.parked_srw.load();
}
}
