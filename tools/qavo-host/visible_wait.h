// Waiting that shows itself: on a terminal a countdown below the timeline ("waiting for the 10 s
// detection poll... 7 s"), and Ctrl-C ends the wait at once.
#pragma once

#include <chrono>
#include <functional>
#include <string>

#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

enum class WaitOutcome { Done, TimedOut, Interrupted };

// Calls `step(sliceEnd)` until it returns true, `deadline` passes or Ctrl-C is pressed; `step` must
// return by `sliceEnd` (a fraction of a second ahead), so the countdown and Ctrl-C stay live.
WaitOutcome WaitVisibly(Timeline& timeline, const std::string& what, Timeline::Clock::time_point deadline,
                        const std::function<bool(Timeline::Clock::time_point)>& step);

// Lets `ms` milliseconds pass the same way; false when Ctrl-C cut it short.
bool SleepVisibly(Timeline& timeline, const std::string& what, uint32_t ms);

// A wait as the timeline records it: an opening entry (state "waiting") and, whatever the outcome, a
// closing one with the same facts, its state and how long it took, so a reader of the JSON never
// sees a wait that did not end.
class WaitRecord {
  public:
    // `kind`: "wait" or "sleep"; `fields`: what the wait is about (line, event, timeout_ms ...).
    WaitRecord(Timeline& timeline, std::string kind, nlohmann::json fields);

    // The opening entry leaves the timeline's held entries held: what the wait is for follows it,
    // whether it arrived before the wait began or during it.
    void Open(const std::string& text);
    // `state`: arrived, timed_out, interrupted, done; `extra` joins the fields of the closing entry.
    // `shown` false: a JSON record only, the text timeline says nothing.
    // `through`: the held entries written before the closing one, up to that number (0: all of them).
    void Close(const std::string& tag, const std::string& text, const std::string& state,
               const nlohmann::json& extra = nlohmann::json::object(), bool shown = true,
               uint64_t through = 0);
    long long ElapsedMs() const;

  private:
    Timeline& m_Timeline;
    std::string m_Kind;
    nlohmann::json m_Fields;
    Timeline::Clock::time_point m_Start;
};

// The outcome's name in closing records.
const char* WaitStateName(WaitOutcome outcome);

} // namespace qavo::harness
