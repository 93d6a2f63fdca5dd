// One virtual modem: its identity, radio, vendor service state, thermal state, faults and counters.
// Every field is guarded by the platform's state lock (Platform::mu).
#pragma once

#include "mbn/mbn_api.h"
#include "mbnsim/mbnsim.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace mbnsim {

struct FaultSlot {
    mbnsim_fault fault{};
    uint32_t skip = 0;      // matching calls still to let through before the first failure
    uint32_t remaining = 0; // failures still to make; 0 with `armed`: every call from there
    bool armed = false;
};

// A request's completion; a failure status other than S_OK delivers that failure instead of the
// answer (a removed modem's pending requests, when so chosen).
using RequestFn = std::function<void(HRESULT failure)>;

// One QueryCommand/SetCommand call as the modem received it.
struct CommandLogEntry {
    mbnsim_command_info info{};
    std::vector<uint8_t> payload;
};

struct CommandLog {
    std::deque<CommandLogEntry> entries; // newest last, at most kCommandLogSize
    uint32_t sequence = 0;
};
constexpr size_t kCommandLogSize = 256;

struct CommandCounts {
    std::map<uint32_t, uint32_t> queries;
    std::map<uint32_t, uint32_t> sets;
};

struct Modem {
    int handle = 0;
    GUID guid{};
    std::wstring id; // braced, upper case: the canonical form (the presented one follows the choices)
    bool present = true;
    bool vendorService = true;
    MBN_RADIO software = MBN_RADIO_ON;
    MBN_RADIO hardware = MBN_RADIO_ON;
    int32_t acceptedResult = S_OK;
    uint32_t latencyMs = 0;
    bool sessionOpen = false; // the per-device session (and another client's)
    int objectSessions = 0;   // per-object scope: service objects with a session open
    bool dataSessionOpen = false;

    double temperature = 350.0; // tenths of a degree
    int32_t threshold[2] = {-1, -1};
    uint32_t hysteresis[2] = {0, 0};
    bool programmed[2] = {false, false};
    bool above[2] = {false, false};
    uint32_t thresholdSets = 0;
    uint8_t lastThresholdPayload[MBNSIM_THRESHOLD_PAYLOAD_SIZE] = {};
    mbnsim_thermal_model model{};
    uint64_t modelGeneration = 0;

    std::vector<uint8_t> actInfo;

    FaultSlot faults[MBNSIM_OP_COUNT];
    mbnsim_counters counters{};
    CommandCounts commands;
    int32_t held = 0;
    std::vector<RequestFn> heldRequests; // completions of held requests, for a failing removal
    CommandLog log;

    bool RadioOn() const { return software == MBN_RADIO_ON && hardware == MBN_RADIO_ON; }
    int32_t TemperatureTenths() const;
};

using ModemPtr = std::shared_ptr<Modem>;

} // namespace mbnsim
