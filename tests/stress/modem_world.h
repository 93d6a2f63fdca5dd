// The simulated world around the module during the stress run: the modem and what it holds, changed
// from outside at random (temperature, radio, notifications, hot-plug, faults), with a record of every
// value the modem ever held, so that a reply can be checked against what was true while it ran.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <mutex>
#include <random>
#include <set>
#include <vector>

#include "mbnsim/mbnsim.h"

namespace stress {

// The three RF channel records as the module stores them (72 bytes).
using ChannelSet = std::array<uint8_t, 72>;

struct ChaosTally {
    uint64_t temperatures = 0, thermalNotifications = 0, actNotifications = 0, rawNotifications = 0,
             radioFlips = 0, removals = 0, additions = 0, faults = 0, lostCompletions = 0,
             otherClientSessions = 0;
};

class ModemWorld {
  public:
    // Plugs in the first modem.
    void Start();
    // One random change of the world.
    void Step(std::mt19937& rng);
    // Clears every fault; the modem stays as it is.
    void ClearFaults();

    // Index of the temperature the modem holds now; indices only grow.
    uint64_t TemperatureIndex();
    // True when `degrees` is what the host may read for a temperature the modem held with an index
    // from `from` to `to`.
    bool TemperatureHeld(uint32_t degrees, uint64_t from, uint64_t to);
    // True when the records are all zero or those of an ACT payload the modem ever sent.
    bool ChannelsKnown(const uint8_t* records);

    ChaosTally tally();

  private:
    static int32_t TenthsAt(uint64_t index);
    int AddModem(bool vendorService, std::mt19937& rng);
    void SetTemperature();
    void NotifyAct(std::mt19937& rng);
    void ArmFault(std::mt19937& rng);

    std::mutex m_Lock; // guards everything below; held across the simulator calls that change a value
    uint64_t m_TemperatureIndex = 0;
    int m_Modem = 0;      // the modem with the vendor service, 0 while unplugged
    int m_OtherModem = 0; // a modem without it, sometimes present
    std::set<ChannelSet> m_Channels;
    // A removal or a lost completion costs the request in flight the module's full 5 s wait; both are
    // rationed so that the run keeps moving.
    std::chrono::steady_clock::time_point m_NextLostCompletion{};
    std::chrono::steady_clock::time_point m_NextRemoval{};
    ChaosTally m_Tally;
};

} // namespace stress
