// The harness's one output: a timeline of what the host sent, what came back, the module's events and
// trace lines, each stamped with the time since the harness started. Readable text by default, JSON
// Lines with --json. Safe to call from any thread: the module's events and trace lines arrive on
// platform and timer threads.
#pragma once

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

namespace qavo::harness {

enum class OutputFormat { Text, Json };

class Timeline {
  public:
    using Clock = std::chrono::steady_clock;

    // `out` null: nothing is printed (the value-only mode keeps standard output for the value).
    Timeline(std::FILE* out, OutputFormat format);

    // Seconds since the timeline started.
    double Now() const;
    OutputFormat Format() const { return m_Format; }

    // One entry. `tag` is the short column in the text form ("->", "<-", "ev", "t3", "sim", "==" ...);
    // `text` its readable content, possibly several lines; `fields` the same facts for JSON, to which
    // "t" and "kind" are added. A "FAIL" entry is red on a colour terminal.
    // Returns the entry's number while it is held (see HoldOthers), else 0.
    uint64_t Emit(const std::string& tag, const std::string& kind, const std::string& text,
                  const nlohmann::json& fields);
    uint64_t Emit(double at, const std::string& tag, const std::string& kind, const std::string& text,
                  const nlohmann::json& fields);

    // From now on, entries made on other threads than the calling one (the module's events and the
    // trace lines of its own threads) are held, in arrival order, until this thread makes an entry,
    // which first writes what is held. So what the module did before it let the script go on comes
    // before the script's next line in every run, whatever the threads' timing.
    void HoldOthers();
    // This thread's entry that leaves held entries held: the start of a wait, which the events it
    // waits for follow whether they came before or during it.
    void EmitLeavingHeld(const std::string& tag, const std::string& kind, const std::string& text,
                         const nlohmann::json& fields);
    // Writes the held entries up to number `upTo` (all of them by default).
    void FlushHeld(uint64_t upTo = UINT64_MAX);

    // An entry for JSON readers only: in the text form it would repeat what a line already says.
    void Record(const std::string& kind, const nlohmann::json& fields);

    // A headline of the scenario, set apart in the text form.
    void Section(const std::string& title);

    // A line kept below the timeline on the terminal (a countdown, the shell's prompt and input):
    // `erase` wipes it and `draw` puts it back; every entry is printed between the two. Set on the
    // thread that owns the terminal; clear (`erase` runs once more) before drawing anything else.
    // `drawNow` false: the owner draws it itself (the shell's line editor prints its own prompt).
    void SetLiveLine(std::function<void()> erase, std::function<void()> draw, bool drawNow = true);
    void ClearLiveLine();
    // Redraws the live line with new content, e.g. the next second of a countdown.
    void UpdateLiveLine(std::function<void()> draw);

    // The errno of the first failed write, 0 when every write went through.
    int WriteError() const;

  private:
    struct Held {
        uint64_t number;
        std::string text;
        bool failure;
    };

    std::string Format(double at, const std::string& tag, const std::string& kind, const std::string& text,
                       const nlohmann::json& fields) const;
    void Write(const std::string& text, bool failure);
    // With m_Lock held.
    void WriteLocked(const std::string& text, bool failure);
    void FlushHeldLocked(uint64_t upTo);

    std::FILE* m_Out;
    OutputFormat m_Format;
    bool m_Colour = false;
    Clock::time_point m_Start;
    mutable std::mutex m_Lock;
    std::function<void()> m_Erase;
    std::function<void()> m_Draw;
    int m_WriteError = 0;
    bool m_Holding = false;
    std::thread::id m_Owner;
    std::deque<Held> m_Held;
    uint64_t m_HeldNumber = 0;
};

// Whether a stream is an interactive terminal, and whether colour may be used on it (not with
// NO_COLOR set, not on a dumb terminal).
bool IsTerminal(std::FILE* stream);
bool UseColour(std::FILE* stream);

// Formats like printf into a std::string.
std::string Printf(const char* format, ...) __attribute__((format(printf, 1, 2)));

} // namespace qavo::harness
