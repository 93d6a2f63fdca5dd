// The modem's thermal side: programmed thresholds with hysteresis, the heating/cooling model, and the
// threshold-crossed notification.
#pragma once

#include "bytes.h"
#include "modem.h"

#include <cstdint>

namespace mbnsim {

// Takes the 56-byte threshold payload: two 28-byte entries of seven LE u32 words, word 3 the
// threshold and word 4 the hysteresis, in tenths of a degree.
void ProgramThresholdsLocked(Modem& modem, const uint8_t* payload);
// Moves the temperature; returns how many programmed thresholds it crossed (upward, or downward past
// threshold minus hysteresis).
int MoveTemperatureLocked(Modem& modem, double tenths);
// Runs the model for elapsed_ms of model time; returns the crossings.
int StepModelLocked(Modem& modem, uint32_t elapsedMs);
// Queues one thermal notification per crossing.
void RaiseThermalNotifications(const ModemPtr& modem, int crossings);
// The thermal notification's payload: the temperature, LE u32 tenths.
std::vector<uint8_t> TemperaturePayloadLocked(const Modem& modem);
void TemperaturePayloadLocked(const Modem& modem, Bytes* payload);

} // namespace mbnsim
