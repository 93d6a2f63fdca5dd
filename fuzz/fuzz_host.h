// What the fuzz targets that drive the loaded module share: the simulated platform with one modem, an
// action instance created once with the stress test's checking host, and a check after each input
// that turns any broken host expectation into a crash the fuzzer reports.
#pragma once

#include <cstddef>
#include <cstdint>

#include "tests/support/stress_host.h"

namespace fuzzhost {

// Installs mbnsim, plugs in a modem with the vendor service and creates the action (once).
stress::StressAction& Action();
// The modem's handle.
int Modem();
// Aborts with the first violations when the host saw anything it must not.
void CheckHost();

// Reads the input front to back; past its end every read gives zeros.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    uint8_t Byte();
    uint32_t U32();
    size_t Remaining() const { return m_Size - m_At; }
    // The next `count` bytes (fewer at the end).
    const uint8_t* Take(size_t count, size_t* taken);

  private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

} // namespace fuzzhost
