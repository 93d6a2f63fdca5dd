/*
 * Puts the simulator's C interface behind the harness's modem and back-end interfaces. SimPlatform
 * installs the simulator and plugs modems in; a plug yields a SimModem holding the integer handle
 * by which its calls reach the simulator. Arguments are translated into the simulator's structs
 * and flags on the way in, and a failed action comes back as false plus a message built by Check.
 * Handle 0 can mean the platform itself when arming faults, because a 0 from adding a modem is
 * treated as a refusal. Dropping a SimModem does not remove the modem; Unplug does.
 */
#include "tools/qavo-host/sim_platform.h"

#include "mbnsim/mbnsim.h"
#include "tools/qavo-host/names.h"

namespace qavo::harness {

namespace {

// Characters outside ASCII become '?', which loses nothing in a GUID's text. The input must be
// null-terminated.
std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) {
        out += static_cast<char>(*text < 0x80 ? *text : '?');
    }
    return out;
}

// Makes one wide character of each byte without decoding UTF-8, so the text must be ASCII, as a
// braced GUID is.
std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

// Success is exactly 0, so a positive status such as S_FALSE counts as a failure too. `error` is
// written only on failure: -2147024809 from "modem temp" gives "modem temp failed: 0x80070057".
bool Check(int32_t hr, const char* what, std::string& error) {
    if (hr == 0) {
        return true;
    }
    error = std::string(what) + " failed: " + HresultText(hr);
    return false;
}

// `modem` 0: the platform's own.
bool ArmSimFault(int modem, const FaultSpec& wanted, std::string& error) {
    mbnsim_fault fault{};
    fault.op = wanted.op;
    fault.kind = wanted.kind;
    fault.result = wanted.result;
    fault.delay_ms = wanted.delayMs;
    fault.array.kind = wanted.arrayKind;
    fault.array.vartype = wanted.arrayVartype;
    fault.array.lower_bound = wanted.arrayLowerBound;
    fault.echo_length = wanted.echoLength;
    fault.corrupt_index = wanted.corruptIndex;
    fault.nth = wanted.nth;
    fault.count = wanted.count;
    return Check(mbnsim_fault_arm(modem, &fault), "modem fault", error);
}

// One virtual modem, by the simulator's handle.
class SimModem final : public PluggedModem {
  public:
    SimModem(int handle, std::string interfaceId) : m_Handle(handle), m_InterfaceId(std::move(interfaceId)) {}

    std::string InterfaceId() const override { return m_InterfaceId; }
    bool Unplug(std::string& error) override {
        return Check(mbnsim_modem_remove(m_Handle), "modem remove", error);
    }
    bool SetTemperature(int32_t tenths, std::string& error) override {
        return Check(mbnsim_modem_set_temperature(m_Handle, tenths), "modem temp", error);
    }
    bool SetThermalModel(const ThermalModelSpec& model, std::string& error) override {
        mbnsim_thermal_model m{};
        m.enabled = model.enabled ? 1 : 0;
        // The simulator takes tenths of a degree; the cast drops what is left, so 80.25 becomes
        // 802.
        m.ambient_tenths = static_cast<int32_t>(model.ambientC * 10.0);
        m.load_tenths = static_cast<int32_t>(model.loadC * 10.0);
        m.time_constant_ms = model.timeConstantMs;
        m.tick_ms = model.tickMs;
        return Check(mbnsim_modem_set_thermal_model(m_Handle, &m), "modem model", error);
    }
    bool SetRadio(bool hardware, bool on, std::string& error) override {
        const int state = on ? 1 : 0;
        // The switch that is not addressed gets -1 in its place: hardware off is sent as (-1, 0),
        // software on as (1, -1).
        return Check(mbnsim_modem_set_radio(m_Handle, hardware ? -1 : state, hardware ? state : -1),
                     "modem radio", error);
    }
    bool NotifyThermal(std::string& error) override {
        return Check(mbnsim_notify_thermal(m_Handle), "modem notify thermal", error);
    }
    bool NotifyRf(const std::vector<uint8_t>& actFreqInfo, std::string& error) override {
        // The channel data is stored before the notification goes out, and if storing fails no
        // notification is sent. Both steps report under the same name.
        return Check(mbnsim_modem_set_act_info(m_Handle, actFreqInfo.data(),
                                               static_cast<uint32_t>(actFreqInfo.size())),
                     "modem notify rf", error) &&
               Check(mbnsim_notify_act(m_Handle, nullptr), "modem notify rf", error);
    }
    bool NotifyRaw(uint32_t eventId, const std::vector<uint8_t>& payload, std::string& error) override {
        // data() of an empty vector need not be null, so an empty payload is passed as an explicit
        // null with size 0.
        return Check(mbnsim_notify(m_Handle, eventId, payload.empty() ? nullptr : payload.data(),
                                   static_cast<uint32_t>(payload.size()), nullptr),
                     "modem notify raw", error);
    }
    bool ArmFault(const FaultSpec& fault, std::string& error) override {
        return ArmSimFault(m_Handle, fault, error);
    }

    // The three getters return nullopt on a failed call and drop the status, unlike the actions
    // above, which report it.
    std::optional<int32_t> Temperature() const override {
        int32_t tenths = 0;
        return mbnsim_modem_get_temperature(m_Handle, &tenths) == 0 ? std::optional<int32_t>(tenths)
                                                                    : std::nullopt;
    }
    std::optional<std::pair<int, int>> Radio() const override {
        int software = 0;
        int hardware = 0;
        if (mbnsim_modem_get_radio(m_Handle, &software, &hardware) != 0) {
            return std::nullopt;
        }
        // Software first, hardware second; callers unpack the pair by position.
        return std::make_pair(software, hardware);
    }
    std::optional<std::pair<int32_t, int32_t>> Thresholds() const override {
        mbnsim_thresholds thresholds{};
        if (mbnsim_modem_get_thresholds(m_Handle, &thresholds) != 0) {
            return std::nullopt;
        }
        return std::make_pair(thresholds.threshold[0], thresholds.threshold[1]);
    }

  private:
    const int m_Handle;
    const std::string m_InterfaceId;
};

} // namespace

std::string HresultText(int32_t hr) {
    return Printf("0x%08X", static_cast<unsigned>(hr));
}

bool SimPlatform::Install(std::string& error) {
    const int32_t hr = mbnsim_install();
    if (hr != 0) {
        error = "the simulated Mobile Broadband platform did not install: " + HresultText(hr);
        return false;
    }
    // Set only after success, so a failed install is not undone by the destructor.
    m_Installed = true;
    m_Timeline.Emit("sim", "sim", "simulated Mobile Broadband platform installed (mbnsim)",
                    nlohmann::json{{"action", "install"}});
    return true;
}

// Does nothing without a successful Install or when called again, so an explicit call followed by
// the destructor uninstalls once.
void SimPlatform::Uninstall() {
    if (!m_Installed) {
        return;
    }
    mbnsim_uninstall();
    m_Installed = false;
}

std::shared_ptr<PluggedModem> SimPlatform::Plug(bool vendorService, const std::string& interfaceId,
                                                std::string& error) {
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    // The config keeps a pointer into this string, so it must live until the modem has been added.
    const std::wstring id = Widen(interfaceId);
    config.interface_id = interfaceId.empty() ? nullptr : id.c_str();
    config.has_vendor_service = vendorService ? 1 : 0;
    const int modem = mbnsim_modem_add(&config);
    if (modem == 0) {
        error = "the simulator refused the modem (is the id a braced GUID not in use?)";
        return nullptr;
    }
    // The id is read back so that InterfaceId() is right even when none was asked for. A braced
    // GUID takes 38 characters and the terminator, so 64 is ample.
    wchar_t buffer[64] = {};
    mbnsim_modem_interface_id(modem, buffer, 64);
    return std::make_shared<SimModem>(modem, Narrow(buffer));
}

// The return value says whose fault it is, `*armed` whether arming worked. On false `*armed` and
// `error` stay untouched and the fault is left for a modem. With one modem plugged in, an Advise
// fault returns true and any other false.
bool SimPlatform::ArmPlatformFault(const FaultSpec& fault, bool named, size_t plugged, bool* armed,
                                   std::string& error) {
    if (fault.op != MBNSIM_OP_ADVISE && (plugged > 0 || named)) {
        return false;
    }
    *armed = ArmSimFault(0, fault, error);
    return true;
}

void SimPlatform::ClearFaults() {
    mbnsim_fault_clear(0);
}

bool SimPlatform::WaitIdle(uint32_t timeoutMs) const {
    // Nonzero means idle here, the reverse of the status calls that go through Check.
    return mbnsim_wait_idle(timeoutMs) != 0;
}

} // namespace qavo::harness
