// `modem` commands over MBIM. EmulatedMbimModems plugs in MBIM modems emulated in-process on ptys and
// opens each through the MBIM platform (libmbim), so the module reaches them as it would a real
// modem. RealMbimDevices stands for devices given with --device: they are real, so every modem
// command is refused with one line saying so.
#pragma once

#include <string>
#include <vector>

#include "tools/qavo-host/modem_set.h"
#include "tools/qavo-host/timeline.h"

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

// Checks and opens the --device paths through the MBIM platform: "" when every one opened, else one
// line saying which did not and why (the OS's error text, MBIM's status names, a path given twice).
std::string OpenMbimDevices(const std::vector<std::string>& paths, bool proxy);

// One line on the --device modems that do not list the vendor thermal and RF service: its UUID and
// that no get or set of the module can work there; "" when one of them lists it (or none says).
std::string MbimMissingVendorService();

// While it lives, what the MBIM platform says goes to qavo-host's output: its warnings (a reset
// session, a refused subscription) to standard error as one line each, libmbim's own lines and the
// platform's details to the timeline as trace lines of their level, up to `traceLevel`.
class MbimLog {
  public:
    MbimLog(Timeline& timeline, uint32_t traceLevel);
    ~MbimLog();
    MbimLog(const MbimLog&) = delete;
    MbimLog& operator=(const MbimLog&) = delete;

  private:
    static void OnLine(void* context, int level, int source, const char* line);
    Timeline& m_Timeline;
    const uint32_t m_TraceLevel;
};

} // namespace qavo::harness
