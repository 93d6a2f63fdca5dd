/*
 * Runs a wait as a series of short steps, so that a countdown and Ctrl-C stay responsive until the
 * step succeeds or the deadline passes. WaitVisibly owns the countdown for exactly the length of
 * the wait, and SleepVisibly is the same loop with a step that only sleeps. WaitRecord is
 * separate: its caller brackets a wait with Open and Close, which put the matching entries on the
 * timeline.
 */
#include "tools/qavo-host/visible_wait.h"

#include <cmath>
#include <thread>

#include "tools/qavo-host/interrupt.h"

namespace qavo::harness {

namespace {

using Clock = Timeline::Clock;
constexpr auto kSlice = std::chrono::milliseconds(100);

// The countdown lives on standard error, so it never mixes into a timeline that is piped or saved.
class Countdown {
  public:
    Countdown(Timeline& timeline, std::string what, Clock::time_point deadline)
        : m_Timeline(timeline), m_What(std::move(what)), m_Deadline(deadline), m_Shown(IsTerminal(stderr)) {
        if (m_Shown) {
            // Draw also sets m_Last, so the first Tick does not redraw the same second.
            m_Timeline.SetLiveLine([] { std::fputs("\r\x1b[K", stderr); }, Draw(Left()));
        }
    }
    ~Countdown() {
        if (m_Shown) {
            m_Timeline.ClearLiveLine();
            std::fflush(stderr);
        }
    }
    Countdown(const Countdown&) = delete;
    Countdown& operator=(const Countdown&) = delete;

    void Tick() {
        // Ticks come with each slice, but the line is redrawn only when the rounded-up second
        // changes: 6.2 s left shows as 7.
        const long left = Left();
        if (m_Shown && left != m_Last) {
            m_Timeline.UpdateLiveLine(Draw(left));
        }
    }

  private:
    long Left() const {
        const double seconds = std::chrono::duration<double>(m_Deadline - Clock::now()).count();
        return seconds > 0 ? static_cast<long>(std::ceil(seconds)) : 0;
    }
    std::function<void()> Draw(long left) {
        m_Last = left;
        const std::string text =
            "  waiting for " + m_What + "... " + std::to_string(left) + " s (Ctrl-C stops)";
        // The text is captured by value because the timeline keeps this function and calls it
        // after Draw has returned.
        return [text] {
            std::fputs(text.c_str(), stderr);
            std::fflush(stderr);
        };
    }

    Timeline& m_Timeline;
    std::string m_What;
    Clock::time_point m_Deadline;
    bool m_Shown;
    long m_Last = -1;
};

} // namespace

WaitOutcome WaitVisibly(Timeline& timeline, const std::string& what, Clock::time_point deadline,
                        const std::function<bool(Clock::time_point)>& step) {
    Countdown countdown(timeline, what, deadline);
    while (true) {
        if (Interrupted()) {
            return WaitOutcome::Interrupted;
        }
        const Clock::time_point now = Clock::now();
        // The last slice is cut to the deadline: a 250 ms wait steps to 100, 200 and then 250 ms.
        const Clock::time_point sliceEnd = now + kSlice < deadline ? now + kSlice : deadline;
        if (step(sliceEnd)) {
            return WaitOutcome::Done;
        }
        // Tested after the step, so even a deadline already past gets one try. Ctrl-C during the
        // last slice is reported as an interruption, not a timeout.
        if (Clock::now() >= deadline) {
            return Interrupted() ? WaitOutcome::Interrupted : WaitOutcome::TimedOut;
        }
        countdown.Tick();
    }
}

bool SleepVisibly(Timeline& timeline, const std::string& what, uint32_t ms) {
    const Clock::time_point end = Clock::now() + std::chrono::milliseconds(ms);
    const WaitOutcome outcome = WaitVisibly(timeline, what, end, [end](Clock::time_point sliceEnd) {
        std::this_thread::sleep_until(sliceEnd);
        return Clock::now() >= end;
    });
    // TimedOut also means the full time passed: the deadline can fall between the step's clock
    // reading and the loop's.
    return outcome != WaitOutcome::Interrupted;
}

WaitRecord::WaitRecord(Timeline& timeline, std::string kind, nlohmann::json fields)
    : m_Timeline(timeline), m_Kind(std::move(kind)), m_Fields(std::move(fields)), m_Start(Clock::now()) {}

void WaitRecord::Open(const std::string& text) {
    // Restarts the clock, so waited_ms leaves out any time between construction and opening.
    m_Start = Clock::now();
    nlohmann::json fields = m_Fields;
    fields["state"] = "waiting";
    m_Timeline.EmitLeavingHeld("wait", m_Kind, text, fields);
}

void WaitRecord::Close(const std::string& tag, const std::string& text, const std::string& state,
                       const nlohmann::json& extra, bool shown, uint64_t through) {
    nlohmann::json fields = m_Fields;
    fields["state"] = state;
    fields["waited_ms"] = ElapsedMs();
    // Merged last, so a key in extra replaces one of the same name, even state or waited_ms.
    fields.update(extra);
    if (through != 0) {
        // What came after the awaited entry stays held for the script's next line.
        m_Timeline.FlushHeld(through);
        if (shown) {
            m_Timeline.EmitLeavingHeld(tag, m_Kind, text, fields);
        } else if (m_Timeline.Format() == OutputFormat::Json) {
            m_Timeline.EmitLeavingHeld("", m_Kind, "", fields);
        }
    } else if (shown) {
        m_Timeline.Emit(tag, m_Kind, text, fields);
    } else {
        m_Timeline.Record(m_Kind, fields);
    }
}

long long WaitRecord::ElapsedMs() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - m_Start).count();
}

const char* WaitStateName(WaitOutcome outcome) {
    switch (outcome) {
    case WaitOutcome::Done:
        return "arrived";
    case WaitOutcome::TimedOut:
        return "timed_out";
    case WaitOutcome::Interrupted:
        return "interrupted";
    }
    return "arrived";
}

} // namespace qavo::harness
