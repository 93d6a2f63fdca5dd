// What scripts, the shell and the demo drive with their `modem` commands: the simulated platform's
// modems, or emulated MBIM modems. Modems are numbered 1, 2, ... as they are plugged in; a modem
// command names one (`ref`: "2" or its braced interface id) or, when it names none, acts on the only
// modem plugged in and refuses to guess among several.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/qavo-host/reply_decoder.h"
#include "tools/qavo-host/script.h"

namespace qavo::harness {

class ModemControl {
  public:
    virtual ~ModemControl() = default;

    // What the modems are, for the demo's introduction: "a simulated modem (mbnsim)".
    virtual std::string Kind() const = 0;

    // Each returns false with `error` set when the modem refuses or `ref` names no modem.
    virtual bool AddModem(bool vendorService, const std::string& interfaceId, std::string& error) = 0;
    virtual bool RemoveModem(const std::string& ref, std::string& error) = 0;
    virtual bool SetTemperature(const std::string& ref, int32_t tenths, std::string& error) = 0;
    virtual bool SetThermalModel(const std::string& ref, const ThermalModelSpec& model,
                                 std::string& error) = 0;
    virtual bool SetRadio(const std::string& ref, bool hardware, bool on, std::string& error) = 0;
    virtual bool NotifyThermal(const std::string& ref, std::string& error) = 0;
    virtual bool NotifyRf(const std::string& ref, const std::vector<RfChannel>& channels,
                          std::string& error) = 0;
    virtual bool NotifyRaw(const std::string& ref, uint32_t eventId, const std::vector<uint8_t>& payload,
                           std::string& error) = 0;
    virtual bool ArmFault(const std::string& ref, const FaultSpec& fault, const std::string& description,
                          std::string& error) = 0;
    virtual void ClearFaults() = 0;

    virtual size_t ModemCount() const = 0;
    // Read by the demo's sampling thread: the first modem plugged in, when there is one.
    // The modem's own temperature in tenths.
    virtual std::optional<int32_t> Temperature() const = 0;
    // Software and hardware radio state, 1 on.
    virtual std::optional<std::pair<int, int>> Radio() const = 0;
    // The thresholds the module programmed, in tenths; -1 never set.
    virtual std::optional<std::pair<int32_t, int32_t>> Thresholds() const = 0;
    // Lets what the last action set off (completions, notifications) reach the module; false on
    // time-out.
    virtual bool WaitIdle(uint32_t timeoutMs) const = 0;
};

} // namespace qavo::harness
