// Every fault kind of the simulated platform, crossed with every opcode: the fault hits the command
// that serves the opcode (the configuration probe for "RFCI", which is otherwise answered from
// memory), and the host sees the documented outcome, then recovers on the next request. Portable: it
// runs under Wine too.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/faults/fault_sweep.h"

namespace sweep {
namespace {

constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);

enum class Kind { Refuse, FailStatus, Lost, LateInTime, TooLate, NullAnswer, ShortEcho, CorruptEcho };
constexpr Kind kKinds[] = {Kind::Refuse,  Kind::FailStatus, Kind::Lost,      Kind::LateInTime,
                           Kind::TooLate, Kind::NullAnswer, Kind::ShortEcho, Kind::CorruptEcho};

const char* KindText(Kind kind) {
    switch (kind) {
    case Kind::Refuse:
        return "refuse";
    case Kind::FailStatus:
        return "failStatus";
    case Kind::Lost:
        return "lost";
    case Kind::LateInTime:
        return "lateInTime";
    case Kind::TooLate:
        return "tooLate";
    case Kind::NullAnswer:
        return "nullAnswer";
    case Kind::ShortEcho:
        return "shortEcho";
    case Kind::CorruptEcho:
        return "corruptEcho";
    }
    return "?";
}

mbnsim_fault Fault(Kind kind, int op) {
    mbnsim_fault fault{};
    fault.op = op;
    fault.nth = 1;
    fault.count = 1;
    fault.result = kEFail;
    switch (kind) {
    case Kind::Refuse:
        fault.kind = MBNSIM_FAULT_REFUSE;
        break;
    case Kind::FailStatus:
        fault.kind = MBNSIM_FAULT_FAIL_STATUS;
        break;
    case Kind::Lost:
        fault.kind = MBNSIM_FAULT_NEVER_COMPLETE;
        break;
    case Kind::LateInTime:
        fault.kind = MBNSIM_FAULT_LATE;
        fault.delay_ms = 200;
        break;
    case Kind::TooLate: // past the module's 5 s wait
        fault.kind = MBNSIM_FAULT_LATE;
        fault.delay_ms = 5600;
        break;
    case Kind::NullAnswer:
        fault.kind = MBNSIM_FAULT_MALFORMED;
        fault.array.kind = MBNSIM_ARRAY_NULL;
        break;
    case Kind::ShortEcho:
        fault.kind = MBNSIM_FAULT_SHORT_ECHO;
        fault.echo_length = 48;
        break;
    case Kind::CorruptEcho:
        fault.kind = MBNSIM_FAULT_CORRUPT_ECHO;
        fault.corrupt_index = 13;
        break;
    }
    return fault;
}

// The platform call that serves each opcode.
int ServingOp(Opcode opcode) {
    switch (opcode) {
    case Opcode::Tmp:
    case Opcode::Rfci:
    case Opcode::Ppss:
        return MBNSIM_OP_QUERY;
    case Opcode::Ppps:
        return MBNSIM_OP_RADIO_GET;
    case Opcode::Pat0:
    case Opcode::Pat1:
        return MBNSIM_OP_SET;
    case Opcode::Sppc:
        return MBNSIM_OP_RADIO_SET;
    }
    return MBNSIM_OP_QUERY;
}

struct SweepCase {
    std::string name;
    Opcode opcode;
    Kind kind;
    Outcome expected;
};

// What the host must see, by the documented behaviour of each request.
Outcome Expected(Opcode opcode, Kind kind) {
    const bool noAnswer =
        kind == Kind::Refuse || kind == Kind::FailStatus || kind == Kind::Lost || kind == Kind::TooLate;
    switch (opcode) {
    case Opcode::Ppss:
        return Outcome::Value; // no device involved
    case Opcode::Tmp:
        // A query answered without any bytes carries no temperature.
        return noAnswer || kind == Kind::NullAnswer ? Outcome::Fallback : Outcome::Value;
    case Opcode::Pat0:
    case Opcode::Pat1:
        // Only an exact echo confirms the thresholds.
        return kind == Kind::LateInTime ? Outcome::Value : Outcome::Fallback;
    case Opcode::Ppps:
        // The radio state is read synchronously: only a refusal fails it.
        return kind == Kind::Refuse ? Outcome::Fallback : Outcome::Value;
    case Opcode::Rfci:
        // The probe's answer is not used, only its success.
        return noAnswer ? Outcome::Refused : Outcome::Value;
    case Opcode::Sppc:
        return noAnswer ? Outcome::Quiet : Outcome::Value;
    }
    return Outcome::Value;
}

std::vector<SweepCase> AllCases() {
    std::vector<SweepCase> cases;
    for (Opcode opcode : kOpcodes) {
        for (Kind kind : kKinds) {
            SweepCase c{std::string(OpcodeText(opcode)) + "_" + KindText(kind), opcode, kind,
                        Expected(opcode, kind)};
            if (c.name[0] == '_')
                c.name = "TMP" + c.name.substr(4);
            cases.push_back(c);
        }
    }
    return cases;
}

class SimFaultSweep : public SweepTest, public ::testing::WithParamInterface<SweepCase> {};

TEST_P(SimFaultSweep, GivesTheDocumentedOutcomeAndTheNextRequestRecovers) {
    const SweepCase& c = GetParam();
    StartWithModem();
    // "RFCI" reaches the modem only while configuring; every other opcode meets the fault in its own
    // command on a configured device.
    if (c.opcode != Opcode::Rfci)
        Configure();
    const mbnsim_fault fault = Fault(c.kind, ServingOp(c.opcode));
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), 0);

    const Observed seen = Issue(c.opcode);
    EXPECT_TRUE(seen.detail.empty()) << seen.detail;
    EXPECT_EQ(OutcomeText(seen.outcome), std::string(OutcomeText(c.expected)));
    EXPECT_EQ(seen.status, c.expected == Outcome::Refused ? ith::kPrimitiveActionFailure : ith::kOk);

    ExpectRecovery(seen.outcome == Outcome::Fallback || seen.outcome == Outcome::Refused);
}

INSTANTIATE_TEST_SUITE_P(Sweep, SimFaultSweep, ::testing::ValuesIn(AllCases()), ith::CaseName<SweepCase>);

// An answer that arrives after its command gave up must not be taken by the command waiting then.
// With every completion 400 ms late, the abandoned "RFCI" probe's answer (an ACT payload, whose first
// word reads as 0 degrees) is timed to arrive in the middle of the next "_TMP" query.
TEST_F(SweepTest, AnAnswerArrivingAfterItsWaitIsNotTakenByTheNextCommand) {
    constexpr uint32_t kLatencyMs = 400;
    modem = AddModem(1, 350, kLatencyMs);
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(4), ith::kOk);
    mbnsim_fault fault = Fault(Kind::TooLate, MBNSIM_OP_QUERY);
    // Due 5000 ms + 1.5 latencies after the probe was sent (the latency comes on top of the delay):
    // its wait (5000 ms) and the next probe (the command session stays open) have passed, and the
    // temperature query is half way.
    fault.delay_ms = 5000 + kLatencyMs / 2;
    ASSERT_EQ(mbnsim_fault_arm(modem, &fault), 0);

    EXPECT_EQ(Issue(Opcode::Rfci).outcome, Outcome::Refused);
    const Observed next = Issue(Opcode::Tmp);
    EXPECT_EQ(OutcomeText(next.outcome), std::string(OutcomeText(Outcome::Value))) << next.detail;
    ASSERT_EQ(mbnsim_wait_idle(10000), 1);
    size_t dropped = 0;
    for (const std::string& line : host().Lines())
        dropped += line.find("Dropped") != std::string::npos ? 1 : 0;
    EXPECT_GE(dropped, 1u) << "the late answer was neither dropped nor reported";
}

// A refusal of each platform call while the device configures itself for a "_TMP" get: a call on the
// configuration's path fails the request, one off it changes nothing.
struct ConfigCase {
    std::string name;
    int op;
    int modem; // 0: the platform-wide fault the call takes
    bool onPath;
};

class ConfigurationRefusal : public SweepTest, public ::testing::WithParamInterface<ConfigCase> {};

TEST_P(ConfigurationRefusal, FailsTheRequestOnlyWhenOnThePathAndRecovers) {
    const ConfigCase& c = GetParam();
    StartWithModem();
    mbnsim_fault fault = Fault(Kind::Refuse, c.op);
    ASSERT_EQ(mbnsim_fault_arm(c.modem != 0 ? modem : 0, &fault), 0);
    const Observed seen = Issue(Opcode::Tmp);
    EXPECT_TRUE(seen.detail.empty()) << seen.detail;
    EXPECT_EQ(OutcomeText(seen.outcome),
              std::string(OutcomeText(c.onPath ? Outcome::Fallback : Outcome::Value)));
    ExpectRecovery(c.onPath);
}

INSTANTIATE_TEST_SUITE_P(Sweep, ConfigurationRefusal,
                         ::testing::Values(ConfigCase{"sessionOpen", MBNSIM_OP_SESSION_OPEN, 1, true},
                                           ConfigCase{"sessionState", MBNSIM_OP_SESSION_STATE, 1, true},
                                           ConfigCase{"probeQuery", MBNSIM_OP_QUERY, 1, true},
                                           ConfigCase{"enumeration", MBNSIM_OP_ENUM_INTERFACES, 0, true},
                                           ConfigCase{"interfaceId", MBNSIM_OP_ENUM_INTERFACES, 1, true},
                                           ConfigCase{"servicesContext", MBNSIM_OP_DS_CONTEXT, 1, true},
                                           ConfigCase{"serviceLookup", MBNSIM_OP_DS_LOOKUP, 1, true},
                                           ConfigCase{"advise", MBNSIM_OP_ADVISE, 0, true},
                                           ConfigCase{"getInterface", MBNSIM_OP_GET_INTERFACE, 1, true},
                                           ConfigCase{"sessionClose", MBNSIM_OP_SESSION_CLOSE, 1, false},
                                           ConfigCase{"set", MBNSIM_OP_SET, 1, false},
                                           ConfigCase{"radioSet", MBNSIM_OP_RADIO_SET, 1, false},
                                           ConfigCase{"radioGet", MBNSIM_OP_RADIO_GET, 1, false}),
                         ith::CaseName<ConfigCase>);

} // namespace
} // namespace sweep
