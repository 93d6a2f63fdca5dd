/*
 * Keeps the list of plugged-in modems and carries each modem command to the right one. A command
 * resolves its `ref` to a shared pointer, reports itself on the timeline and then calls the modem;
 * faults are offered to the back end before any modem. The demo's readings come from the first
 * modem in the list. m_Lock guards the list and the next number, and is released before any call
 * into a modem or the back end, so a slow modem does not block the sampling thread.
 */
#include "tools/qavo-host/modem_set.h"

#include "tools/qavo-host/modem_reports.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/rf_notification.h"

namespace qavo::harness {

// The back end's refusal comes first, so the user sees its reason rather than "no modem is plugged
// in". The returned pointer keeps the modem alive after the lock is released, even if it is
// removed meanwhile.
std::shared_ptr<PluggedModem> ModemSet::Resolve(const std::string& ref, std::string& error) const {
    const std::string refusal = m_BackEnd.Refusal();
    if (!refusal.empty()) {
        error = refusal;
        return nullptr;
    }
    std::lock_guard<std::mutex> hold(m_Lock);
    if (ref.empty()) {
        if (m_Modems.size() == 1) {
            return m_Modems.front().modem;
        }
        if (m_Modems.empty()) {
            error = "no modem is plugged in (use 'modem add')";
            return nullptr;
        }
        // With modems 1 and 3 this gives "2 modems are plugged in (1, 3): name one, as in 'modem 3
        // temp 50'"; the example uses a number that exists.
        std::string numbers;
        for (const Entry& entry : m_Modems) {
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(entry.number);
        }
        error = std::to_string(m_Modems.size()) + " modems are plugged in (" + numbers +
                "): name one, as in 'modem " + std::to_string(m_Modems.back().number) + " temp 50'";
        return nullptr;
    }
    for (const Entry& entry : m_Modems) {
        // Both comparisons are exact text, so "02" does not find modem 2, and an interface id must
        // match in case and braces.
        if (std::to_string(entry.number) == ref || entry.interfaceId == ref) {
            return entry.modem;
        }
    }
    error = "no modem " + Quoted(ref) + " is plugged in";
    return nullptr;
}

// The first is the oldest still plugged in: once modem 1 is removed, modem 2 takes its place.
std::shared_ptr<PluggedModem> ModemSet::First() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Modems.empty() ? nullptr : m_Modems.front().modem;
}

// Returns a copy of the list, so callers can make calls that wait on each modem without holding
// the lock.
std::vector<std::shared_ptr<PluggedModem>> ModemSet::All() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    std::vector<std::shared_ptr<PluggedModem>> modems;
    for (const Entry& entry : m_Modems) {
        modems.push_back(entry.modem);
    }
    return modems;
}

size_t ModemSet::ModemCount() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Modems.size();
}

bool ModemSet::AddModem(bool vendorService, const std::string& interfaceId, std::string& error) {
    const std::string refusal = m_BackEnd.Refusal();
    if (!refusal.empty()) {
        error = refusal;
        return false;
    }
    const std::shared_ptr<PluggedModem> modem = m_BackEnd.Plug(vendorService, interfaceId, error);
    if (modem == nullptr) {
        return false;
    }
    // The id is asked of the modem rather than taken from the argument, so later lookups match the
    // one it reports.
    const std::string shownId = modem->InterfaceId();
    int number = 0;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        // A number is taken only once plugging has succeeded, and is not reused: after 1 and 2 are
        // plugged in and 2 is removed, the next is 3.
        number = m_NextNumber++;
        m_Modems.push_back(Entry{modem, number, shownId});
        count = m_Modems.size();
    }
    // A modem that gives no temperature is reported at 0.0 °C.
    ReportModemAdded(m_Timeline, number, modem->Where(), modem->Device(), shownId, vendorService,
                     modem->Temperature().value_or(0), count);
    return true;
}

bool ModemSet::RemoveModem(const std::string& ref, std::string& error) {
    const std::shared_ptr<PluggedModem> modem = Resolve(ref, error);
    // The entry stays listed until the modem has agreed to go, so a refused unplug leaves it
    // usable under the same number.
    if (modem == nullptr || !modem->Unplug(error)) {
        return false;
    }
    int number = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        for (auto it = m_Modems.begin(); it != m_Modems.end(); ++it) {
            // Found again by pointer, since the lock was free during Unplug and positions may have
            // shifted.
            if (it->modem == modem) {
                number = it->number;
                m_Modems.erase(it);
                break;
            }
        }
    }
    ReportModemRemoved(m_Timeline, number);
    return true;
}

// The list is emptied in one step under the lock, so other threads see no modems while these are
// unplugged. A failure does not stop the rest. The destructor runs this too, so the back end must
// outlive the set.
void ModemSet::UnplugAll() {
    std::vector<Entry> modems;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        modems.swap(m_Modems);
    }
    std::string ignored;
    for (Entry& entry : modems) {
        entry.modem->Unplug(ignored);
    }
}

// Each command is announced before it acts: what the module does about it arrives meanwhile.
bool ModemSet::SetTemperature(const std::string& ref, int32_t tenths, std::string& error) {
    const auto modem = Resolve(ref, error);
    if (modem == nullptr) {
        return false;
    }
    // The report stands even if the modem then refuses; only an unresolved `ref` leaves the
    // timeline untouched.
    ReportTemperature(m_Timeline, tenths);
    return modem->SetTemperature(tenths, error);
}

bool ModemSet::SetThermalModel(const std::string& ref, const ThermalModelSpec& model, std::string& error) {
    const auto modem = Resolve(ref, error);
    if (modem == nullptr) {
        return false;
    }
    ReportThermalModel(m_Timeline, model);
    return modem->SetThermalModel(model, error);
}

bool ModemSet::SetRadio(const std::string& ref, bool hardware, bool on, std::string& error) {
    const auto modem = Resolve(ref, error);
    if (modem == nullptr) {
        return false;
    }
    ReportRadio(m_Timeline, hardware, on);
    return modem->SetRadio(hardware, on, error);
}

bool ModemSet::NotifyThermal(const std::string& ref, std::string& error) {
    const auto modem = Resolve(ref, error);
    if (modem == nullptr) {
        return false;
    }
    ReportThermalNotification(m_Timeline);
    return modem->NotifyThermal(error);
}

bool ModemSet::NotifyRf(const std::string& ref, const std::vector<RfChannel>& channels, std::string& error) {
    const auto modem = Resolve(ref, error);
    if (modem == nullptr) {
        return false;
    }
    ReportRfNotification(m_Timeline, channels);
    // Encoding here gives every back end the same bytes, while the report keeps the readable
    // channels.
    return modem->NotifyRf(EncodeActFreqInfo(channels), error);
}

bool ModemSet::NotifyRaw(const std::string& ref, uint32_t eventId, const std::vector<uint8_t>& payload,
                         std::string& error) {
    const auto modem = Resolve(ref, error);
    if (modem == nullptr) {
        return false;
    }
    ReportRawNotification(m_Timeline, eventId, payload);
    return modem->NotifyRaw(eventId, payload, error);
}

bool ModemSet::ArmFault(const std::string& ref, const FaultSpec& fault, const std::string& description,
                        std::string& error) {
    // Asked here as well as in Resolve, because a platform fault can be armed without resolving a
    // modem.
    const std::string refusal = m_BackEnd.Refusal();
    if (!refusal.empty()) {
        error = refusal;
        return false;
    }
    if (!m_BackEnd.CheckFault(fault, error)) {
        return false;
    }
    bool armed = false;
    // The return value says whose fault it is, `armed` whether it took. True with `armed` false is
    // therefore a failure, and no modem is tried.
    if (!m_BackEnd.ArmPlatformFault(fault, !ref.empty(), ModemCount(), &armed, error)) {
        const auto modem = Resolve(ref, error);
        armed = modem != nullptr && modem->ArmFault(fault, error);
    }
    // Unlike the other commands, a fault is reported only after it has been armed.
    if (armed) {
        ReportFaultArmed(m_Timeline, fault, description);
    }
    return armed;
}

void ModemSet::ClearFaults() {
    // There is no error to hand back, so a refusing back end makes this a silent no-op.
    if (!m_BackEnd.Refusal().empty()) {
        return;
    }
    m_BackEnd.ClearFaults();
    for (const auto& modem : All()) {
        modem->ClearFaults();
    }
    ReportFaultsCleared(m_Timeline);
}

// Empty when no modem is plugged in or when the modem has no reading; callers cannot tell which.
std::optional<int32_t> ModemSet::Temperature() const {
    const auto modem = First();
    return modem != nullptr ? modem->Temperature() : std::nullopt;
}

std::optional<std::pair<int, int>> ModemSet::Radio() const {
    const auto modem = First();
    return modem != nullptr ? modem->Radio() : std::nullopt;
}

std::optional<std::pair<int32_t, int32_t>> ModemSet::Thresholds() const {
    const auto modem = First();
    return modem != nullptr ? modem->Thresholds() : std::nullopt;
}

bool ModemSet::WaitIdle(uint32_t timeoutMs) const {
    bool idle = m_BackEnd.WaitIdle(timeoutMs);
    for (const auto& modem : All()) {
        // The call stands before `&& idle` so that each modem is waited for even after one has
        // timed out. Each wait gets the full time-out: the back end and two modems at 500 ms may
        // take 1500 ms.
        idle = modem->WaitIdle(timeoutMs) && idle;
    }
    return idle;
}

} // namespace qavo::harness
