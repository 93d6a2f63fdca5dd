// `modem` commands over MBIM. EmulatedMbimModems plugs in MBIM modems emulated in-process on ptys and
// opens each through the MBIM platform (libmbim), so the module reaches them as it would a real
// modem. RealMbimDevices stands for devices given with --device: they are real, so every modem
// command is refused with one line saying so.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tools/qavo-host/modem_control.h"
#include "tools/qavo-host/timeline.h"

namespace mbimemu {
class Emulator;
}

namespace qavo::harness {

class EmulatedMbimModems final : public ModemControl {
  public:
    // `proxy`: open the emulated devices through mbim-proxy, as beside ModemManager.
    EmulatedMbimModems(Timeline& timeline, bool proxy);
    ~EmulatedMbimModems() override;
    EmulatedMbimModems(const EmulatedMbimModems&) = delete;
    EmulatedMbimModems& operator=(const EmulatedMbimModems&) = delete;

    std::string Kind() const override {
        return m_Proxy ? "an emulated MBIM modem (libmbim, mbim-proxy)" : "an emulated MBIM modem (libmbim)";
    }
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
    std::optional<int32_t> Temperature() const override;
    std::optional<std::pair<int, int>> Radio() const override;
    std::optional<std::pair<int32_t, int32_t>> Thresholds() const override;
    // Waits until the MBIM platform has handed every indication the emulators sent to the module.
    bool WaitIdle(uint32_t timeoutMs) const override;

    // Takes every modem away (before the MBIM platform goes).
    void RemoveAll();

  private:
    struct Modem {
        std::shared_ptr<mbimemu::Emulator> emulator;
        int number = 0;
        std::string path;
        std::string interfaceId;
    };

    // The modem `ref` names, or null with `error` set.
    std::shared_ptr<mbimemu::Emulator> Resolve(const std::string& ref, std::string& error) const;
    std::shared_ptr<mbimemu::Emulator> First() const;

    Timeline& m_Timeline;
    const bool m_Proxy;
    mutable std::mutex m_Lock; // the demo's sampling thread reads while the script plugs and unplugs
    std::vector<Modem> m_Modems;
    int m_NextNumber = 1;
};

class RealMbimDevices final : public ModemControl {
  public:
    std::string Kind() const override { return "a real MBIM modem"; }
    bool AddModem(bool, const std::string&, std::string& error) override { return Refuse(error); }
    bool RemoveModem(const std::string&, std::string& error) override { return Refuse(error); }
    bool SetTemperature(const std::string&, int32_t, std::string& error) override { return Refuse(error); }
    bool SetThermalModel(const std::string&, const ThermalModelSpec&, std::string& error) override {
        return Refuse(error);
    }
    bool SetRadio(const std::string&, bool, bool, std::string& error) override { return Refuse(error); }
    bool NotifyThermal(const std::string&, std::string& error) override { return Refuse(error); }
    bool NotifyRf(const std::string&, const std::vector<RfChannel>&, std::string& error) override {
        return Refuse(error);
    }
    bool NotifyRaw(const std::string&, uint32_t, const std::vector<uint8_t>&, std::string& error) override {
        return Refuse(error);
    }
    bool ArmFault(const std::string&, const FaultSpec&, const std::string&, std::string& error) override {
        return Refuse(error);
    }
    void ClearFaults() override {}
    size_t ModemCount() const override { return 0; }
    std::optional<int32_t> Temperature() const override { return std::nullopt; }
    std::optional<std::pair<int, int>> Radio() const override { return std::nullopt; }
    std::optional<std::pair<int32_t, int32_t>> Thresholds() const override { return std::nullopt; }
    bool WaitIdle(uint32_t) const override { return true; }

  private:
    static bool Refuse(std::string& error) {
        error = "modem commands drive an emulated modem, and --device names a real one "
                "(leave out --device for an emulated MBIM modem)";
        return false;
    }
};

// Checks a --device path before libmbim opens it: "" when it may be opened, else one line saying why
// not (missing, not a character device, no permission, held by another program; through the proxy
// the proxy holds it, so that is not asked).
std::string CheckMbimDevicePath(const std::string& path, bool proxy);

} // namespace qavo::harness
