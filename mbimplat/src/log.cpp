/*
 * Sends two streams of lines, the platform's own and those libmbim writes through GLib, to one
 * shared sink. Both take the sink's lock and end in Emit, which calls the host's handler or, while
 * none is set, prints warnings to standard error. Only libmbim's lines pass through the one-second
 * window that limits them. CaptureLibmbimLog has to run before libmbim's lines arrive here; the
 * handler can be set or replaced before or after that.
 */
#include "log.h"

#include "mbimplat/mbimplat.h"

#include <glib.h>

#include <chrono>
#include <cstdio>
#include <mutex>

namespace mbimplat {
namespace {

// libmbim's lines pass at this many a second at most; the rest are counted and the count is said once
// the next second lets lines through again.
constexpr unsigned kLibmbimLinesPerSecond = 10;

struct Sink {
    std::mutex lock;
    mbimplat_log_fn fn = nullptr;
    void* context = nullptr;
    std::chrono::steady_clock::time_point window{};
    unsigned inWindow = 0;
    unsigned suppressed = 0;
};

Sink& TheSink() {
    static Sink sink;
    return sink;
}

// With the sink's lock held: the host's handler is never called twice at once.
void Emit(Sink& sink, int level, int source, const std::string& line) {
    if (sink.fn != nullptr) {
        // The handler runs with the sink's lock held, and that lock is not recursive: it must not
        // call Log or mbimplat_set_log.
        sink.fn(sink.context, level, source, line.c_str());
    } else if (level <= kLogWarning) {
        std::fprintf(stderr, "mbimplat: %s\n", line.c_str());
    }
}

int LevelOf(GLogLevelFlags flags) {
    if ((flags & (G_LOG_LEVEL_ERROR | G_LOG_LEVEL_CRITICAL | G_LOG_LEVEL_WARNING)) != 0) {
        return kLogWarning;
    }
    if ((flags & (G_LOG_LEVEL_MESSAGE | G_LOG_LEVEL_INFO)) != 0) {
        return kLogProgress;
    }
    return kLogDetail;
}

void OnLibmbimLog(const gchar* /*domain*/, GLogLevelFlags flags, const gchar* message, gpointer /*data*/) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.lock);
    const auto now = std::chrono::steady_clock::now();
    // Of 25 lines within one second, 10 pass and 15 are counted. The first line after that second
    // reports "15 more lines not shown", then passes itself as the first of a new window. Until
    // such a line comes, the count stays unsaid.
    if (now - sink.window >= std::chrono::seconds(1)) {
        if (sink.suppressed > 0) {
            Emit(sink, kLogWarning, MBIMPLAT_LOG_LIBMBIM,
                 "libmbim: " + std::to_string(sink.suppressed) + " more lines not shown");
        }
        sink.window = now;
        sink.inWindow = 0;
        sink.suppressed = 0;
    }
    if (++sink.inWindow > kLibmbimLinesPerSecond) {
        ++sink.suppressed;
        return;
    }
    std::string line = "libmbim: ";
    line += message != nullptr ? message : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
    }
    Emit(sink, LevelOf(flags), MBIMPLAT_LOG_LIBMBIM, line);
}

} // namespace

void Log(int level, const std::string& line) {
    Sink& sink = TheSink();
    std::lock_guard<std::mutex> lock(sink.lock);
    Emit(sink, level, MBIMPLAT_LOG_PLATFORM, line);
}

void CaptureLibmbimLog() {
    static std::once_flag once;
    std::call_once(once, [] {
        g_log_set_handler(
            "Mbim", static_cast<GLogLevelFlags>(G_LOG_LEVEL_MASK | G_LOG_FLAG_FATAL | G_LOG_FLAG_RECURSION),
            &OnLibmbimLog, nullptr);
    });
}

} // namespace mbimplat

extern "C" void mbimplat_set_log(mbimplat_log_fn fn, void* context) {
    mbimplat::Sink& sink = mbimplat::TheSink();
    std::lock_guard<std::mutex> lock(sink.lock);
    sink.fn = fn;
    sink.context = context;
}
