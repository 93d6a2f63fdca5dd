// The simulated Mobile Broadband platform (mbnsim) as the harness drives it: installed in-process so
// the module's CoCreateInstance finds it. Modems are numbered 1, 2, ... as they are plugged in; a
// modem command names one (`ref`: "2" or its braced interface id) or, when it names none, acts on the
// only modem plugged in and refuses to guess among several.
#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "tools/qavo-host/modem_control.h"
#include "tools/qavo-host/reply_decoder.h"
#include "tools/qavo-host/script.h"
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

class SimPlatform final : public ModemControl {
  public:
    explicit SimPlatform(Timeline& timeline);
    ~SimPlatform() override;
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    std::string Kind() const override { return "a simulated modem (mbnsim)"; }
    bool Install(std::string& error);
    void Uninstall();

    // Each returns false with `error` set when the simulator refuses or `ref` names no modem.
    bool AddModem(bool vendorService, const std::string& interfaceId, std::string& error) override;
    bool RemoveModem(const std::string& ref, std::string& error) override;
    bool SetTemperature(const std::string& ref, int32_t tenths, std::string& error) override;
    bool SetThermalModel(const std::string& ref, const ThermalModelSpec& model, std::string& error) override;
    bool SetRadio(const std::string& ref, bool hardware, bool on, std::string& error) override;
    bool NotifyThermal(const std::string& ref, std::string& error) override;
    bool NotifyRf(const std::string& ref, const std::vector<RfChannel>& channels,
                  std::string& error) override;
    bool NotifyRaw(const std::string& ref, uint32_t eventId, const std::vector<uint8_t>& payload,
                   std::string& error) override;
    bool ArmFault(const std::string& ref, const FaultSpec& fault, const std::string& description,
                  std::string& error) override;
    void ClearFaults() override;

    size_t ModemCount() const override;
    // Read by the demo's sampling thread: the first modem plugged in, when there is one.
    // The modem's own temperature in tenths, as the simulator holds it.
    std::optional<int32_t> Temperature() const override;
    // Software and hardware radio state, 1 on.
    std::optional<std::pair<int, int>> Radio() const override;
    // The thresholds the module programmed, in tenths; -1 never set.
    std::optional<std::pair<int32_t, int32_t>> Thresholds() const override;
    // Lets queued completions and notifications drain; false on time-out.
    bool WaitIdle(uint32_t timeoutMs) const override;

  private:
    struct Modem {
        int handle = 0; // the simulator's
        int number = 0; // the harness's, shown on the timeline
        std::string interfaceId;
    };

    bool Check(int32_t hr, const char* what, std::string& error) const;
    // The simulator's handle of the modem `ref` names; 0 with `error` set when there is none.
    int Resolve(const std::string& ref, std::string& error) const;
    int FirstModem() const;

    Timeline& m_Timeline;
    bool m_Installed = false;
    mutable std::mutex m_Lock; // the demo's sampling thread reads while the script plugs and unplugs
    std::vector<Modem> m_Modems;
    int m_NextNumber = 1;
};

std::string HresultText(int32_t hr);

} // namespace qavo::harness
