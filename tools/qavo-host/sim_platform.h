// The simulated Mobile Broadband platform (mbnsim) as the harness drives it: installed in-process so
// the module's CoCreateInstance finds it; its modems are plugged in through a ModemSet.
#pragma once

#include <string>

#include "tools/qavo-host/modem_set.h"
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

class SimPlatform final : public ModemBackEnd {
  public:
    explicit SimPlatform(Timeline& timeline) : m_Timeline(timeline) {}
    ~SimPlatform() override { Uninstall(); }
    SimPlatform(const SimPlatform&) = delete;
    SimPlatform& operator=(const SimPlatform&) = delete;

    bool Install(std::string& error);
    void Uninstall();

    std::string Kind() const override { return "a simulated modem (mbnsim)"; }
    std::shared_ptr<PluggedModem> Plug(bool vendorService, const std::string& interfaceId,
                                       std::string& error) override;
    // The Advise step is the platform's, and so is any fault armed with no modem plugged in or named.
    bool ArmPlatformFault(const FaultSpec& fault, bool named, size_t plugged, bool* armed,
                          std::string& error) override;
    void ClearFaults() override;
    // Lets queued completions and notifications drain; false on time-out.
    bool WaitIdle(uint32_t timeoutMs) const override;

  private:
    Timeline& m_Timeline;
    bool m_Installed = false;
};

std::string HresultText(int32_t hr);

} // namespace qavo::harness
