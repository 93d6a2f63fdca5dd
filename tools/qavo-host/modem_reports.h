// What a modem back end reports on the timeline when a modem command acts: the same text and JSON
// whichever back end the modems come from, so scripts read alike on both.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "tools/qavo-host/reply_decoder.h"
#include "tools/qavo-host/script.h"
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

// `where` says what the modem is and how it is reached ("" when there is nothing to say beyond the
// interface); `device` its device path for JSON, "" for none. `count`: modems plugged in now.
void ReportModemAdded(Timeline& timeline, int number, const std::string& where, const std::string& device,
                      const std::string& interfaceId, bool vendorService, double tenths, size_t count);
void ReportModemRemoved(Timeline& timeline, int number);
void ReportTemperature(Timeline& timeline, int32_t tenths);
void ReportThermalModel(Timeline& timeline, const ThermalModelSpec& model);
void ReportRadio(Timeline& timeline, bool hardware, bool on);
void ReportThermalNotification(Timeline& timeline);
void ReportRfNotification(Timeline& timeline, const std::vector<RfChannel>& channels);
void ReportRawNotification(Timeline& timeline, uint32_t eventId, const std::vector<uint8_t>& payload);
void ReportFaultArmed(Timeline& timeline, const FaultSpec& fault, const std::string& description);
void ReportFaultsCleared(Timeline& timeline);

} // namespace qavo::harness
