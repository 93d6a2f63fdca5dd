// The fault sweep's common ground: the opcodes as a host issues them, what a host can observe of one
// request, and a fixture that checks the next request recovers and that nothing leaks.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/module_fixture.h"

namespace sweep {

enum class Opcode { Tmp, Ppps, Rfci, Ppss, Pat0, Pat1, Sppc };
inline constexpr Opcode kOpcodes[] = {Opcode::Tmp,  Opcode::Ppps, Opcode::Rfci, Opcode::Ppss,
                                      Opcode::Pat0, Opcode::Pat1, Opcode::Sppc};
const char* OpcodeText(Opcode opcode);

// What a request came to, as the host sees it.
enum class Outcome {
    Value,       // served: the reply holds the modem's value, or the set took effect
    Fallback,    // the device request failed: QAVO_OK, nothing written, the detection timer took over
    Quiet,       // "SPPC" whose switch failed: QAVO_OK all the same, no fallback, the radio as it was
    Refused,     // "RFCI" whose device request failed: its status (QAVO_E_PRIMITIVE_ACTION_FAILURE)
    TimerFailed, // the fallback could not start the detection timer: that status reaches the host
    Wrong,       // none of the above: a wrong value, a stray write, an unexpected status (see detail)
};
const char* OutcomeText(Outcome outcome);

struct Observed {
    Outcome outcome;
    ith::Status status;
    std::string detail; // what did not fit any outcome, empty when it did
};

class SweepTest : public ith::ModuleTest {
  protected:
    void SetUp() override;
    void TearDown() override;

    // A modem with the vendor service, 35.0 C, radio on; the action created at verbosity 4.
    void StartWithModem();
    // A _TMP get that configures the device.
    void Configure();
    // Issues the opcode once and classifies what came back.
    Observed Issue(Opcode opcode);
    // With every fault cleared, the next _TMP get answers the modem's temperature. It configures the
    // device anew, with new platform managers, exactly when `configures` (after a failed request the
    // device was disconnected).
    void ExpectRecovery(bool configures);

    int modem = 0;

  private:
    uint32_t ManagersCreated() const;
#if !defined(_WIN32)
    // Live handles, heap and task blocks, BSTRs, safe arrays and MTA usage before the test.
    std::vector<long long> m_Baseline;
#endif
};

} // namespace sweep
