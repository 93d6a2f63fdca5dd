/*
 * Drives a loaded action module through five scripted phases against the simulated modem, from
 * plug-in to hot-unplug. The phases are chained with &&, so the first one that fails ends the
 * scenario and its reason goes into the summary. Each phase changes something through the host or
 * the simulator and learns the module's reaction from the inbox, whose position is read before the
 * step that triggers the reaction. Later phases rely on state left by earlier ones, such as the
 * radio being on. Meanwhile a second thread samples the modem's temperature, and everything
 * gathered feeds one plot, drawn after the summary.
 */
#include "tools/qavo-host/demo_scenario.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "host/status_codes.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/interrupt.h"
#include "tools/qavo-host/thermal_plot.h"
#include "tools/qavo-host/visible_wait.h"

namespace qavo::harness {

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

// The 10 degrees between the two thresholds keep the radio from flipping back and forth at one
// temperature: at 50 °C React leaves it as it is, whether on or off.
constexpr int kLowerThreshold = 45; // PAT0: radio back on at or below
constexpr int kUpperThreshold = 55; // PAT1: radio off at or above
constexpr double kStartCelsius = 38.0;
// Ambient has to stay below kLowerThreshold and load above kUpperThreshold; otherwise one of the
// crossings would not come and the policy phase would run into kPolicyPhaseLimit.
constexpr double kAmbientCelsius = 36.0;
constexpr double kLoadCelsius = 70.0;
constexpr uint32_t kTimeConstantMs = 7000;
constexpr int kPolicyCycles = 2; // radio off and back on, twice
// Covers all cycles of the phase together, not each one.
constexpr auto kPolicyPhaseLimit = std::chrono::seconds(40);
constexpr auto kEventWait = milliseconds(6000);
constexpr auto kDetectionWait = milliseconds(15000); // one detection interval (10 s) and margin
constexpr auto kRfPause = milliseconds(1200);        // lets each RF change stand apart on the timeline
constexpr double kCoolingWhileAway = 3.0;            // degrees the modem loses while unplugged
// Used for both plug-ins, so the modem comes back under the same interface id it left with.
constexpr const char* kDemoInterfaceId = "{5D1A9C3E-7B2F-4E61-A0C4-93B8F2D6E157}";

// Samples the modem's own temperature for the plot, off the main thread so long module calls leave no
// holes in the curve.
class Sampler {
  public:
    // Starting the thread in the body rather than in the initialiser list means that the lock, the
    // flag and the sample list exist before Run touches them.
    Sampler(ModemControl& sim, Timeline& timeline) : m_Sim(sim), m_Timeline(timeline) {
        m_Thread = std::thread([this] { Run(); });
    }
    // Destroying a std::thread that is still joinable terminates the process, so an exit from
    // Demo::Run by exception has to pass through Stop as well.
    ~Sampler() { Stop(); }
    Sampler(const Sampler&) = delete;
    Sampler& operator=(const Sampler&) = delete;

    // Can be called more than once: Demo::Run calls it and the destructor calls it again, when
    // joinable() is already false. The flag is set under the lock so that Run cannot miss it
    // between testing the predicate and going to sleep. The lock is released before join, because
    // Run needs it to wake up and finish.
    void Stop() {
        {
            std::lock_guard<std::mutex> hold(m_Lock);
            m_Stop = true;
        }
        m_Wake.notify_all();
        if (m_Thread.joinable()) {
            m_Thread.join();
        }
    }
    // Returns a copy made under the lock, so it can also be called while Run is still appending.
    std::vector<PlotSample> Samples() {
        std::lock_guard<std::mutex> hold(m_Lock);
        return m_Samples;
    }

  private:
    // Holds m_Lock except while asleep in wait_for, so Stop and Samples may have to wait for one
    // temperature reading. The first sample is taken at once, the next ones about 200 ms apart.
    // When the simulator has no temperature to give, nothing is added, which leaves a gap rather
    // than a zero.
    void Run() {
        std::unique_lock<std::mutex> hold(m_Lock);
        while (!m_Stop) {
            if (const std::optional<int32_t> tenths = m_Sim.Temperature()) {
                // The simulator counts in tenths of a degree: 385 becomes 38.5.
                m_Samples.push_back(PlotSample{m_Timeline.Now(), *tenths / 10.0});
            }
            m_Wake.wait_for(hold, milliseconds(200), [this] { return m_Stop; });
        }
    }

    ModemControl& m_Sim;
    Timeline& m_Timeline;
    std::mutex m_Lock;
    std::condition_variable m_Wake;
    bool m_Stop = false;
    std::vector<PlotSample> m_Samples;
    std::thread m_Thread;
};

// One run of the scenario. It keeps references to everything passed in, options included, so those
// objects have to outlive it. The cycle count, the radio state and the plot carry over from phase
// to phase and are not reset, so an object serves for a single Run.
class Demo {
  public:
    Demo(ActionHost& host, ModemControl& sim, HostInbox& inbox, Timeline& timeline,
         const DemoOptions& options)
        : m_Host(host), m_Sim(sim), m_Inbox(inbox), m_Timeline(timeline), m_Options(options) {}

    // The order after the phases matters: the sampler is stopped before its samples are taken, so
    // the curve is complete, and Summarise runs before rendering because it sets the plot's
    // duration and adds the event markers. A failed or interrupted run is drawn too, with what was
    // gathered until then.
    int Run() {
        Sampler sampler(m_Sim, m_Timeline);
        const bool ok =
            Introduce() && PlugIn() && ProgramThresholds() && PassivePolicy() && RfChannels() && HotUnplug();
        sampler.Stop();
        m_Plot.modem = sampler.Samples();
        Summarise(ok);
        if (m_Options.plot != nullptr) {
            m_Plot.title = "qavo-host demo: DOV_WWAN modem temperature, thresholds and events";
            *m_Options.plot = RenderThermalPlot(m_Plot);
        }
        return ok ? 0 : 1;
    }

  private:
    void Say(const std::string& text) { m_Timeline.Emit("##", "note", text, nlohmann::json{{"text", text}}); }

    // After Ctrl-C the step did not fail, it was stopped: the summary says so, not a FAIL line.
    bool Fail(const std::string& why) {
        if (Stopped()) {
            m_Failure = "interrupted";
            return false;
        }
        // The result is false on both paths, so a phase can leave with `return Fail(error)` or
        // chain it after a condition with ||. m_Failure keeps the reason for Summarise.
        m_Failure = why;
        m_Timeline.Emit("FAIL", "error", why, nlohmann::json{{"error", why}});
        return false;
    }

    // Every step checks this first: after Ctrl-C nothing more is asked of the module.
    bool Check(const std::string& what, bool condition) {
        // An interruption outranks the result: even a condition that holds gives false after
        // Ctrl-C, so the caller leaves its phase.
        if (Stopped()) {
            return Fail("interrupted");
        }
        return condition || Fail(what);
    }

    // An empty result stands for an interruption, a failed call or an answer without a scalar;
    // callers pass has_value() to Check, which tells the interruption apart from the rest. The
    // status alone would not do, since HotUnplug expects QAVO_OK with no value when the modem is
    // gone.
    std::optional<uint32_t> ReadTemperature() {
        if (Stopped()) {
            return std::nullopt;
        }
        const Reply reply = m_Host.Get("_TMP");
        if (reply.status != QAVO_OK || reply.shape != Reply::Shape::Scalar) {
            return std::nullopt;
        }
        // The module answers in whole degrees, unlike the simulator, so nothing is divided here.
        m_Plot.hostReads.push_back(PlotSample{m_Timeline.Now(), static_cast<double>(reply.scalar)});
        return reply.scalar;
    }

    // Waits for the module's event of this type that arrived after `from`, with a countdown on a
    // terminal; Ctrl-C ends it. `announce`: a wait long enough to notice gets its own line, so the
    // timeline never falls silent, and a closing one.
    std::optional<ReceivedEvent> WaitFor(EventType type, size_t from, Clock::duration limit,
                                         const std::string& what, const std::string& announce = {}) {
        // `from` has to be read from EventCount() before the action that triggers the event. Read
        // afterwards, it could lie past an event that arrived during the call, and the wait would
        // time out.
        std::optional<ReceivedEvent> event;
        const WaitOutcome outcome =
            WaitAnnounced(what, announce, limit, type, [&](Clock::time_point sliceEnd) {
                event = m_Inbox.TakeEvent(
                    from, [type](const ReceivedEvent& e) { return e.type == type; }, sliceEnd);
                return event.has_value();
            });
        return outcome == WaitOutcome::Done ? event : std::nullopt;
    }

    // One wait with its opening and closing records; `announce` empty: JSON records only.
    WaitOutcome WaitAnnounced(const std::string& what, const std::string& announce, Clock::duration limit,
                              std::optional<EventType> event,
                              const std::function<bool(Clock::time_point)>& step) {
        const auto ms = std::chrono::duration_cast<milliseconds>(limit).count();
        nlohmann::json fields{{"text", announce.empty() ? "waiting for " + what : announce},
                              {"timeout_ms", ms}};
        // The wait for the first detection poll watches the trace and passes no event, so its
        // record has no event fields.
        if (event) {
            fields["event"] = *event;
            fields["event_name"] = EventTypeName(*event);
        }
        WaitRecord record(m_Timeline, "wait", fields);
        // Without an announcement the opening record is written here directly, with its state
        // filled in by hand; the WaitRecord still measures the time and writes the closing.
        if (announce.empty()) {
            fields["state"] = "waiting";
            m_Timeline.Record("wait", fields);
        } else {
            // Whole seconds, rounded down: a limit of 15000 ms reads as up to 15 s.
            record.Open(announce + Printf(" (up to %lld s)", static_cast<long long>(ms / 1000)));
        }
        const WaitOutcome outcome = WaitVisibly(m_Timeline, what, Clock::now() + limit, step);
        const std::string state = WaitStateName(outcome);
        record.Close("wait",
                     outcome == WaitOutcome::Done
                         ? what + " after " + std::to_string(record.ElapsedMs()) + " ms"
                     : outcome == WaitOutcome::TimedOut
                         ? "no " + what + " within " + std::to_string(ms / 1000) + " s"
                         : "interrupted after " + std::to_string(record.ElapsedMs()) + " ms",
                     state, nlohmann::json::object(), !announce.empty());
        return outcome;
    }

    bool Stopped() const { return Interrupted(); }

    // Has nothing that can fail; it returns true so that it can head the chain in Run.
    bool Introduce() {
        Say("qavo-host plays the QAVO framework. It loaded the module above exactly as the framework does "
            "and");
        Say("now drives " + m_Sim.Kind() + ". Columns: seconds since start, then who speaks:");
        Say("  ->  the host calls the module     <-  the module's answer      ev  an event the module sent");
        Say("  tN  a module trace line, level N  sim the simulated modem      pol the host's thermal policy");
        return true;
    }

    // Leaves the modem plugged in at 38 °C (380 tenths) with the radio on, which is the state
    // m_RadioOn starts from and the policy phase relies on.
    bool PlugIn() {
        m_Timeline.Section("1. A modem appears; the host asks what the module offers");
        std::string error;
        // The || stops at the first call that fails, so `error` holds the message of that call.
        if (!m_Sim.AddModem(true, kDemoInterfaceId, error) ||
            !m_Sim.SetTemperature("", static_cast<int32_t>(kStartCelsius * 10), error)) {
            return Fail(error);
        }
        const Reply table = m_Host.Get("PPSS");
        if (!Check("PPSS did not return the performance-state table",
                   table.status == QAVO_OK && table.shape == Reply::Shape::Ppss)) {
            return false;
        }
        Say("Two performance states: the host selects one with SPPC (0 = radio on, 1 = radio off).");
        Say("The first real request makes the module find and configure the modem:");
        const std::optional<uint32_t> temperature = ReadTemperature();
        if (!Check("the first _TMP returned no temperature", temperature.has_value())) {
            return false;
        }
        // PPPS and SPPC count in opposite directions: PPPS answers 1 for radio on, while SPPC is
        // sent 0 to switch it on.
        const Reply radio = m_Host.Get("PPPS");
        return Check("PPPS did not report the radio on",
                     radio.status == QAVO_OK && radio.shape == Reply::Shape::Scalar && radio.scalar == 1);
    }

    // Sets both values through the module, then asks the simulator what the modem holds. A module
    // that answered QAVO_OK without passing the values on would therefore still fail here.
    bool ProgramThresholds() {
        m_Timeline.Section("2. The host programs the two thresholds");
        if (!Check("set PAT0 failed", m_Host.Set("PAT0", kLowerThreshold) == QAVO_OK) ||
            !Check("set PAT1 failed", m_Host.Set("PAT1", kUpperThreshold) == QAVO_OK)) {
            return false;
        }
        m_Plot.lowerThreshold = kLowerThreshold;
        m_Plot.upperThreshold = kUpperThreshold;
        // The host sends whole degrees and the modem keeps tenths: 45 must show up as 450 and 55
        // as 550.
        const auto held = m_Sim.Thresholds();
        if (!Check("the modem does not hold the thresholds",
                   held && held->first == kLowerThreshold * 10 && held->second == kUpperThreshold * 10)) {
            return false;
        }
        Say(Printf("The modem now holds %d °C and %d °C (it confirmed by echoing the payload).",
                   kLowerThreshold, kUpperThreshold));
        return true;
    }

    // React to one threshold event the way a passive policy does: read, compare, switch.
    bool React() {
        // The event is not taken to say which threshold was crossed; the temperature read now
        // decides, together with the state of the radio.
        const std::optional<uint32_t> temperature = ReadTemperature();
        if (!Check("the temperature could not be read after a threshold event", temperature.has_value())) {
            return false;
        }
        const int c = static_cast<int>(*temperature);
        // Testing m_RadioOn keeps the radio from being switched off twice: 56 °C with the radio on
        // sends SPPC 1, while 56 °C with it already off falls through to the last case.
        if (c >= kUpperThreshold && m_RadioOn) {
            Policy(Printf("%d °C is at or above the upper threshold %d °C: radio off (SPPC 1)", c,
                          kUpperThreshold),
                   c, "radio_off", kUpperThreshold);
            return Switch(false);
        }
        if (c <= kLowerThreshold && !m_RadioOn) {
            Policy(Printf("%d °C is at or below the lower threshold %d °C: radio on again (SPPC 0)", c,
                          kLowerThreshold),
                   c, "radio_on", kLowerThreshold);
            return Switch(true);
        }
        // Reached for instance on the way up, when the lower threshold is crossed and 46 °C is
        // read with the radio on. This is no failure, so the phase goes on waiting for events.
        Policy(Printf("%d °C with the radio %s: nothing to do", c, m_RadioOn ? "on" : "off"), c, "none",
               std::nullopt);
        return true;
    }

    // `decision`: radio_off, radio_on or none; `threshold` the one compared with, when one was.
    void Policy(const std::string& text, int celsius, const char* decision, std::optional<int> threshold) {
        // React calls this before Switch, so radio_on in the record is the state the decision was
        // based on. With the decision none, both threshold and sppc are null.
        m_Timeline.Emit(
            "pol", "policy", text,
            nlohmann::json{{"text", text},
                           {"celsius", celsius},
                           {"radio_on", m_RadioOn},
                           {"decision", decision},
                           {"threshold", threshold ? nlohmann::json(*threshold) : nlohmann::json()},
                           {"sppc", std::string(decision) == "radio_off"  ? nlohmann::json(1)
                                    : std::string(decision) == "radio_on" ? nlohmann::json(0)
                                                                          : nlohmann::json()}});
    }

    // Sends SPPC and waits for the confirming event: suspend for off, resume for on. m_RadioOn
    // changes after that confirmation, so a refused or unconfirmed switch leaves it at the last
    // confirmed state.
    bool Switch(bool on) {
        if (Stopped()) {
            return Fail("interrupted");
        }
        // Both are read before SPPC is sent: the confirmation may already be in the inbox when Set
        // returns, and the plot shows the moment of the request.
        const size_t from = m_Inbox.EventCount();
        const double at = m_Timeline.Now();
        if (!Check("SPPC was refused", m_Host.Set("SPPC", on ? 0 : 1) == QAVO_OK)) {
            return false;
        }
        const EventType confirmation = on ? QAVO_EVENT_PARTICIPANT_RESUME : QAVO_EVENT_PARTICIPANT_SUSPEND;
        if (!Check("the module did not confirm the radio switch with " + EventText(confirmation),
                   WaitFor(confirmation, from, kEventWait, EventTypeName(confirmation)).has_value())) {
            return false;
        }
        m_RadioOn = on;
        // A cycle counts once the radio is back on, so the policy phase completes with the radio
        // on. The span runs from request to request, not between confirmations: off at 6.0 s and
        // on at 11.5 s gives 5.5 s.
        if (on) {
            m_Plot.spans.push_back(PlotSpan{m_RadioOffSince, at, PlotSpan::Kind::RadioOff});
            ++m_Cycles;
        } else {
            m_RadioOffSince = at;
        }
        return true;
    }

    // Starts the thermal model, then lets threshold events drive the radio through React until
    // kPolicyCycles cycles are complete. Each turn of the loop looks for Ctrl-C and the overall
    // limit first, then reports if a report is due, then waits briefly for an event.
    bool PassivePolicy() {
        m_Timeline.Section("3. The modem heats under load; the host's passive policy keeps it in bounds");
        ThermalModelSpec model;
        model.ambientC = kAmbientCelsius;
        model.loadC = kLoadCelsius;
        model.timeConstantMs = kTimeConstantMs;
        model.tickMs = 100;
        std::string error;
        if (!m_Sim.SetThermalModel("", model, error)) {
            return Fail(error);
        }
        Say("The policy: radio off at the upper threshold, back on at the lower one. It acts only when the");
        Say("module reports a crossed threshold (QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED), then reads "
            "_TMP.");
        const auto limit = Clock::now() + kPolicyPhaseLimit;
        size_t from = m_Inbox.EventCount();
        auto nextReport = Clock::now();
        while (m_Cycles < kPolicyCycles) {
            if (Stopped()) {
                return Fail("interrupted");
            }
            if (Clock::now() >= limit) {
                return Fail("the policy did not complete its cycles in time");
            }
            if (Clock::now() >= nextReport) {
                ReportModem();
                // Counted on from the planned time rather than from now, so time spent in React
                // does not shift the 2 s rhythm.
                nextReport += std::chrono::seconds(2);
            }
            // The wait ends at the earliest of three times: the next report, the phase limit, or
            // 100 ms from now. The last one bounds how long Ctrl-C can go unnoticed while no event
            // comes.
            const std::optional<ReceivedEvent> event = m_Inbox.TakeEvent(
                from,
                [](const ReceivedEvent& e) { return e.type == QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED; },
                std::min({nextReport, limit, Clock::now() + milliseconds(100)}));
            if (!event) {
                continue;
            }
            // Continues right after the event just taken, not from EventCount(), so a crossing
            // that arrives while React is busy is still found in the next turn.
            from = event->seq + 1;
            if (!React()) {
                return false;
            }
        }
        // Switches the model off for the phases that follow; its other values go along unchanged.
        // The time noted here becomes the start of the ModelOff span that HotUnplug adds.
        model.enabled = false;
        m_ModelOffSince = m_Timeline.Now();
        return m_Sim.SetThermalModel("", model, error) || Fail(error);
    }

    // Reads the simulator and not the module, so a report adds no module call to the timeline.
    // Without a temperature the report is left out.
    void ReportModem() {
        const std::optional<int32_t> tenths = m_Sim.Temperature();
        if (!tenths) {
            return;
        }
        const std::string text =
            Printf("modem at %.1f °C, radio %s: %s", *tenths / 10.0, m_RadioOn ? "on" : "off",
                   m_RadioOn ? "heating under load" : "cooling down");
        m_Timeline.Emit("sim", "sim", text,
                        nlohmann::json{{"action", "sample"}, {"tenths", *tenths}, {"radio_on", m_RadioOn}});
    }

    // Changes the modem's RF channels, waits for the `expected` event and reads the channels back
    // through RFCI. When `data` is given, the event has to carry that value; an event without a
    // value fails as well, since an empty optional differs from a filled one. With nullopt the
    // value is not looked at.
    bool NotifyRf(const std::vector<RfChannel>& channels, EventType expected, std::optional<uint32_t> data) {
        if (!SleepVisibly(m_Timeline, "the next RF change", static_cast<uint32_t>(kRfPause.count()))) {
            return Fail("interrupted");
        }
        const size_t from = m_Inbox.EventCount();
        std::string error;
        if (!m_Sim.NotifyRf("", channels, error)) {
            return Fail(error);
        }
        const std::optional<ReceivedEvent> event =
            WaitFor(expected, from, kEventWait, EventTypeName(expected));
        if (!Check("the module did not report the RF change with " + EventText(expected),
                   event.has_value())) {
            return false;
        }
        if (data && event->Value() != data) {
            return Fail("the RF connection status event carries the wrong status");
        }
        if (Stopped()) {
            return Fail("interrupted");
        }
        // `channels` must not be empty: channel 0 is compared on behalf of the whole list, and it
        // is also the one the handover changes.
        const Reply reply = m_Host.Get("RFCI");
        return Check("RFCI did not return the channels just reported",
                     reply.status == QAVO_OK && reply.shape == Reply::Shape::Rfci &&
                         reply.rfci[0] == channels[0]);
    }

    bool RfChannels() {
        m_Timeline.Section("4. The radio's RF channels change");
        // No channels have been reported by this scenario yet, so the status is checked here but
        // not the shape of the reply.
        const Reply before = m_Host.Get("RFCI");
        if (!Check("RFCI failed", before.status == QAVO_OK)) {
            return false;
        }
        Say("The modem connects on three channels (connection status 1):");
        // The same list is altered step by step, so channels 1 and 2 keep their values through the
        // handover and change just their status at the end.
        std::vector<RfChannel> channels = {RfChannel{1842500, 20000, 3, 1300, 1},
                                           RfChannel{2140000, 10000, 1, 10562, 1},
                                           RfChannel{3550000, 40000, 78, 636666, 1}};
        if (!NotifyRf(channels, QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED, 1)) {
            return false;
        }
        Say("A handover moves channel 0 to another band (a profile change, status unchanged):");
        channels[0] = RfChannel{806000, 10000, 20, 6300, 1};
        if (!NotifyRf(channels, QAVO_EVENT_RF_PROFILE_CHANGED, std::nullopt)) {
            return false;
        }
        Say("The connection drops on every channel (status 0):");
        for (RfChannel& c : channels) {
            c.status = 0;
        }
        return NotifyRf(channels, QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED, 0);
    }

    // Removes the modem, lets one detection poll find nothing, plugs the modem back in and waits
    // for the next poll to report it. Replugging after the first poll, not at once, is what puts
    // both outcomes on the timeline.
    bool HotUnplug() {
        m_Timeline.Section("5. Hot-unplug: the modem vanishes, the module polls until it is back");
        Say("Verbosity 3 first, so the module's detection polls show in its trace:");
        m_Host.SendEvent(QAVO_EVENT_LOG_VERBOSITY_CHANGED, 3);
        if (Stopped()) {
            return Fail("interrupted");
        }
        std::string error;
        const double gone = m_Timeline.Now();
        // Read before the removal, while there is still a modem to ask; the fallback is the
        // starting value of 380 tenths.
        const int32_t lastTenths = m_Sim.Temperature().value_or(static_cast<int32_t>(kStartCelsius * 10));
        if (!m_Sim.RemoveModem("", error)) {
            return Fail(error);
        }
        // Both positions are read before _TMP, the request that starts the detection, so nothing
        // the module traces or sends from then on is skipped.
        const size_t traces = m_Inbox.TraceCount();
        const size_t from = m_Inbox.EventCount();
        const Reply lost = m_Host.Get("_TMP");
        if (!Check("_TMP without a modem should answer QAVO_OK with no value and start detection",
                   lost.status == QAVO_OK && lost.dataSize == 0)) {
            return false;
        }
        Say("No modem answered: the module says QAVO_OK but writes no value, and starts its detection "
            "timer,");
        Say("which polls every 10 s. The host just waits for the module to report the modem back.");
        m_Plot.markers.push_back(PlotMarker{gone, PlotMarker::Kind::ModemGone, "modem unplugged"});
        // The poll is recognised by its trace text and not by an event, so this wait depends on
        // the module's wording and on the verbosity raised above.
        const WaitOutcome polled = WaitAnnounced(
            "the 10 s detection poll", "waiting for the module's first detection poll (every 10 s)",
            kDetectionWait, std::nullopt, [&](Clock::time_point sliceEnd) {
                return m_Inbox.WaitTrace(traces, "DeviceDetectionPollingThread exit status", sliceEnd);
            });
        if (!Check("no detection poll ran within 15 s", polled == WaitOutcome::Done)) {
            return false;
        }
        Say("The first poll found nothing. Plug the modem back in before the next one:");
        // The modem returns 3 degrees cooler than it left: 450 tenths become 420.
        if (!m_Sim.AddModem(true, kDemoInterfaceId, error) ||
            !m_Sim.SetTemperature("", lastTenths - static_cast<int32_t>(kCoolingWhileAway * 10), error)) {
            return Fail(error);
        }
        const double replugged = m_Timeline.Now();
        // The spans join up without gaps: model off until `gone`, modem absent until `replugged`,
        // then undetected until the event arrives.
        m_Plot.spans.push_back(PlotSpan{m_ModelOffSince, gone, PlotSpan::Kind::ModelOff});
        m_Plot.spans.push_back(PlotSpan{gone, replugged, PlotSpan::Kind::ModemAbsent});
        m_Plot.markers.push_back(PlotMarker{replugged, PlotMarker::Kind::ModemBack, "modem plugged back in"});
        const std::optional<ReceivedEvent> back =
            WaitFor(QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED, from, kDetectionWait, "the 10 s detection poll",
                    "waiting for the next detection poll to find the modem (every 10 s)");
        if (!Check("the module did not report the modem back within 15 s", back.has_value())) {
            return false;
        }
        m_Plot.spans.push_back(PlotSpan{replugged, back->at, PlotSpan::Kind::Undetected});
        // PlotEvents later adds a ThresholdEvent marker for this same event, so the recovery
        // carries two markers at one time.
        m_Plot.markers.push_back(
            PlotMarker{back->at, PlotMarker::Kind::Recovery, "detection poll found the modem"});
        Say("The poll reached the modem and the module raised QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED;");
        Say("the host reads the temperature again, as after any threshold event:");
        m_Host.SendEvent(QAVO_EVENT_LOG_VERBOSITY_CHANGED, m_Options.traceLevel);
        if (Stopped()) {
            return Fail("interrupted");
        }
        return Check("the temperature could not be read after recovery", ReadTemperature().has_value());
    }

    void Summarise(bool ok) {
        m_Timeline.Section(ok ? "Done" : "Stopped");
        size_t thresholdEvents = 0;
        size_t rfEvents = 0;
        // The total in the summary also includes suspend and resume events, so it can exceed the
        // two counts together: 4 crossings, 3 RF changes and 4 radio switches make 11 events.
        for (const ReceivedEvent& e : m_Inbox.EventsSince(0)) {
            thresholdEvents += e.type == QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED ? 1 : 0;
            rfEvents +=
                e.type == QAVO_EVENT_RF_PROFILE_CHANGED || e.type == QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED
                    ? 1
                    : 0;
        }
        Say(Printf(
            "%u events from the module: %u threshold crossings, %u RF changes; the radio went off %d times.",
            static_cast<unsigned>(m_Inbox.EventCount()), static_cast<unsigned>(thresholdEvents),
            static_cast<unsigned>(rfEvents), m_Cycles));
        if (!ok) {
            Say("The demo stopped: " + m_Failure);
        } else if (m_Options.plot == nullptr) {
            Say("qavo-host demo --plot demo.svg draws this run: temperature, thresholds and events.");
        }
        m_Plot.duration = m_Timeline.Now();
        PlotEvents();
    }

    // Every event the module sent gets its marker, not only those the scenario waited for.
    void PlotEvents() {
        // These markers are appended after the ones HotUnplug added, so the list is not sorted by
        // time.
        for (const ReceivedEvent& e : m_Inbox.EventsSince(0)) {
            std::string label = EventTypeName(e.type);
            if (const std::optional<uint32_t> value = e.Value()) {
                label += " (data " + std::to_string(*value) + ")";
            }
            switch (e.type) {
            case QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED:
                m_Plot.markers.push_back(PlotMarker{e.at, PlotMarker::Kind::ThresholdEvent, label});
                break;
            case QAVO_EVENT_PARTICIPANT_SUSPEND:
                m_Plot.markers.push_back(PlotMarker{e.at, PlotMarker::Kind::RadioOff, "SPPC 1, " + label});
                break;
            case QAVO_EVENT_PARTICIPANT_RESUME:
                m_Plot.markers.push_back(PlotMarker{e.at, PlotMarker::Kind::RadioOn, "SPPC 0, " + label});
                break;
            // Takes any type not named above, the two RF events among them.
            default:
                m_Plot.markers.push_back(PlotMarker{e.at, PlotMarker::Kind::RfChange, label});
                break;
            }
        }
    }

    ActionHost& m_Host;
    ModemControl& m_Sim;
    HostInbox& m_Inbox;
    Timeline& m_Timeline;
    const DemoOptions& m_Options;
    ThermalPlot m_Plot;
    // Starts true because PlugIn fails unless PPPS reports the radio on; from then on Switch alone
    // changes it.
    bool m_RadioOn = true;
    int m_Cycles = 0;
    // In timeline seconds; set when the radio goes off and read when it comes back on.
    double m_RadioOffSince = 0;
    double m_ModelOffSince = 0;
    std::string m_Failure;
};

} // namespace

int RunDemo(ActionHost& host, ModemControl& sim, HostInbox& inbox, Timeline& timeline,
            const DemoOptions& options) {
    return Demo(host, sim, inbox, timeline, options).Run();
}

} // namespace qavo::harness
