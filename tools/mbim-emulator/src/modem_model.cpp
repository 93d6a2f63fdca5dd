#include "mbim_emulator/modem_model.h"

namespace mbimemu {

Bytes ModemModel::TemperatureReply() const {
    Bytes out;
    PutU32(out, temperatureTenths);
    return out;
}

bool ModemModel::AcceptThresholds(const Bytes& payload) {
    if (payload.size() != kThresholdPayloadSize) {
        return false;
    }
    thresholdPayload = payload;
    return true;
}

bool ModemModel::Threshold(int entry, int32_t* tenths) const {
    if (thresholdPayload.size() != kThresholdPayloadSize || entry < 0 || entry > 1) {
        return false;
    }
    // Each entry is seven words; the threshold is the fourth.
    *tenths = static_cast<int32_t>(GetU32(thresholdPayload.data() + static_cast<size_t>(entry) * 28 + 12));
    return true;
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
