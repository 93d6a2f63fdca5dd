#include "tools/qavo-host/timeline.h"

#include <cmath>
#include <cstdarg>

namespace qavo::harness {

std::string Printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    va_list copy;
    va_copy(copy, args);
    const int length = std::vsnprintf(nullptr, 0, format, copy);
    va_end(copy);
    std::string text(length > 0 ? static_cast<size_t>(length) : 0, '\0');
    if (length > 0) {
        std::vsnprintf(text.data(), text.size() + 1, format, args);
    }
    va_end(args);
    return text;
}

Timeline::Timeline(std::FILE* out, OutputFormat format)
    : m_Out(out), m_Format(format), m_Start(Clock::now()) {}

double Timeline::Now() const {
    return std::chrono::duration<double>(Clock::now() - m_Start).count();
}

void Timeline::Emit(const std::string& tag, const std::string& kind, const std::string& text,
                    const nlohmann::json& fields) {
    Emit(Now(), tag, kind, text, fields);
}

void Timeline::Emit(double at, const std::string& tag, const std::string& kind, const std::string& text,
                    const nlohmann::json& fields) {
    std::string out;
    if (m_Format == OutputFormat::Json) {
        nlohmann::json line = nlohmann::json::object();
        line["t"] = static_cast<double>(std::llround(at * 1000.0)) / 1000.0;
        line["kind"] = kind;
        if (fields.is_object()) {
            line.update(fields);
        }
        // Trace lines are the module's raw bytes; never let one break the JSON stream.
        out = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n";
    } else {
        const std::string stamp = Printf("%8.3f  %-4s", at, tag.c_str());
        const std::string indent(stamp.size() + 1, ' ');
        size_t start = 0;
        bool first = true;
        do {
            const size_t end = text.find('\n', start);
            const std::string piece =
                text.substr(start, end == std::string::npos ? std::string::npos : end - start);
            out += (first ? stamp + " " : indent) + piece + "\n";
            first = false;
            start = end == std::string::npos ? std::string::npos : end + 1;
        } while (start != std::string::npos);
    }
    std::lock_guard<std::mutex> hold(m_Lock);
    std::fwrite(out.data(), 1, out.size(), m_Out);
    std::fflush(m_Out);
}

void Timeline::Section(const std::string& title) {
    const double at = Now();
    if (m_Format == OutputFormat::Json) {
        Emit(at, "==", "section", title, nlohmann::json{{"title", title}});
        return;
    }
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        std::fputs("\n", m_Out);
    }
    Emit(at, "==", "section", "== " + title + " ==", nlohmann::json{{"title", title}});
}

} // namespace qavo::harness
