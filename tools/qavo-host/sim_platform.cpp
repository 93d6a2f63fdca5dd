#include "tools/qavo-host/sim_platform.h"

#include <cwchar>

#include "mbnsim/mbnsim.h"
#include "tools/qavo-host/modem_reports.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/rf_notification.h"

namespace qavo::harness {

namespace {

std::string Narrow(const wchar_t* text) {
    std::string out;
    for (; *text != L'\0'; ++text) {
        out += static_cast<char>(*text < 0x80 ? *text : '?');
    }
    return out;
}

std::wstring Widen(const std::string& text) {
    return std::wstring(text.begin(), text.end());
}

} // namespace

std::string HresultText(int32_t hr) {
    return Printf("0x%08X", static_cast<unsigned>(hr));
}

SimPlatform::SimPlatform(Timeline& timeline) : m_Timeline(timeline) {}

SimPlatform::~SimPlatform() {
    Uninstall();
}

bool SimPlatform::Install(std::string& error) {
    const int32_t hr = mbnsim_install();
    if (hr != 0) {
        error = "the simulated Mobile Broadband platform did not install: " + HresultText(hr);
        return false;
    }
    m_Installed = true;
    m_Timeline.Emit("sim", "sim", "simulated Mobile Broadband platform installed (mbnsim)",
                    nlohmann::json{{"action", "install"}});
    return true;
}

void SimPlatform::Uninstall() {
    if (!m_Installed) {
        return;
    }
    mbnsim_uninstall();
    m_Installed = false;
    std::lock_guard<std::mutex> hold(m_Lock);
    m_Modems.clear();
}

bool SimPlatform::Check(int32_t hr, const char* what, std::string& error) const {
    if (hr == 0) {
        return true;
    }
    error = std::string(what) + " failed: " + HresultText(hr);
    return false;
}

int SimPlatform::Resolve(const std::string& ref, std::string& error) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (ref.empty()) {
        if (m_Modems.size() == 1) {
            return m_Modems.front().handle;
        }
        if (m_Modems.empty()) {
            error = "no modem is plugged in (use 'modem add')";
            return 0;
        }
        std::string numbers;
        for (const Modem& m : m_Modems) {
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(m.number);
        }
        error = std::to_string(m_Modems.size()) + " modems are plugged in (" + numbers +
                "): name one, as in 'modem " + std::to_string(m_Modems.back().number) + " temp 50'";
        return 0;
    }
    for (const Modem& m : m_Modems) {
        if (std::to_string(m.number) == ref || m.interfaceId == ref) {
            return m.handle;
        }
    }
    error = "no modem " + Quoted(ref) + " is plugged in";
    return 0;
}

int SimPlatform::FirstModem() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Modems.empty() ? 0 : m_Modems.front().handle;
}

size_t SimPlatform::ModemCount() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Modems.size();
}

bool SimPlatform::AddModem(bool vendorService, const std::string& interfaceId, std::string& error) {
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    const std::wstring id = Widen(interfaceId);
    config.interface_id = interfaceId.empty() ? nullptr : id.c_str();
    config.has_vendor_service = vendorService ? 1 : 0;
    const int modem = mbnsim_modem_add(&config);
    if (modem == 0) {
        error = "the simulator refused the modem (is the id a braced GUID not in use?)";
        return false;
    }
    wchar_t buffer[64] = {};
    mbnsim_modem_interface_id(modem, buffer, 64);
    int32_t tenths = 0;
    mbnsim_modem_get_temperature(modem, &tenths);
    const std::string shownId = Narrow(buffer);
    int number = 0;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        number = m_NextNumber++;
        m_Modems.push_back(Modem{modem, number, shownId});
        count = m_Modems.size();
    }
    ReportModemAdded(m_Timeline, number, "", "", shownId, vendorService, tenths, count);
    return true;
}

bool SimPlatform::RemoveModem(const std::string& ref, std::string& error) {
    const int modem = Resolve(ref, error);
    if (modem == 0 || !Check(mbnsim_modem_remove(modem), "modem remove", error)) {
        return false;
    }
    int number = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        for (auto it = m_Modems.begin(); it != m_Modems.end(); ++it) {
            if (it->handle == modem) {
                number = it->number;
                m_Modems.erase(it);
                break;
            }
        }
    }
    ReportModemRemoved(m_Timeline, number);
    return true;
}

bool SimPlatform::SetTemperature(const std::string& ref, int32_t tenths, std::string& error) {
    const int modem = Resolve(ref, error);
    if (modem == 0 || !Check(mbnsim_modem_set_temperature(modem, tenths), "modem temp", error)) {
        return false;
    }
    ReportTemperature(m_Timeline, tenths);
    return true;
}

bool SimPlatform::SetThermalModel(const std::string& ref, const ThermalModelSpec& model, std::string& error) {
    const int modem = Resolve(ref, error);
    if (modem == 0) {
        return false;
    }
    mbnsim_thermal_model m{};
    m.enabled = model.enabled ? 1 : 0;
    m.ambient_tenths = static_cast<int32_t>(model.ambientC * 10.0);
    m.load_tenths = static_cast<int32_t>(model.loadC * 10.0);
    m.time_constant_ms = model.timeConstantMs;
    m.tick_ms = model.tickMs;
    if (!Check(mbnsim_modem_set_thermal_model(modem, &m), "modem model", error)) {
        return false;
    }
    ReportThermalModel(m_Timeline, model);
    return true;
}

bool SimPlatform::SetRadio(const std::string& ref, bool hardware, bool on, std::string& error) {
    const int modem = Resolve(ref, error);
    if (modem == 0) {
        return false;
    }
    // Announced before it happens: the module's reaction arrives on platform threads meanwhile.
    ReportRadio(m_Timeline, hardware, on);
    const int state = on ? 1 : 0;
    return Check(mbnsim_modem_set_radio(modem, hardware ? -1 : state, hardware ? state : -1), "modem radio",
                 error);
}

bool SimPlatform::NotifyThermal(const std::string& ref, std::string& error) {
    const int modem = Resolve(ref, error);
    if (modem == 0) {
        return false;
    }
    ReportThermalNotification(m_Timeline);
    return Check(mbnsim_notify_thermal(modem), "modem notify thermal", error);
}

bool SimPlatform::NotifyRf(const std::string& ref, const std::vector<RfChannel>& channels,
                           std::string& error) {
    const int modem = Resolve(ref, error);
    if (modem == 0) {
        return false;
    }
    ReportRfNotification(m_Timeline, channels);
    const std::vector<uint8_t> payload = EncodeActFreqInfo(channels);
    return Check(mbnsim_modem_set_act_info(modem, payload.data(), static_cast<uint32_t>(payload.size())),
                 "modem notify rf", error) &&
           Check(mbnsim_notify_act(modem, nullptr), "modem notify rf", error);
}

bool SimPlatform::NotifyRaw(const std::string& ref, uint32_t eventId, const std::vector<uint8_t>& payload,
                            std::string& error) {
    const int modem = Resolve(ref, error);
    if (modem == 0) {
        return false;
    }
    ReportRawNotification(m_Timeline, eventId, payload);
    return Check(mbnsim_notify(modem, eventId, payload.empty() ? nullptr : payload.data(),
                               static_cast<uint32_t>(payload.size()), nullptr),
                 "modem notify raw", error);
}

bool SimPlatform::ArmFault(const std::string& ref, const FaultSpec& wanted, const std::string& description,
                           std::string& error) {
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
    // Platform-wide operations take modem 0; the others act on the named or only modem, or on every
    // modem when none is plugged in.
    const size_t count = ModemCount();
    const bool platformWide = wanted.op == MBNSIM_OP_ADVISE || (count == 0 && ref.empty());
    const int target = platformWide ? 0 : Resolve(ref, error);
    if (!platformWide && target == 0) {
        return false;
    }
    if (!Check(mbnsim_fault_arm(target, &fault), "modem fault", error)) {
        return false;
    }
    ReportFaultArmed(m_Timeline, wanted, description);
    return true;
}

void SimPlatform::ClearFaults() {
    mbnsim_fault_clear(0);
    ReportFaultsCleared(m_Timeline);
}

std::optional<int32_t> SimPlatform::Temperature() const {
    int32_t tenths = 0;
    const int modem = FirstModem();
    if (modem == 0 || mbnsim_modem_get_temperature(modem, &tenths) != 0) {
        return std::nullopt;
    }
    return tenths;
}

std::optional<std::pair<int, int>> SimPlatform::Radio() const {
    int software = 0;
    int hardware = 0;
    const int modem = FirstModem();
    if (modem == 0 || mbnsim_modem_get_radio(modem, &software, &hardware) != 0) {
        return std::nullopt;
    }
    return std::make_pair(software, hardware);
}

std::optional<std::pair<int32_t, int32_t>> SimPlatform::Thresholds() const {
    mbnsim_thresholds thresholds{};
    const int modem = FirstModem();
    if (modem == 0 || mbnsim_modem_get_thresholds(modem, &thresholds) != 0) {
        return std::nullopt;
    }
    return std::make_pair(thresholds.threshold[0], thresholds.threshold[1]);
}

bool SimPlatform::WaitIdle(uint32_t timeoutMs) const {
    return mbnsim_wait_idle(timeoutMs) != 0;
}

} // namespace qavo::harness
