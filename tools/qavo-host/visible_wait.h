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

} // namespace qavo::harness
