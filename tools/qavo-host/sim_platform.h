// The simulated Mobile Broadband platform (mbnsim) as the harness drives it: installed in-process so
// the module's CoCreateInstance finds it, with one current modem that the modem commands act on.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <vector>

#include "tools/qavo-host/reply_decoder.h"
#include "tools/qavo-host/script.h"
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

class SimPlatform {
  public:
    explicit SimPlatform(Timeline& timeline);
    ~SimPlatform();
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    bool Install(std::string& error);
    void Uninstall();

    // Each returns false with `error` set when the simulator refuses.
    bool AddModem(bool vendorService, const std::string& interfaceId, std::string& error);
    bool RemoveModem(std::string& error);
    bool SetTemperature(int32_t tenths, std::string& error);
    bool SetThermalModel(const ThermalModelSpec& model, std::string& error);
    bool SetRadio(bool hardware, bool on, std::string& error);
    bool NotifyThermal(std::string& error);
    bool NotifyRf(const std::vector<RfChannel>& channels, std::string& error);
    bool NotifyRaw(uint32_t eventId, const std::vector<uint8_t>& payload, std::string& error);
    bool ArmFault(const FaultSpec& fault, const std::string& description, std::string& error);
    void ClearFaults();

    bool HasModem() const { return m_Modem != 0; }
    // The modem's own temperature in tenths, as the simulator holds it.
    std::optional<int32_t> Temperature() const;
    // Software and hardware radio state, 1 on.
    std::optional<std::pair<int, int>> Radio() const;
    // The thresholds the module programmed, in tenths; -1 never set.
    std::optional<std::pair<int32_t, int32_t>> Thresholds() const;
    // Lets queued completions and notifications drain; false on time-out.
    bool WaitIdle(uint32_t timeoutMs) const;

  private:
    bool Check(int32_t hr, const char* what, std::string& error) const;
    bool NeedModem(std::string& error) const;

    Timeline& m_Timeline;
    bool m_Installed = false;
    // Read by the demo's sampling thread while the script plugs and unplugs.
    std::atomic<int> m_Modem{0};
};

std::string HresultText(int32_t hr);

} // namespace qavo::harness
