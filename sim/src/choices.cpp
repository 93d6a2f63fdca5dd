/*
 * Builds and checks the configuration that decides how the simulator behaves where real behaviour
 * may vary. The baseline builder fills in fixed values; the seeded builder starts from that
 * baseline and overwrites it with draws from a small generator, so one seed gives one complete
 * configuration. The validity check stands apart: neither builder calls it, and it tests
 * enumerated fields by range, result codes by sign and the getter flags by mask.
 */
#include "choices.h"

#include "platform/win.h"

namespace mbnsim {
namespace {

// splitmix64: a fixed generator, so a seed means the same choices on every toolchain.
class Draw {
  public:
    // The seed is the whole state, so equal seeds give equal sequences. Zero works like any other
    // seed, because Next adds its constant before mixing.
    explicit Draw(uint64_t seed) : state_(seed) {}
    uint64_t Next() {
        // The step is odd and wraps modulo 2^64, so the state visits every 64-bit value before it
        // repeats. The mixing below works on a copy and does not feed back into the state.
        uint64_t z = (state_ += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // 0 .. n-1
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Next() % n); }
    // n must not be 0, as Below takes a remainder by it. OneIn(1) is true every time but still
    // uses up one draw.
    bool OneIn(uint32_t n) { return Below(n) == 0; }

  private:
    uint64_t state_;
};

} // namespace

mbnsim_choices DefaultChoices() {
    // Value-initialised, so a field without a line below starts at zero.
    mbnsim_choices c{};
    c.callback_thread = MBNSIM_THREAD_POOL;
    c.serialize_callbacks = 0;
    c.complete_before_return = 0;
    c.unadvise_waits = 1;
    c.late_callback_after_unadvise = 0;
    c.late_release = 0;
    c.late_release_ms = 0;
    c.foreign_completions = 0;
    c.radio_event_on_set = MBNSIM_RADIO_EVENT_NONE;
    c.pending_one_in = 0;
    c.pending_completes = 1;
    c.pending_getters_one_in = 0;
    c.removal_fails_pending = 0;
    c.removed_result = MBNSIM_E_REMOVED;
    c.interface_id_format = MBNSIM_ID_BRACED_UPPER;
    c.id_compare_exact = 0;
    c.interfaces_without_vartype = 0;
    c.no_device_result = S_OK;
    c.session_scope = MBNSIM_SESSION_PER_DEVICE;
    c.session_open_by_other = 0;
    c.reopen_status = S_OK;
    c.notifications_need_session = 0;
    c.response_fragments = 1;
    c.fragment_status = S_OK;
    c.response_id = MBNSIM_RESPONSE_ID_COMMAND;
    c.request_id_start = 1;
    c.request_id_window = 0;
    c.empty_as_null = 0;
    c.failure_array = MBNSIM_FAILURE_ARRAY_NULL;
    c.max_command_size = 4096;
    c.live_getters = 0;
    c.seed = 0;
    return c;
}

bool ChoicesValid(const mbnsim_choices& c) {
    // Both ends are inclusive, so a kind added after the last one named below is rejected until
    // its range is widened.
    auto in = [](int value, int low, int high) { return value >= low && value <= high; };
    return in(c.callback_thread, MBNSIM_THREAD_POOL, MBNSIM_THREAD_CALLER) &&
           in(c.radio_event_on_set, MBNSIM_RADIO_EVENT_NONE, MBNSIM_RADIO_EVENT_AFTER) &&
           in(c.interface_id_format, MBNSIM_ID_BRACED_UPPER, MBNSIM_ID_NOT_GUID) &&
           in(c.session_scope, MBNSIM_SESSION_PER_DEVICE, MBNSIM_SESSION_PER_OBJECT) &&
           in(c.response_id, MBNSIM_RESPONSE_ID_COMMAND, MBNSIM_RESPONSE_ID_REQUEST) &&
           in(c.failure_array, MBNSIM_FAILURE_ARRAY_NULL, MBNSIM_FAILURE_ARRAY_JUNK) &&
           FAILED(c.removed_result) && (c.no_device_result == S_OK || FAILED(c.no_device_result)) &&
           (c.live_getters & ~(MBNSIM_LIVE_RADIO | MBNSIM_LIVE_SESSION)) == 0 && c.max_command_size > 0;
}

// The order of the draws is part of what a seed means: adding, removing or moving one changes the
// later fields for existing seeds.
mbnsim_choices SeededChoices(uint64_t seed) {
    Draw d(seed);
    mbnsim_choices c = DefaultChoices();
    c.seed = seed;
    c.callback_thread = static_cast<int>(d.Below(3));
    c.serialize_callbacks = d.OneIn(3) ? 1 : 0;
    c.complete_before_return = d.OneIn(3) ? 1 : 0;
    c.unadvise_waits = d.OneIn(2) ? 1 : 0;
    c.late_callback_after_unadvise = d.OneIn(3) ? 1 : 0;
    c.late_release = d.OneIn(3) ? 1 : 0;
    // Takes a second draw only when the first one hits, so the outcome also shifts the sequence
    // for the fields after it. A hit gives 0 to 49.
    c.late_release_ms = d.OneIn(8) ? d.Below(50) : 0;
    c.foreign_completions = d.OneIn(2) ? 1 + d.Below(4) : 0;
    c.radio_event_on_set = static_cast<int>(d.Below(3));
    c.pending_one_in = d.OneIn(2) ? 1 + d.Below(4) : 0;
    c.pending_completes = d.OneIn(10) ? 0 : 1;
    c.pending_getters_one_in = d.OneIn(3) ? 2 + d.Below(6) : 0;
    c.removal_fails_pending = d.OneIn(2) ? 1 : 0;
    static const int32_t kRemoved[] = {MBNSIM_E_REMOVED, MBNSIM_E_NOT_FOUND, MBNSIM_E_SERVICE_NOT_ACTIVE};
    c.removed_result = kRemoved[d.Below(3)];
    c.interface_id_format = static_cast<int>(d.Below(4));
    c.id_compare_exact = d.OneIn(2) ? 1 : 0;
    c.interfaces_without_vartype = d.OneIn(3) ? 1 : 0;
    c.no_device_result = d.OneIn(2) ? S_OK : MBNSIM_E_NOT_FOUND;
    c.session_scope = static_cast<int>(d.Below(2));
    c.session_open_by_other = d.OneIn(4) ? 1 : 0;
    c.reopen_status = d.OneIn(3) ? E_ACCESSDENIED : S_OK;
    c.notifications_need_session = d.OneIn(4) ? 1 : 0;
    c.response_fragments = d.OneIn(3) ? 2 + d.Below(3) : 1;
    c.fragment_status = d.OneIn(2) ? S_OK : E_PENDING;
    c.response_id = static_cast<int>(d.Below(3));
    // One seed in three, roughly, starts 16 steps before a 32-bit counter wraps to 0; the others
    // start between 1 and 1000.
    c.request_id_start = d.OneIn(3) ? 0xFFFFFFF0u : 1 + d.Below(1000);
    c.request_id_window = d.OneIn(4) ? 2 + d.Below(14) : 0;
    c.empty_as_null = d.OneIn(2) ? 1 : 0;
    c.failure_array = static_cast<int>(d.Below(3));
    static const uint32_t kSizes[] = {4096, 1024, 64, 57};
    c.max_command_size = kSizes[d.Below(4)];
    c.live_getters = d.Below(4);
    return c;
}

} // namespace mbnsim
