/*
 * Keeps the simulated modem's state and turns it into the little-endian payloads a host reads. The
 * temperature is held as a double in tenths of a degree: StepModel computes the next value and
 * hands it to MoveTemperature, which compares it with the two stored threshold entries and returns
 * how many were crossed. AcceptThresholds has to store a payload before a crossing can be counted.
 * The reply builders leave the model unchanged; those with variable-length parts write a fixed
 * head of offsets and sizes first and append the data behind it.
 */
#include "mbim_emulator/modem_model.h"

#include <cmath>
#include <vector>

namespace mbimemu {
namespace {

// Each threshold entry is seven words: the threshold is the fourth, the hysteresis the fifth.
constexpr size_t kEntrySize = 28;
constexpr size_t kThresholdOffset = 12;
constexpr size_t kHysteresisOffset = 16;

} // namespace

// Rounds to the nearest tenth, so small model steps add up in the double even while the reported
// value stands still: 350.4 reads as 350, 350.5 as 351.
uint32_t ModemModel::TemperatureTenths() const {
    return static_cast<uint32_t>(std::lround(temperatureTenths));
}

Bytes ModemModel::TemperatureReply() const {
    Bytes out;
    PutU32(out, TemperatureTenths());
    return out;
}

// A payload of the wrong size is refused and the previous thresholds stay in force. Once stored,
// each entry's side is taken from the current temperature, so setting a threshold below it is not
// itself counted as a crossing by the next move.
bool ModemModel::AcceptThresholds(const Bytes& payload) {
    if (payload.size() != kThresholdPayloadSize) {
        return false;
    }
    thresholdPayload = payload;
    for (int k = 0; k < 2; ++k) {
        int32_t threshold = 0;
        Threshold(k, &threshold);
        above[k] = temperatureTenths >= threshold;
    }
    return true;
}

// Fails until a payload has been accepted, leaving the output untouched. Entry 1 is read at byte
// 28 + 12 = 40.
bool ModemModel::Threshold(int entry, int32_t* tenths) const {
    if (thresholdPayload.size() != kThresholdPayloadSize || entry < 0 || entry > 1) {
        return false;
    }
    *tenths = static_cast<int32_t>(
        GetU32(thresholdPayload.data() + static_cast<size_t>(entry) * kEntrySize + kThresholdOffset));
    return true;
}

bool ModemModel::Hysteresis(int entry, uint32_t* tenths) const {
    if (thresholdPayload.size() != kThresholdPayloadSize || entry < 0 || entry > 1) {
        return false;
    }
    *tenths = GetU32(thresholdPayload.data() + static_cast<size_t>(entry) * kEntrySize + kHysteresisOffset);
    return true;
}

// The temperature moves even when no thresholds are stored; the result is then 0. Rises and falls
// both count, and one jump can cross both entries and return 2.
int ModemModel::MoveTemperature(double tenths) {
    temperatureTenths = tenths;
    int crossings = 0;
    for (int k = 0; k < 2; ++k) {
        int32_t threshold = 0;
        uint32_t hysteresis = 0;
        if (!Threshold(k, &threshold) || !Hysteresis(k, &hysteresis)) {
            continue;
        }
        // With threshold 500 and hysteresis 50, the entry trips at 500 and clears at 450; at 470
        // it keeps its side, so jitter near the threshold counts once. The lower bound is worked
        // out in double because the hysteresis is unsigned: 20 less 50 must give -30, not wrap.
        if (!above[k] && tenths >= threshold) {
            above[k] = true;
            ++crossings;
        } else if (above[k] && tenths <= static_cast<double>(threshold) - static_cast<double>(hysteresis)) {
            above[k] = false;
            ++crossings;
        }
    }
    return crossings;
}

int ModemModel::StepModel(uint32_t elapsedMs) {
    if (!model.enabled || elapsedMs == 0) {
        return 0;
    }
    const double target = RadioOn() ? model.loadTenths : model.ambientTenths;
    // A time constant of zero skips the curve and jumps straight to the target, which also avoids
    // dividing by zero.
    double next = target;
    if (model.timeConstantMs > 0) {
        // Exponential approach: after one time constant about 63% of the gap is closed, so 350
        // heading for 600 reaches roughly 508. Two half steps land where one whole step does, so
        // the tick length does not bend the curve.
        const double fraction = 1.0 - std::exp(-static_cast<double>(elapsedMs) / model.timeConstantMs);
        next = temperatureTenths + (target - temperatureTenths) * fraction;
    }
    return MoveTemperature(next);
}

Bytes ModemModel::DeviceServicesReply() const {
    struct Listed {
        const Uuid* uuid;
        std::vector<uint32_t> cids;
    };
    std::vector<Listed> services = {
        {&kBasicConnect,
         {kCidDeviceCaps, kCidSubscriberReadyStatus, kCidRadioState, kCidDeviceServices, kCidSubscribeList}}};
    if (vendorService) {
        services.push_back({&kVendorService, vendorCids});
    }
    Bytes head;
    Bytes body;
    // Two counting words, then an (offset, size) pair per service. With both services the head is
    // 24 bytes, the first element starts at 24 and takes 28 + 4 * 5 = 48, and the second starts at
    // 72.
    const size_t headSize = 8 + 8 * services.size();
    PutU32(head, static_cast<uint32_t>(services.size()));
    PutU32(head, 0); // no device-service streams
    for (const Listed& service : services) {
        // Must be written before this service is appended, while the body's size still marks where
        // its element begins.
        PutU32(head, static_cast<uint32_t>(headSize + body.size()));
        PutU32(head, static_cast<uint32_t>(28 + 4 * service.cids.size()));
        body.insert(body.end(), service.uuid->begin(), service.uuid->end());
        PutU32(body, 0); // no stream payload
        PutU32(body, 0); // no stream instances
        PutU32(body, static_cast<uint32_t>(service.cids.size()));
        for (uint32_t cid : service.cids) {
            PutU32(body, cid);
        }
    }
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

namespace {

// Strings of an information buffer: UTF-16LE after the fixed part, each padded to four bytes, the
// fixed part holding (offset, size) pairs counted from the buffer's start.
class InformationBuffer {
  public:
    // The fixed size must equal the bytes that the Word and String calls put in the head, four and
    // eight each, or the string offsets point to the wrong place. DeviceCapsReply has 8 words and
    // 4 strings: 32 + 32 = 64.
    explicit InformationBuffer(size_t fixedSize) : m_Fixed(fixedSize) {}
    void Word(uint32_t value) { PutU32(m_Head, value); }
    // Widens each char with a zero byte, which is right for ASCII text only. An empty string is
    // written as offset 0, size 0.
    void String(const char* text) {
        Bytes utf16;
        for (const char* at = text; *at != 0; ++at) {
            utf16.push_back(static_cast<uint8_t>(*at));
            utf16.push_back(0);
        }
        Word(static_cast<uint32_t>(utf16.empty() ? 0 : m_Fixed + m_Data.size()));
        // The size excludes the padding: "LTE-A" counts 10 bytes but occupies 12, so the string
        // after it in the 64-byte caps buffer starts at 76.
        Word(static_cast<uint32_t>(utf16.size()));
        m_Data.insert(m_Data.end(), utf16.begin(), utf16.end());
        m_Data.resize((m_Data.size() + 3) / 4 * 4, 0);
    }
    Bytes Done() const {
        Bytes out = m_Head;
        out.insert(out.end(), m_Data.begin(), m_Data.end());
        return out;
    }

  private:
    const size_t m_Fixed;
    Bytes m_Head;
    Bytes m_Data;
};

} // namespace

// A removable GSM/UMTS/LTE modem with a physical SIM, one data session, named as a modem names itself.
Bytes ModemModel::DeviceCapsReply() {
    InformationBuffer caps(64);
    for (uint32_t v : {2u /* removable */, 1u /* GSM */, 1u /* no voice */, 2u /* removable SIM */,
                       0x8000003Fu /* GPRS..LTE, custom */, 3u /* PDU send and receive */,
                       1u /* manual registration */, 1u /* one session */}) {
        caps.Word(v);
    }
    caps.String("LTE-A");
    caps.String("356938035643809");
    caps.String("EMU.01.00.00");
    caps.String("MBIM-EMULATOR");
    return caps.Done();
}

// SIM initialised, no telephone numbers.
Bytes ModemModel::SubscriberReadyReply() {
    InformationBuffer ready(28);
    ready.Word(1); // initialized
    ready.String("310410000110761");
    ready.String("89010104054601100612");
    ready.Word(0); // ready info
    ready.Word(0); // telephone numbers
    return ready.Done();
}

Bytes ModemModel::RadioReply() const {
    Bytes out;
    PutU32(out, hardwareRadioOn ? 1 : 0);
    PutU32(out, softwareRadioOn ? 1 : 0);
    return out;
}

Bytes ModemModel::DefaultActFreqInfo() {
    Bytes out;
    PutU32(out, 1); // element count
    PutU32(out, 0);
    PutU32(out, 0);
    for (int record = 0; record < 3; ++record) {
        // Only the first record carries a frequency; it is split into a low and a high word, low
        // first, and the other two records get zeros there.
        const uint64_t centre = record == 0 ? 1800000000ULL : 0;
        PutU32(out, static_cast<uint32_t>(centre));
        PutU32(out, static_cast<uint32_t>(centre >> 32));
        PutU32(out, record == 0 ? 20000000 : 0); // spread
        PutU32(out, 0);
        PutU32(out, 0);
        PutU32(out, 1); // connection status
    }
    return out;
}

} // namespace mbimemu
