// What the emulated modem knows: its temperature, the two thresholds last programmed, its radio and
// its RF channel information. Plain data; the emulator guards it.
#pragma once

#include "mbim_emulator/wire.h"

namespace mbimemu {

inline constexpr size_t kThresholdPayloadSize = 56;
inline constexpr size_t kActFreqInfoSize = 84;

struct ModemModel {
    uint32_t temperatureTenths = 350;
    bool hardwareRadioOn = true;
    bool softwareRadioOn = true;
    // The last accepted threshold payload, as received (empty until one was set).
    Bytes thresholdPayload;
    Bytes actFreqInfo = DefaultActFreqInfo();

    // Query 0x2000100: the temperature in tenths, little-endian.
    Bytes TemperatureReply() const;
    // Set 0x2000100: false (and nothing kept) unless the payload is the 56-byte threshold pair.
    bool AcceptThresholds(const Bytes& payload);
    // Threshold of entry 0 or 1 in tenths; false when none was programmed.
    bool Threshold(int entry, int32_t* tenths) const;
    // RADIO_STATE reply and indication: hardware then software state.
    Bytes RadioReply() const;

    // One record, a centre frequency of 1.8 GHz, spread 20 MHz, connected.
    static Bytes DefaultActFreqInfo();
};

} // namespace mbimemu
