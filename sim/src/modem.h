// One virtual modem: its identity, radio, vendor service state, thermal state, faults and counters.
// Every field is guarded by the platform's state lock (Platform::mu).
#pragma once

#include "job.h"
#include "mbn/mbn_api.h"
#include "mbnsim/mbnsim.h"

#include <cstdint>
#include <cstring>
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

// One QueryCommand/SetCommand call as the modem received it.
struct CommandLogEntry {
    mbnsim_command_info info{};
    std::vector<uint8_t> payload;
};

constexpr size_t kCommandLogSize = 256;

// The last kCommandLogSize calls, in a ring whose entries (and their payload buffers) are reused.
struct CommandLog {
    std::vector<CommandLogEntry> ring;
    size_t next = 0; // where the next entry goes once the ring is full
    uint32_t sequence = 0;
    size_t Size() const { return ring.size(); }
    // back 0: the newest
    const CommandLogEntry& Back(size_t back) const {
        const size_t newest =
            ring.size() < kCommandLogSize ? ring.size() - 1 : (next + kCommandLogSize - 1) % kCommandLogSize;
        return ring[(newest + kCommandLogSize - back) % kCommandLogSize];
    }
    CommandLogEntry& Push() {
        if (ring.size() < kCommandLogSize) {
            ring.emplace_back();
            return ring.back();
        }
        CommandLogEntry& slot = ring[next];
        next = (next + 1) % kCommandLogSize;
        return slot;
    }
};

// Counters of one modem or of the whole platform, kept apart for the callers' threads and for the
// platform's own, each set on cache lines of its own: a command counts on its caller's thread and its
// completion on a platform thread, and one shared line would move between the two on every command.
struct SidedCounters {
    alignas(64) mbnsim_counters side[2] = {};
    mbnsim_counters Sum() const {
        static_assert(sizeof(mbnsim_counters) % sizeof(uint32_t) == 0, "counters are 32-bit words");
        constexpr size_t kWords = sizeof(mbnsim_counters) / sizeof(uint32_t);
        uint32_t a[kWords];
        uint32_t b[kWords];
        std::memcpy(a, &side[0], sizeof a);
        std::memcpy(b, &side[1], sizeof b);
        for (size_t i = 0; i < kWords; ++i) {
            a[i] += b[i];
        }
        mbnsim_counters sum;
        std::memcpy(&sum, a, sizeof sum);
        return sum;
    }
};

struct CommandCounts {
    std::map<uint32_t, uint32_t> queries;
    std::map<uint32_t, uint32_t> sets;
};

// What stays of a modem once it is removed: its counters and commands by id, a few hundred bytes. The
// modem and the platform share it, so that calls on a removed modem's objects still count where a
// test reads them, while the modem itself (its command log, held requests, payloads) is freed with
// the last object that refers to it.
struct ModemTally {
    SidedCounters counters;
    CommandCounts commands;
};
using ModemTallyPtr = std::shared_ptr<ModemTally>;

struct Modem {
    Modem(); // counted in mbnsim_live::modems
    ~Modem();
    Modem(const Modem&) = delete;
    Modem& operator=(const Modem&) = delete;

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
    ModemTallyPtr tally = std::make_shared<ModemTally>();
    int32_t held = 0;
    std::vector<JobPtr> heldRequests; // RequestJobs of held requests, for a failing removal
    CommandLog log;

    bool RadioOn() const { return software == MBN_RADIO_ON && hardware == MBN_RADIO_ON; }
    int32_t TemperatureTenths() const;
};

using ModemPtr = std::shared_ptr<Modem>;

} // namespace mbnsim
