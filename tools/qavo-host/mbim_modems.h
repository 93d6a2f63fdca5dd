// `modem` commands over MBIM. EmulatedMbimModems plugs in MBIM modems emulated in-process on ptys and
// opens each through the MBIM platform (libmbim), so the module reaches them as it would a real
// modem. RealMbimDevices stands for devices given with --device: they are real, so every modem
// command is refused with one line saying so.
#pragma once

#include <string>

#include "tools/qavo-host/modem_set.h"

namespace qavo::harness {

class EmulatedMbimModems final : public ModemBackEnd {
  public:
    // `proxy`: open the emulated devices through mbim-proxy, as beside ModemManager.
    explicit EmulatedMbimModems(bool proxy) : m_Proxy(proxy) {}

    std::string Kind() const override {
        return m_Proxy ? "an emulated MBIM modem (libmbim, mbim-proxy)" : "an emulated MBIM modem (libmbim)";
    }
    std::shared_ptr<PluggedModem> Plug(bool vendorService, const std::string& interfaceId,
                                       std::string& error) override;
    // Over MBIM only the modem's own commands can fail: query, set and radio-set.
    bool CheckFault(const FaultSpec& fault, std::string& error) const override;

  private:
    const bool m_Proxy;
};

class RealMbimDevices final : public ModemBackEnd {
  public:
    std::string Kind() const override { return "a real MBIM modem"; }
    std::string Refusal() const override {
        return "modem commands drive an emulated modem, and --device names a real one "
               "(leave out --device for an emulated MBIM modem)";
    }
    std::shared_ptr<PluggedModem> Plug(bool, const std::string&, std::string& error) override {
        error = Refusal();
        return nullptr;
    }
};

// Checks a --device path before libmbim opens it: "" when it may be opened, else one line saying why
// not (missing, not a character device, no permission, held by another program; through the proxy
// the proxy holds it, so that is not asked).
std::string CheckMbimDevicePath(const std::string& path, bool proxy);

} // namespace qavo::harness
