/*
 * Drives one host request at a time against a simulated modem and boils the status, reply bytes,
 * trace lines and modem state down to a single Outcome that a sweep can compare with its table.
 * SetUp records how many platform objects are live and TearDown waits for the same counts, so
 * leaks fail a test whatever its outcome. In between, a test starts the modem, may configure the
 * device, arms a fault and calls Issue; ExpectRecovery then clears the faults and issues a _TMP
 * get. Fallbacks are recognised by counting a trace line, which ties Issue to the recorder's log.
 */
#include "tests/faults/fault_sweep.h"

#include <algorithm>
#include <chrono>
#include <thread>

#if !defined(_WIN32)
#include "platform/testing.h"
#endif

namespace sweep {
namespace {

// The status alone cannot reveal a fallback, because it may be kOk just as for a served request;
// this line in the host's log is what Issue goes by.
constexpr const char* kFallbackLine = "ExecuteMBIMCommands failed\n";
// AddModem takes tenths of a degree while _TMP answers whole degrees: 350 goes in, 35 must come
// out. Change both constants together.
constexpr int32_t kModemTenths = 350; // 35.0 C
constexpr uint32_t kModemDegrees = 35;

bool AllBytes(const std::vector<uint8_t>& bytes, uint8_t value) {
    return std::all_of(bytes.begin(), bytes.end(), [value](uint8_t b) { return b == value; });
}

bool SwitchFailureTraced() {
    const std::string tail = "for command \"SetSoftwareRadioState\"\n";
    for (const std::string& line : ith::Recorder::Get().Lines()) {
        // rfind at position 0 tests the prefix without searching further. The size check must come
        // before the subtraction: the tail has 36 characters, so a 20-character line would wrap 20
        // - 36 to a huge offset and make compare throw.
        if (line.rfind("Got error", 0) == 0 && line.size() >= tail.size() &&
            line.compare(line.size() - tail.size(), tail.size(), tail) == 0)
            return true;
    }
    return false;
}

} // namespace

// Issue hands some of these strings to action.Get and action.Set as the request's key, so editing
// one changes the request and not just a message.
const char* OpcodeText(Opcode opcode) {
    switch (opcode) {
    case Opcode::Tmp:
        return "_TMP";
    case Opcode::Ppps:
        return "PPPS";
    case Opcode::Rfci:
        return "RFCI";
    case Opcode::Ppss:
        return "PPSS";
    case Opcode::Pat0:
        return "PAT0";
    case Opcode::Pat1:
        return "PAT1";
    case Opcode::Sppc:
        return "SPPC";
    }
    return "?";
}

const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::Value:
        return "value";
    case Outcome::Fallback:
        return "fallback";
    case Outcome::Quiet:
        return "quiet";
    case Outcome::Refused:
        return "refused";
    case Outcome::TimerFailed:
        return "timer failed";
    case Outcome::Wrong:
        return "wrong";
    }
    return "?";
}

void SweepTest::SetUp() {
    ModuleTest::SetUp();
#if !defined(_WIN32)
    qavo_fault_reset();
    qavo_platform_stats stats{};
    qavo_platform_get_stats(&stats);
    // TearDown compares by index, so these six counts, the ones gathered there and its names array
    // must keep the same order. What the base fixture already holds is part of the baseline.
    m_Baseline = {stats.live_handles, stats.live_heap_blocks, stats.live_task_blocks,
                  stats.live_bstrs,   stats.live_safearrays,  stats.mta_usage};
#endif
}

void SweepTest::TearDown() {
#if !defined(_WIN32)
    // A failed ASSERT can end a test with a fault still armed. Both fault sets, the platform's and
    // the simulator's, are cleared before the base teardown so that it does not run into one.
    qavo_fault_reset();
#endif
    mbnsim_fault_clear(0);
    ModuleTest::TearDown();
#if !defined(_WIN32)
    // A timer thread closes its handles and frees its record as it ends, after ActionDestroy returned.
    std::vector<long long> now;
    // Counts are read before the deadline is tested, so at least one sample fills the vector.
    // Matching counts end the wait at once; a real leak costs the full ten seconds and is then
    // reported by name.
    for (const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);;) {
        qavo_platform_stats stats{};
        qavo_platform_get_stats(&stats);
        now = {stats.live_handles, stats.live_heap_blocks, stats.live_task_blocks,
               stats.live_bstrs,   stats.live_safearrays,  stats.mta_usage};
        if (now == m_Baseline || std::chrono::steady_clock::now() > limit)
            break;
        std::this_thread::yield();
    }
    const char* const names[] = {"handles", "heap blocks", "task blocks",
                                 "BSTRs",   "safe arrays", "MTA usage"};
    for (size_t i = 0; i < now.size(); ++i)
        EXPECT_EQ(now[i], m_Baseline[i]) << "live " << names[i] << " after ActionDestroy";
#endif
}

// A failed ASSERT here leaves only this helper; the calling test carries on with its next
// statement.
void SweepTest::StartWithModem() {
    modem = AddModem(1, kModemTenths);
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(4), ith::kOk);
}

void SweepTest::Configure() {
    const Observed first = Issue(Opcode::Tmp);
    ASSERT_EQ(first.outcome, Outcome::Value) << first.detail;
}

uint32_t SweepTest::ManagersCreated() const {
    mbnsim_counters counters{};
    mbnsim_get_counters(0, &counters);
    return counters.managers_created;
}

Observed SweepTest::Issue(Opcode opcode) {
    // Earlier requests may have logged the same line, so only growth counts: 1 before and 2 after
    // means this request fell back.
    const size_t fallbacksBefore = host().CountLine(kFallbackLine);
    auto fellBack = [&] { return host().CountLine(kFallbackLine) > fallbacksBefore; };
    Observed seen{Outcome::Value, ith::kOk, {}};
    // Replaces an outcome already chosen, so a fallback that also wrote to the reply ends as
    // Wrong. The status must be stored first, as the text quotes it.
    auto unexpected = [&](const std::string& what) {
        seen.outcome = Outcome::Wrong;
        seen.detail =
            std::string(OpcodeText(opcode)) + ": " + what + " (status " + std::to_string(seen.status) + ")";
        return seen;
    };

    switch (opcode) {
    case Opcode::Tmp:
    case Opcode::Ppps: {
        ith::HostData reply(ith::kDataUInt32, 4, 0xAA);
        // A size the reply must not keep: finding 4 afterwards shows that the get set it.
        reply.record.DataSize = 9;
        seen.status = action.Get(OpcodeText(opcode), reply);
        if (fellBack()) {
            seen.outcome = seen.status == ith::kOk ? Outcome::Fallback : Outcome::TimerFailed;
            if (!AllBytes(reply.bytes, 0xAA))
                return unexpected("a failed request wrote a value");
            return seen;
        }
        const uint32_t expected = opcode == Opcode::Tmp ? kModemDegrees : 1;
        if (seen.status != ith::kOk || reply.record.DataSize != 4 || reply.U32() != expected)
            return unexpected("answered " + std::to_string(reply.U32()) + " with DataSize " +
                              std::to_string(reply.record.DataSize));
        return seen;
    }
    case Opcode::Rfci: {
        ith::HostData reply(ith::kDataBlock, 180, 0xAA);
        seen.status = action.Get("RFCI", reply);
        // RFCI shows its failure in the status, with no fallback line to look for. Other failing
        // statuses drop through to the check below and become Wrong.
        if (seen.status == ith::kPrimitiveActionFailure) {
            seen.outcome = Outcome::Refused;
            if (!AllBytes(reply.bytes, 0xAA))
                return unexpected("a refused reply was written");
            return seen;
        }
        if (seen.status != ith::kOk || reply.record.DataSize != 180 || reply.U32(0) != ith::kDataUInt64 ||
            reply.U32(12) != ith::kDataUInt32)
            return unexpected("no channel reply");
        return seen;
    }
    case Opcode::Ppss: {
        ith::HostData reply(ith::kDataTable, 204, 0);
        seen.status = action.Get("PPSS", reply);
        if (seen.status != ith::kOk || reply.record.DataSize != 204 || reply.U32(4) != 100)
            return unexpected("no performance-state table");
        return seen;
    }
    case Opcode::Pat0:
    case Opcode::Pat1: {
        const int index = opcode == Opcode::Pat0 ? 0 : 1;
        // Thresholds are set in whole degrees and read back from the modem in tenths: PAT0 sends
        // 45 and expects 450 at index 0, PAT1 sends 55 and expects 550 at index 1.
        seen.status = action.Set(OpcodeText(opcode), index == 0 ? 45 : 55);
        if (fellBack()) {
            seen.outcome = seen.status == ith::kOk ? Outcome::Fallback : Outcome::TimerFailed;
            return seen;
        }
        mbnsim_thresholds thresholds{};
        mbnsim_modem_get_thresholds(modem, &thresholds);
        if (seen.status != ith::kOk || thresholds.threshold[index] != (index == 0 ? 450 : 550))
            return unexpected("threshold not programmed");
        return seen;
    }
    case Opcode::Sppc: {
        seen.status = action.Set("SPPC", 1); // radio off
        if (fellBack()) {
            seen.outcome = seen.status == ith::kOk ? Outcome::Fallback : Outcome::TimerFailed;
            return seen;
        }
        // Neither on nor off, so a reading that was never filled in cannot pass for the 0 that
        // means switched off.
        int software = -1;
        int hardware = -1;
        mbnsim_modem_get_radio(modem, &software, &hardware);
        if (seen.status == ith::kOk && software == 0)
            return seen;
        // Asked only once the radio is known not to be off; a switch that took effect is a Value
        // whatever the log holds.
        if (seen.status == ith::kOk && SwitchFailureTraced()) {
            seen.outcome = Outcome::Quiet;
            return seen;
        }
        return unexpected("radio neither switched nor reported as failed");
    }
    }
    return unexpected("unknown opcode");
}

void SweepTest::ExpectRecovery(bool configures) {
    mbnsim_fault_clear(0);
#if !defined(_WIN32)
    qavo_fault_reset();
#endif
    // Has to be read before the get, which is what may create managers. Going from 1 to 2 means
    // configured anew; staying at 1 means the configuration was kept.
    const uint32_t managersBefore = ManagersCreated();
    const Observed next = Issue(Opcode::Tmp);
    EXPECT_EQ(next.outcome, Outcome::Value) << "the next request did not recover: " << next.detail;
    if (configures)
        EXPECT_GT(ManagersCreated(), managersBefore)
            << "a failed request must leave the device to configure anew";
    else
        EXPECT_EQ(ManagersCreated(), managersBefore) << "a served request must leave the device configured";
}

} // namespace sweep
