// What the platform has to say, and what libmbim says through GLib's log: one handler for both, set by
// the host (mbimplat_set_log). libmbim's lines are rate-limited, since a device that streams noise makes
// it warn for every read.
#pragma once

#include <string>

namespace mbimplat {

// The levels of the module's own trace: 2 handled but unexpected, 3 progress, 4 detail.
inline constexpr int kLogWarning = 2;
inline constexpr int kLogProgress = 3;
inline constexpr int kLogDetail = 4;

// A line of the platform's own (no line end): to the host's handler, else warnings to standard error.
void Log(int level, const std::string& line);
// Routes libmbim's GLib log domain to the handler, once.
void CaptureLibmbimLog();

} // namespace mbimplat
