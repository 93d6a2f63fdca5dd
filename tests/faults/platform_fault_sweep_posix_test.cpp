// Every fault point of the platform stand-in, crossed with every opcode: every call of the point fails
// while one request configures the device and serves the opcode. A point on that path fails the
// request as documented; a point off it changes nothing; the next request recovers, and nothing
// leaks. Start-up is swept apart: a point that fails ActionCreate leaves a module that answers
// through the detection-timer fallback and starts cleanly the next time.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/testing.h"
#include "tests/faults/fault_sweep.h"

namespace sweep {
namespace {

constexpr HRESULT kOutOfMemory = static_cast<HRESULT>(0x8007000E);

struct Point {
    const char* name;
    // Used while configuring the device and issuing its commands: the interface array, command and
    // response arrays, and the BSTR ids handed to the platform. Interface ids are the platform's own
    // strings, so no GUID conversion (nor the heap and task memory behind one) is on that path.
    bool onRequestPath;
    // What the detection timer needs to start (its records, event, duplicate handle and thread); when
    // the failed request falls back to it, the host gets the timer's status instead of QAVO_OK.
    ith::Status timerStatus;
};

constexpr Point kPoints[] = {
    {"CreateEventW", false, 1008},
    {"CreateSemaphoreW", false, ith::kOk},
    {"CreateThread", false, 1003},
    {"DuplicateHandle", false, 1008},
    {"HeapAlloc", false, 1800},
    {"CoTaskMemAlloc", false, ith::kOk},
    {"SafeArrayCreate", true, ith::kOk},
    {"SafeArrayCreateVector", true, ith::kOk},
    {"SafeArrayPutElement", true, ith::kOk},
    {"SafeArrayGetElement", true, ith::kOk},
    {"SafeArrayGetLBound", true, ith::kOk},
    {"SafeArrayGetUBound", true, ith::kOk},
    {"SafeArrayAccessData", false, ith::kOk},
    {"CoInitializeEx", false, ith::kOk},
    {"CoIncrementMTAUsage", false, ith::kOk},
    {"StringFromIID", false, ith::kOk},
    {"IIDFromString", false, ith::kOk},
    {"SysAllocString", true, ith::kOk},
};

struct PointCase {
    std::string name;
    Point point;
    Opcode opcode;
};

Outcome Expected(const Point& point, Opcode opcode) {
    if (opcode == Opcode::Ppss || !point.onRequestPath)
        return Outcome::Value;
    if (opcode == Opcode::Rfci)
        return Outcome::Refused; // no timer for "RFCI"
    return point.timerStatus == ith::kOk ? Outcome::Fallback : Outcome::TimerFailed;
}

std::vector<PointCase> AllCases() {
    std::vector<PointCase> cases;
    for (const Point& point : kPoints) {
        for (Opcode opcode : kOpcodes) {
            std::string text = OpcodeText(opcode);
            if (text[0] == '_')
                text = text.substr(1);
            cases.push_back(PointCase{std::string(point.name) + "_" + text, point, opcode});
        }
    }
    return cases;
}

class PlatformFaultSweep : public SweepTest, public ::testing::WithParamInterface<PointCase> {};

TEST_P(PlatformFaultSweep, GivesTheDocumentedOutcomeAndTheNextRequestRecovers) {
    const PointCase& c = GetParam();
    StartWithModem();
    ASSERT_TRUE(qavo_fault_arm(c.point.name, 1, 0, kOutOfMemory));
    const Observed seen = Issue(c.opcode);
    const ULONG failedCalls = qavo_fault_failures(c.point.name);
    qavo_fault_reset();
    if (c.point.onRequestPath && c.opcode != Opcode::Ppss) {
        EXPECT_GT(failedCalls, 0u) << "the request never reached the fault point";
    }

    const Outcome expected = Expected(c.point, c.opcode);
    EXPECT_TRUE(seen.detail.empty()) << seen.detail;
    EXPECT_EQ(OutcomeText(seen.outcome), std::string(OutcomeText(expected)));
    if (expected == Outcome::TimerFailed) {
        EXPECT_EQ(seen.status, c.point.timerStatus);
    }
    // "PPSS" never configures the device, so the next request does, as it does after a failure.
    ExpectRecovery(c.opcode == Opcode::Ppss ||
                   (seen.outcome != Outcome::Value && seen.outcome != Outcome::Quiet));
}

INSTANTIATE_TEST_SUITE_P(Sweep, PlatformFaultSweep, ::testing::ValuesIn(AllCases()),
                         ith::CaseName<PointCase>);

class StartupFaultSweep : public SweepTest, public ::testing::WithParamInterface<Point> {};

TEST_P(StartupFaultSweep, AFailedStartAnswersThroughTheFallbackAndTheNextStartWorks) {
    const Point& point = GetParam();
    modem = AddModem(1, 350);
    ASSERT_GT(modem, 0);
    ASSERT_TRUE(qavo_fault_arm(point.name, 1, 0, kOutOfMemory));
    const ith::Status created = action.Create(4);
    qavo_fault_reset();
    // Start-up creates the event delivery thread, the apartment usage, the device object and its
    // events, nothing else.
    const std::string name = point.name;
    const bool startupPoint = name == "CreateThread" || name == "CoInitializeEx" ||
                              name == "CoIncrementMTAUsage" || name == "CreateEventW" || name == "HeapAlloc";
    EXPECT_EQ(created, startupPoint ? ith::kUnspecified : ith::kOk);
    if (created != ith::kOk) {
        // No device object: the request falls back to the timer; "RFCI" reports the missing device.
        ith::HostData reply(ith::kDataUInt32, 4, 0xAA);
        EXPECT_EQ(action.Get("_TMP", reply), ith::kOk);
        EXPECT_EQ(reply.U32(), 0xAAAAAAAAu);
        ith::HostData channels(ith::kDataBlock, 180, 0xAA);
        EXPECT_EQ(action.Get("RFCI", channels), ith::kUnspecified);
    }
    EXPECT_EQ(action.Destroy(), ith::kOk);
    EXPECT_EQ(host().LateCalls(), 0u);
    host().Clear();

    ASSERT_EQ(action.Create(4), ith::kOk);
    const Observed next = Issue(Opcode::Tmp);
    EXPECT_EQ(OutcomeText(next.outcome), std::string(OutcomeText(Outcome::Value))) << next.detail;
}

INSTANTIATE_TEST_SUITE_P(Sweep, StartupFaultSweep, ::testing::ValuesIn(kPoints),
                         [](const ::testing::TestParamInfo<Point>& p) { return std::string(p.param.name); });

} // namespace
} // namespace sweep
