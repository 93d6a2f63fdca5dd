// The harness's one output: a timeline of what the host sent, what came back, the module's events and
// trace lines, each stamped with the time since the harness started. Readable text by default, JSON
// Lines with --json. Safe to call from any thread: the module's events and trace lines arrive on
// platform and timer threads.
#pragma once

#include <chrono>
#include <cstdio>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace qavo::harness {

enum class OutputFormat { Text, Json };

class Timeline {
  public:
    using Clock = std::chrono::steady_clock;

    Timeline(std::FILE* out, OutputFormat format);

    // Seconds since the timeline started.
    double Now() const;
    OutputFormat Format() const { return m_Format; }

    // One entry. `tag` is the short column in the text form ("->", "<-", "ev", "t3", "sim", "==" ...);
    // `text` its readable content, possibly several lines; `fields` the same facts for JSON, to which
    // "t" and "kind" are added.
    void Emit(const std::string& tag, const std::string& kind, const std::string& text,
              const nlohmann::json& fields);
    void Emit(double at, const std::string& tag, const std::string& kind, const std::string& text,
              const nlohmann::json& fields);

    // A headline of the scenario, set apart in the text form.
    void Section(const std::string& title);

  private:
    std::FILE* m_Out;
    OutputFormat m_Format;
    Clock::time_point m_Start;
    std::mutex m_Lock;
};

// Formats like printf into a std::string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qavo::harness
