// What the emulated modem knows: its temperature, the two thresholds last programmed and which side of
// each it is on, a thermal model, its radio and its RF channel information. Plain data; the emulator
// guards it.
#pragma once

#include "mbim_emulator/wire.h"

namespace mbimemu {

inline constexpr size_t kThresholdPayloadSize = 56;
inline constexpr size_t kActFreqInfoSize = 84;

// Heats toward `loadTenths` while the radio is on, cools toward `ambientTenths` while it is off, with
// an exponential time constant; one step every `tickMs`.
struct ThermalModel {
    bool enabled = false;
    double loadTenths = 800;
    double ambientTenths = 350;
    uint32_t timeConstantMs = 10000;
    uint32_t tickMs = 100;
};

struct ModemModel {
    double temperatureTenths = 350;
    bool hardwareRadioOn = true;
    bool softwareRadioOn = true;
    // Without the vendor service every vendor command is answered "no device support".
    bool vendorService = true;
    // The vendor command ids DEVICE_SERVICES lists.
    std::vector<uint32_t> vendorCids = {kCidActFreqInfo, kCidThermal};
    // The last accepted threshold payload, as received (empty until one was set).
    Bytes thresholdPayload;
    // Per threshold: whether the temperature is above it (a crossing is a change of this).
    bool above[2] = {false, false};
    ThermalModel model;
    Bytes actFreqInfo = DefaultActFreqInfo();

    uint32_t TemperatureTenths() const;
    bool RadioOn() const { return hardwareRadioOn && softwareRadioOn; }
    // Query 0x2000100: the temperature in tenths, little-endian.
    Bytes TemperatureReply() const;
    // Set 0x2000100: false (and nothing kept) unless the payload is the 56-byte threshold pair. A
    // threshold already below the temperature counts as passed: only a later crossing reports.
    bool AcceptThresholds(const Bytes& payload);
    // Threshold and hysteresis of entry 0 or 1 in tenths; false when none was programmed.
    bool Threshold(int entry, int32_t* tenths) const;
    bool Hysteresis(int entry, uint32_t* tenths) const;
    // Moves the temperature; the number of thresholds crossed (upward at the threshold, downward
    // once below it by the hysteresis).
    int MoveTemperature(double tenths);
    // One step of the thermal model over `elapsedMs`; the crossings it caused.
    int StepModel(uint32_t elapsedMs);
    // DEVICE_SERVICES reply: basic connect with every command id the emulator answers and, when
    // offered, the vendor service with vendorCids.
    Bytes DeviceServicesReply() const;
    // DEVICE_CAPS and SUBSCRIBER_READY_STATUS replies, shaped as real modems answer them.
    static Bytes DeviceCapsReply();
    static Bytes SubscriberReadyReply();
    // RADIO_STATE reply and indication: hardware then software state.
    Bytes RadioReply() const;

    // One record, a centre frequency of 1.8 GHz, spread 20 MHz, connected.
    static Bytes DefaultActFreqInfo();
};

} // namespace mbimemu
