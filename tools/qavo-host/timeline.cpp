/*
 * Writes timestamped records to one stream, as aligned text or as one JSON object per line. Emit
 * formats a record and then, under the one mutex, writes it or queues it: while a thread holds the
 * others back, their lines wait in m_Held until FlushHeld or the next Emit that writes directly.
 * Every write passes through WriteLocked, which takes the live line away before the text and
 * redraws it after, and which keeps the first write error.
 */
#include "tools/qavo-host/timeline.h"

#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdlib>
#include <cstring>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace qavo::harness {

// Formats twice: once to measure, once into a string of that length. The first pass uses up its
// argument list, hence the copy. A formatting error gives an empty string.
std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        // The extra byte is for the terminator, which lands on the string's own.
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

bool IsTerminal(std::FILE* stream) {
    if (stream == nullptr) {
        return false;
    }
#ifdef _WIN32
    return _isatty(_fileno(stream)) != 0;
#else
    return isatty(fileno(stream)) != 0;
#endif
}

bool UseColour(std::FILE* stream) {
    const char* noColour = std::getenv("NO_COLOR");
    const char* term = std::getenv("TERM");
    // An empty NO_COLOR counts as not set.
    if ((noColour != nullptr && noColour[0] != '\0') || (term != nullptr && std::strcmp(term, "dumb") == 0)) {
        return false;
    }
    return IsTerminal(stream);
}

Timeline::Timeline(std::FILE* out, OutputFormat format)
    : m_Out(out), m_Format(format), m_Colour(format == OutputFormat::Text && UseColour(out)),
      m_Start(Clock::now()) {}

double Timeline::Now() const {
    return std::chrono::duration<double>(Clock::now() - m_Start).count();
}

uint64_t Timeline::Emit(const std::string& tag, const std::string& kind, const std::string& text,
                        const nlohmann::json& fields) {
    return Emit(Now(), tag, kind, text, fields);
}

uint64_t Timeline::Emit(double at, const std::string& tag, const std::string& kind, const std::string& text,
                        const nlohmann::json& fields) {
    if (m_Out == nullptr) {
        return 0;
    }
    const std::string out = Format(at, tag, kind, text, fields);
    std::lock_guard<std::mutex> hold(m_Lock);
    // The line is kept for later. Its number, counted from 1, can be passed to FlushHeld to
    // release everything up to it; a return of 0 means nothing was queued.
    if (m_Holding && std::this_thread::get_id() != m_Owner) {
        m_Held.push_back(Held{++m_HeldNumber, out, tag == "FAIL"});
        return m_HeldNumber;
    }
    // Older held lines go first, so this record does not overtake them.
    FlushHeldLocked(UINT64_MAX);
    WriteLocked(out, tag == "FAIL");
    return 0;
}

// Writes at once, ahead of whatever is held, whichever thread calls.
void Timeline::EmitLeavingHeld(const std::string& tag, const std::string& kind, const std::string& text,
                               const nlohmann::json& fields) {
    if (m_Out == nullptr) {
        return;
    }
    const std::string out = Format(Now(), tag, kind, text, fields);
    std::lock_guard<std::mutex> hold(m_Lock);
    WriteLocked(out, tag == "FAIL");
}

// The calling thread becomes the one whose lines go straight out.
void Timeline::HoldOthers() {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Holding = true;
    m_Owner = std::this_thread::get_id();
}

void Timeline::FlushHeld(uint64_t upTo) {
    std::lock_guard<std::mutex> hold(m_Lock);
    FlushHeldLocked(upTo);
}

// The caller must already have m_Lock, which is not recursive. Numbers rise along the queue, so
// checking the front is enough.
void Timeline::FlushHeldLocked(uint64_t upTo) {
    while (!m_Held.empty() && m_Held.front().number <= upTo) {
        WriteLocked(m_Held.front().text, m_Held.front().failure);
        m_Held.pop_front();
    }
}

std::string Timeline::Format(double at, const std::string& tag, const std::string& kind,
                             const std::string& text, const nlohmann::json& fields) const {
    std::string out;
    if (m_Format == OutputFormat::Json) {
        nlohmann::json line = nlohmann::json::object();
        // A null value, as for a record without fields, is skipped because update accepts only
        // objects.
        if (fields.is_object()) {
            line.update(fields);
        }
        // The record's own kind and time: a field of the same name never takes their place.
        line["t"] = static_cast<double>(std::llround(at * 1000.0)) / 1000.0;
        line["kind"] = kind;
        // Trace lines are the module's raw bytes; never let one break the JSON stream.
        out = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
        // At 1.5 s with the tag FAIL the stamp is 8 + 2 + 4 = 14 characters, so later lines of the
        // same text are indented by 15.
        const std::string stamp = Printf("%8.3f  %-4s", at, tag.c_str());
        const std::string indent(stamp.size() + 1, ' ');
        size_t start = 0;
        bool first = true;
        // The body runs at least once, so an empty text still gets its stamped line.
        do {
            const size_t end = text.find('\n', start);
            const std::string piece =
                text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            out += (first ? stamp + " " : indent) + piece + "\n";
            first = false;
            start = end == std::string::npos ? std::string::npos : end + 1;
        } while (start != std::string::npos);
    }
    return out;
}

void Timeline::Write(const std::string& text, bool failure) {
    std::lock_guard<std::mutex> hold(m_Lock);
    WriteLocked(text, failure);
}

// Needs m_Lock held. The erase and draw callbacks run under it too, so they must not call back
// into methods that lock.
void Timeline::WriteLocked(const std::string& text, bool failure) {
    if (m_Erase) {
        m_Erase();
    }
    // The colour reset goes before the final newline, so the text must not be empty and must end
    // in one, as Format's output does.
    const std::string painted =
        failure && m_Colour ? "\x1b[1;31m" + text.substr(0, text.size() - 1) + "\x1b[0m\n" : text;
    // Cleared first so that an old errno is not taken for this write's; EIO stands in when the
    // library sets none.
    errno = 0;
    const size_t written = std::fwrite(painted.data(), 1, painted.size(), m_Out);
    if ((written != painted.size() || std::fflush(m_Out) != 0) && m_WriteError == 0) {
        m_WriteError = errno != 0 ? errno : EIO;
    }
    if (m_Draw) {
        m_Draw();
    }
}

void Timeline::Record(const std::string& kind, const nlohmann::json& fields) {
    if (m_Format == OutputFormat::Json) {
        Emit("", kind, "", fields);
    }
}

void Timeline::Section(const std::string& title) {
    // Read once, before any output, so the heading carries the moment the section began.
    const double at = Now();
    if (m_Format == OutputFormat::Json) {
        Emit(at, "==", "section", title, nlohmann::json{{"title", title}});
        return;
    }
    if (m_Out != nullptr) {
        // Held lines belong to the section before, so they go out ahead of the blank line.
        FlushHeld();
        Write("\n", false);
    }
    Emit(at, "==", "section", "== " + title + " ==", nlohmann::json{{"title", title}});
}

void Timeline::SetLiveLine(std::function<void()> erase, std::function<void()> draw, bool drawNow) {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Erase = std::move(erase);
    m_Draw = std::move(draw);
    // Without drawNow the live line first appears after the next write.
    if (m_Draw && drawNow) {
        m_Draw();
    }
}

void Timeline::ClearLiveLine() {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Erase) {
        m_Erase();
    }
    m_Erase = nullptr;
    m_Draw = nullptr;
}

// Erases with the old callback before the new drawing replaces the line; the erase callback itself
// stays.
void Timeline::UpdateLiveLine(std::function<void()> draw) {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (m_Erase) {
        m_Erase();
    }
    m_Draw = std::move(draw);
    if (m_Draw) {
        m_Draw();
    }
}

// Zero as long as every write has succeeded; later failures do not replace the first.
int Timeline::WriteError() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_WriteError;
}

} // namespace qavo::harness
