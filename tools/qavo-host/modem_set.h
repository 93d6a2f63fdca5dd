// The modems `modem` commands drive, whichever back end they come from: numbered 1, 2, ... as they are
// plugged in and named by number or interface id, each command reported on the timeline alike. A
// back end (the simulated platform, emulated MBIM modems) only plugs modems in and acts on one.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tools/qavo-host/modem_control.h"
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

// One modem plugged in. Each call returns false with `error` set when the modem refuses; any thread
// (the demo's sampler reads while the script acts).
class PluggedModem {
  public:
    virtual ~PluggedModem() = default;

    virtual std::string InterfaceId() const = 0;
    // What it is and how it is reached, for the timeline ("" when its interface says it all), and its
    // device path ("" for none).
    virtual std::string Where() const { return {}; }
    virtual std::string Device() const { return {}; }

    virtual bool Unplug(std::string& error) = 0;
    virtual bool SetTemperature(int32_t tenths, std::string& error) = 0;
    virtual bool SetThermalModel(const ThermalModelSpec& model, std::string& error) = 0;
    virtual bool SetRadio(bool hardware, bool on, std::string& error) = 0;
    virtual bool NotifyThermal(std::string& error) = 0;
    // `actFreqInfo`: the channels encoded as the modem sends them.
    virtual bool NotifyRf(const std::vector<uint8_t>& actFreqInfo, std::string& error) = 0;
    virtual bool NotifyRaw(uint32_t eventId, const std::vector<uint8_t>& payload, std::string& error) = 0;
    virtual bool ArmFault(const FaultSpec& fault, std::string& error) = 0;
    virtual void ClearFaults() {}
    // Lets what the modem sent reach the module; false on time-out.
    virtual bool WaitIdle(uint32_t /*timeoutMs*/) const { return true; }

    // The modem's own temperature in tenths; software and hardware radio, 1 on; the thresholds the
    // module programmed, in tenths, -1 never set.
    virtual std::optional<int32_t> Temperature() const = 0;
    virtual std::optional<std::pair<int, int>> Radio() const = 0;
    virtual std::optional<std::pair<int32_t, int32_t>> Thresholds() const = 0;
};

class ModemBackEnd {
  public:
    virtual ~ModemBackEnd() = default;

    // What the modems are, for the demo's introduction: "a simulated modem (mbnsim)".
    virtual std::string Kind() const = 0;
    // Non-empty when no modem command can be had here at all: each is refused with this.
    virtual std::string Refusal() const { return {}; }
    // A new modem; null with `error` set when refused.
    virtual std::shared_ptr<PluggedModem> Plug(bool vendorService, const std::string& interfaceId,
                                               std::string& error) = 0;
    // Whether the fault can be armed here at all, before any modem is looked for.
    virtual bool CheckFault(const FaultSpec& /*fault*/, std::string& /*error*/) const { return true; }
    // A fault of the platform rather than of one modem (`named`: the command named a modem; `plugged`:
    // modems plugged in): true when it is one, with `armed` telling whether it took.
    virtual bool ArmPlatformFault(const FaultSpec& /*fault*/, bool /*named*/, size_t /*plugged*/,
                                  bool* /*armed*/, std::string& /*error*/) {
        return false;
    }
    // What the platform itself holds besides the modems.
    virtual void ClearFaults() {}
    virtual bool WaitIdle(uint32_t /*timeoutMs*/) const { return true; }
};

class ModemSet final : public ModemControl {
  public:
    ModemSet(Timeline& timeline, ModemBackEnd& backEnd) : m_Timeline(timeline), m_BackEnd(backEnd) {}
    ~ModemSet() override { UnplugAll(); }
    ModemSet(const ModemSet&) = delete;
    ModemSet& operator=(const ModemSet&) = delete;

    std::string Kind() const override { return m_BackEnd.Kind(); }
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
    bool WaitIdle(uint32_t timeoutMs) const override;

    // Takes every modem away, unreported (before the back end goes).
    void UnplugAll();

  private:
    struct Entry {
        std::shared_ptr<PluggedModem> modem;
        int number = 0;
        std::string interfaceId;
    };

    // The modem `ref` names: by number or interface id, or (naming none) the only one plugged in;
    // null with `error` set when there is no such modem or the back end refuses modem commands.
    std::shared_ptr<PluggedModem> Resolve(const std::string& ref, std::string& error) const;
    std::shared_ptr<PluggedModem> First() const;
    std::vector<std::shared_ptr<PluggedModem>> All() const;

    Timeline& m_Timeline;
    ModemBackEnd& m_BackEnd;
    mutable std::mutex m_Lock; // the demo's sampling thread reads while the script plugs and unplugs
    std::vector<Entry> m_Modems;
    int m_NextNumber = 1;
};

} // namespace qavo::harness
