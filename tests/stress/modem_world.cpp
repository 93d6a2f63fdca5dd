#include "tests/stress/modem_world.h"

#include <algorithm>
#include <cstring>

namespace stress {
namespace {

constexpr int32_t kEFail = static_cast<int32_t>(0x80004005);
constexpr int32_t kEInvalidArg = static_cast<int32_t>(0x80070057);
constexpr uint16_t kVtUi1 = 17, kVtUi4 = 19;

// A few RF channel sets the modem switches between, so that both changes and repeats occur.
std::array<mbnsim_rf_channel, 3> ChannelPreset(unsigned which) {
    std::array<mbnsim_rf_channel, 3> set{};
    for (unsigned k = 0; k < 3; ++k) {
        set[k].center_frequency = 1800000 + 1000ull * which + k + (which % 3 == 2 ? (1ull << 33) : 0);
        set[k].frequency_spread = 5000 + 5000 * (which % 4);
        set[k].value12 = which;
        set[k].value16 = k;
        set[k].connection_status = which % 2 == 0 ? 1 : (which % 5 == 1 ? 2 : k);
    }
    return set;
}

std::vector<uint8_t> ActPayload(uint32_t elementCount, const std::array<mbnsim_rf_channel, 3>& set) {
    std::vector<uint8_t> payload(MBNSIM_ACT_FREQ_INFO_SIZE, 0);
    std::memcpy(&payload[0], &elementCount, 4);
    for (size_t k = 0; k < 3; ++k) {
        uint8_t* record = &payload[12 + 24 * k];
        std::memcpy(record, &set[k].center_frequency, 8);
        std::memcpy(record + 8, &set[k].frequency_spread, 4);
        std::memcpy(record + 12, &set[k].value12, 4);
        std::memcpy(record + 16, &set[k].value16, 4);
        std::memcpy(record + 20, &set[k].connection_status, 4);
    }
    return payload;
}

uint32_t Pick(std::mt19937& rng, uint32_t below) {
    return std::uniform_int_distribution<uint32_t>(0, below - 1)(rng);
}

} // namespace

int32_t ModemWorld::TenthsAt(uint64_t index) {
    // Every value differs from the few thousand before it, so an answer from an earlier command shows.
    return static_cast<int32_t>(100 + (index % 5000) * 10);
}

void ModemWorld::Start() {
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Channels.insert(ChannelSet{});
    std::mt19937 rng(1);
    m_Modem = AddModem(true, rng);
}

int ModemWorld::AddModem(bool vendorService, std::mt19937& rng) {
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    config.has_vendor_service = vendorService ? 1 : 0;
    config.temperature_tenths = TenthsAt(m_TemperatureIndex);
    config.software_radio = static_cast<int>(Pick(rng, 2));
    config.accepted_result = Pick(rng, 3) == 0 ? static_cast<int32_t>(0x8000000A) : 0; // E_PENDING or S_OK
    // Commands take a while, so that a completion arriving late finds a newer command waiting.
    config.latency_ms = Pick(rng, 40);
    ++m_Tally.additions;
    return mbnsim_modem_add(&config);
}

uint64_t ModemWorld::TemperatureIndex() {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_TemperatureIndex;
}

bool ModemWorld::TemperatureHeld(uint32_t degrees, uint64_t from, uint64_t to) {
    for (uint64_t i = from; i <= to; ++i) {
        if ((static_cast<uint32_t>(TenthsAt(i)) + 5) / 10 == degrees)
            return true;
    }
    return false;
}

bool ModemWorld::ChannelsKnown(const uint8_t* records) {
    ChannelSet set;
    std::memcpy(set.data(), records, set.size());
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Channels.count(set) != 0;
}

ChaosTally ModemWorld::tally() {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Tally;
}

void ModemWorld::ClearFaults() {
    std::lock_guard<std::mutex> hold(m_Lock);
    mbnsim_fault_clear(0);
}

void ModemWorld::SetTemperature() {
    // Under the lock, so that a request reading the index before and after it brackets the change.
    ++m_TemperatureIndex;
    ++m_Tally.temperatures;
    if (m_Modem != 0)
        mbnsim_modem_set_temperature(m_Modem, TenthsAt(m_TemperatureIndex));
}

void ModemWorld::NotifyAct(std::mt19937& rng) {
    std::vector<uint8_t> payload = ActPayload(Pick(rng, 8) == 0 ? 2 : 1, ChannelPreset(Pick(rng, 7)));
    if (Pick(rng, 4) == 0) {
        // Any length, also outside the 24 to 84 bytes the module accepts.
        payload.resize(Pick(rng, 120), static_cast<uint8_t>(Pick(rng, 256)));
    }
    mbnsim_array_shape shape{};
    shape.kind = MBNSIM_ARRAY_VECTOR;
    shape.vartype = kVtUi1;
    shape.lower_bound = Pick(rng, 3) == 0 ? static_cast<int32_t>(Pick(rng, 2000)) - 1000 : 0;
    switch (Pick(rng, 10)) {
    case 0:
        shape.kind = MBNSIM_ARRAY_NULL;
        break;
    case 1:
        shape.kind = MBNSIM_ARRAY_NO_BOUNDS;
        break;
    case 2:
        shape.kind = MBNSIM_ARRAY_TWO_DIM;
        break;
    case 3:
        shape.vartype = kVtUi4;
        break;
    default:
        break;
    }
    // Whatever the module might accept of it is known before it can be stored.
    if (payload.size() >= 24 && payload.size() <= MBNSIM_ACT_FREQ_INFO_SIZE) {
        ChannelSet set{};
        std::copy(payload.begin() + 12, payload.end(), set.begin());
        m_Channels.insert(set);
    }
    ++m_Tally.actNotifications;
    mbnsim_notify(m_Modem, MBNSIM_ACT_FREQ_INFO_ID, payload.data(), static_cast<uint32_t>(payload.size()),
                  &shape);
}

void ModemWorld::ArmFault(std::mt19937& rng) {
    static const int kOps[] = {
        MBNSIM_OP_SESSION_OPEN, MBNSIM_OP_SESSION_STATE, MBNSIM_OP_QUERY,     MBNSIM_OP_QUERY,
        MBNSIM_OP_SET,          MBNSIM_OP_RADIO_SET,     MBNSIM_OP_RADIO_GET, MBNSIM_OP_ENUM_INTERFACES,
        MBNSIM_OP_DS_CONTEXT,   MBNSIM_OP_DS_LOOKUP,     MBNSIM_OP_ADVISE,    MBNSIM_OP_GET_INTERFACE};
    mbnsim_fault fault{};
    fault.op = kOps[Pick(rng, sizeof kOps / sizeof kOps[0])];
    fault.nth = 1 + Pick(rng, 4);
    fault.count = 1 + Pick(rng, 2);
    fault.result = Pick(rng, 2) == 0 ? kEFail : kEInvalidArg;
    const uint32_t roll = Pick(rng, 100);
    const auto now = std::chrono::steady_clock::now();
    const bool mayLose = now >= m_NextLostCompletion;
    if (roll < 30) {
        fault.kind = MBNSIM_FAULT_REFUSE;
    } else if (roll < 60) {
        fault.kind = MBNSIM_FAULT_FAIL_STATUS;
    } else if (roll < 80) {
        fault.kind = MBNSIM_FAULT_LATE; // late, but within the module's wait
        fault.delay_ms = 1 + Pick(rng, 300);
    } else if (roll < 88) {
        fault.kind = MBNSIM_FAULT_MALFORMED;
        // Not on temperature queries: the module reads a short or unreadable answer as 0 degrees and
        // reports it (a known fault, kept apart in the fault sweep), which would drown every other check.
        if (fault.op == MBNSIM_OP_QUERY)
            fault.op = Pick(rng, 2) == 0 ? MBNSIM_OP_SET : MBNSIM_OP_SESSION_OPEN;
        fault.array.kind = static_cast<int>(Pick(rng, 4));
        fault.array.vartype = Pick(rng, 2) == 0 ? kVtUi1 : kVtUi4;
        fault.array.lower_bound = static_cast<int32_t>(Pick(rng, 9)) - 4;
    } else if (roll < 93) {
        fault.kind = MBNSIM_FAULT_SHORT_ECHO;
        fault.op = MBNSIM_OP_SET;
        fault.echo_length = Pick(rng, 57);
    } else if (roll < 98) {
        fault.kind = MBNSIM_FAULT_CORRUPT_ECHO;
        fault.op = MBNSIM_OP_SET;
        fault.corrupt_index = Pick(rng, 56);
    } else if (mayLose) {
        // Lost, or answered after the module gave up waiting: that answer must be dropped as stale.
        // Mostly queries: a late temperature answer is the one that would be taken for a newer one.
        static const int kWaited[] = {MBNSIM_OP_QUERY,        MBNSIM_OP_QUERY, MBNSIM_OP_QUERY,
                                      MBNSIM_OP_SESSION_OPEN, MBNSIM_OP_SET,   MBNSIM_OP_RADIO_SET};
        fault.op = kWaited[Pick(rng, 6)];
        fault.count = 1;
        if (Pick(rng, 3) == 0) {
            fault.kind = MBNSIM_FAULT_NEVER_COMPLETE;
        } else {
            fault.kind = MBNSIM_FAULT_LATE;
            fault.delay_ms = 5100 + Pick(rng, 400);
        }
        m_NextLostCompletion = now + std::chrono::seconds(9);
        ++m_Tally.lostCompletions;
    } else {
        return;
    }
    const int modem = fault.op == MBNSIM_OP_ADVISE || Pick(rng, 4) == 0 ? 0 : m_Modem;
    if (modem == 0 && fault.op != MBNSIM_OP_ADVISE && fault.op != MBNSIM_OP_ENUM_INTERFACES &&
        fault.op != MBNSIM_OP_DS_CONTEXT && fault.op != MBNSIM_OP_GET_INTERFACE)
        return;
    if (mbnsim_fault_arm(modem, &fault) == 0)
        ++m_Tally.faults;
}

void ModemWorld::Step(std::mt19937& rng) {
    std::lock_guard<std::mutex> hold(m_Lock);
    const uint32_t roll = Pick(rng, 1000);
    if (m_Modem == 0) {
        // Unplugged: mostly wait for the host to notice, then plug a new modem in.
        if (roll < 20)
            m_Modem = AddModem(true, rng);
        else if (roll < 500)
            SetTemperature();
        return;
    }
    if (roll < 400) {
        SetTemperature();
    } else if (roll < 520) {
        for (uint32_t n = 1 + Pick(rng, 5); n > 0; --n) {
            ++m_Tally.thermalNotifications;
            mbnsim_notify_thermal(m_Modem);
        }
    } else if (roll < 640) {
        for (uint32_t n = 1 + Pick(rng, 5); n > 0; --n)
            NotifyAct(rng);
    } else if (roll < 670) {
        std::vector<uint8_t> bytes(Pick(rng, 600));
        for (uint8_t& b : bytes)
            b = static_cast<uint8_t>(Pick(rng, 256));
        ++m_Tally.rawNotifications;
        mbnsim_notify(m_Modem, Pick(rng, 2) == 0 ? MBNSIM_THERMAL_ID : static_cast<uint32_t>(rng()),
                      bytes.data(), static_cast<uint32_t>(bytes.size()), nullptr);
    } else if (roll < 740) {
        ++m_Tally.radioFlips;
        mbnsim_modem_set_radio(m_Modem, static_cast<int>(Pick(rng, 2)), Pick(rng, 6) == 0 ? 0 : 1);
    } else if (roll < 745) {
        const auto now = std::chrono::steady_clock::now();
        if (now >= m_NextRemoval) {
            m_NextRemoval = now + std::chrono::seconds(4);
            ++m_Tally.removals;
            mbnsim_modem_remove(m_Modem);
            m_Modem = 0;
        }
    } else if (roll < 750) {
        if (m_OtherModem != 0) {
            mbnsim_modem_remove(m_OtherModem);
            m_OtherModem = 0;
        } else {
            m_OtherModem = AddModem(false, rng);
        }
    } else if (roll < 790) {
        ArmFault(rng);
    } else if (roll < 796) {
        // Another client closes (or opens) the command session under the module's feet.
        ++m_Tally.otherClientSessions;
        mbnsim_modem_set_session(m_Modem, Pick(rng, 3) == 0 ? 1 : 0);
    }
}

} // namespace stress
