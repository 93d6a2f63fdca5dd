#include "tools/qavo-host/mbim_modems.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "mbim_emulator/emulator.h"
#include "mbimplat/mbimplat.h"
#include "mbnsim/mbnsim.h"
#include "tools/qavo-host/modem_reports.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/rf_notification.h"
#include "tools/qavo-host/sim_platform.h"

namespace qavo::harness {
namespace {

// The vendor thermal and RF service the module uses, subscribed to through the proxy.
constexpr const char* kVendorServiceText = "{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}";
constexpr uint32_t kOpenTimeoutMs = 5000;

// The MBIM commands a fault of the simulator's numbering stands for; false when MBIM has none (the
// platform's own calls, such as a session open, never reach the modem).
bool FaultTarget(int op, mbimemu::Uuid* service, std::vector<uint32_t>* cids, int* type) {
    switch (op) {
    case MBNSIM_OP_QUERY:
        *service = mbimemu::kVendorService;
        *cids = {mbimemu::kCidThermal, mbimemu::kCidActFreqInfo};
        *type = mbimemu::kQuery;
        return true;
    case MBNSIM_OP_SET:
        *service = mbimemu::kVendorService;
        *cids = {mbimemu::kCidThermal};
        *type = mbimemu::kSet;
        return true;
    case MBNSIM_OP_RADIO_SET:
        *service = mbimemu::kBasicConnect;
        *cids = {mbimemu::kCidRadioState};
        *type = mbimemu::kSet;
        return true;
    default:
        return false;
    }
}

bool FaultKind(const FaultSpec& wanted, mbimemu::FaultPlan* plan, std::string& why) {
    switch (wanted.kind) {
    case MBNSIM_FAULT_FAIL_STATUS:
        plan->kind = mbimemu::Fault::FailStatus;
        plan->status = mbimemu::kStatusFailure; // MBIM has one status for every failure HRESULT
        return true;
    case MBNSIM_FAULT_NEVER_COMPLETE:
        plan->kind = mbimemu::Fault::NoAnswer;
        return true;
    case MBNSIM_FAULT_SHORT_ECHO:
        plan->kind = mbimemu::Fault::ShortPayload;
        plan->argument = wanted.echoLength;
        return true;
    case MBNSIM_FAULT_CORRUPT_ECHO:
        plan->kind = mbimemu::Fault::CorruptEcho;
        plan->argument = wanted.corruptIndex;
        return true;
    default:
        why = "this fault kind is the platform's own doing, which the MBIM modem cannot emulate "
              "(over MBIM: fail, never, short-echo, corrupt-echo)";
        return false;
    }
}

} // namespace

EmulatedMbimModems::EmulatedMbimModems(Timeline& timeline, bool proxy)
    : m_Timeline(timeline), m_Proxy(proxy) {}

EmulatedMbimModems::~EmulatedMbimModems() {
    RemoveAll();
}

void EmulatedMbimModems::RemoveAll() {
    std::vector<Modem> modems;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        modems.swap(m_Modems);
    }
    for (Modem& modem : modems) {
        mbimplat_remove_device(modem.path.c_str());
        modem.emulator->Stop();
    }
}

std::shared_ptr<mbimemu::Emulator> EmulatedMbimModems::Resolve(const std::string& ref,
                                                               std::string& error) const {
    std::lock_guard<std::mutex> hold(m_Lock);
    if (ref.empty()) {
        if (m_Modems.size() == 1) {
            return m_Modems.front().emulator;
        }
        if (m_Modems.empty()) {
            error = "no modem is plugged in (use 'modem add')";
            return nullptr;
        }
        std::string numbers;
        for (const Modem& m : m_Modems) {
            numbers += (numbers.empty() ? "" : ", ") + std::to_string(m.number);
        }
        error = std::to_string(m_Modems.size()) + " modems are plugged in (" + numbers +
                "): name one, as in 'modem " + std::to_string(m_Modems.back().number) + " temp 50'";
        return nullptr;
    }
    for (const Modem& m : m_Modems) {
        if (std::to_string(m.number) == ref || m.interfaceId == ref) {
            return m.emulator;
        }
    }
    error = "no modem " + Quoted(ref) + " is plugged in";
    return nullptr;
}

std::shared_ptr<mbimemu::Emulator> EmulatedMbimModems::First() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Modems.empty() ? nullptr : m_Modems.front().emulator;
}

size_t EmulatedMbimModems::ModemCount() const {
    std::lock_guard<std::mutex> hold(m_Lock);
    return m_Modems.size();
}

bool EmulatedMbimModems::AddModem(bool vendorService, const std::string& interfaceId, std::string& error) {
    auto emulator = std::make_shared<mbimemu::Emulator>();
    emulator->SetVendorService(vendorService);
    std::string why;
    if (!emulator->Start(&why)) {
        error = "the MBIM emulator did not start: " + why;
        return false;
    }
    const std::string path = emulator->SlavePath();
    const char* subscribe[] = {kVendorServiceText};
    mbimplat_device_options options{};
    options.interface_id = interfaceId.empty() ? nullptr : interfaceId.c_str();
    options.proxy = m_Proxy ? 1 : 0;
    options.subscribe = subscribe;
    options.subscribe_count = 1;
    const int32_t hr = mbimplat_add_device_ex(path.c_str(), &options, kOpenTimeoutMs);
    if (hr != 0) {
        emulator->Stop();
        error = "the MBIM platform could not open the emulated modem on " + path + ": " + HresultText(hr) +
                (m_Proxy ? " (is mbim-proxy installed and may it run here?)" : "") +
                (!interfaceId.empty() ? " (is the id a braced GUID not in use?)" : "");
        return false;
    }
    char id[64] = {};
    mbimplat_interface_id(path.c_str(), id, sizeof id);
    const double tenths = emulator->Model().temperatureTenths;
    int number = 0;
    size_t count = 0;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        number = m_NextNumber++;
        m_Modems.push_back(Modem{emulator, number, path, id});
        count = m_Modems.size();
    }
    ReportModemAdded(m_Timeline, number,
                     "emulated MBIM modem on " + path + (m_Proxy ? " through mbim-proxy" : ""), path, id,
                     vendorService, tenths, count);
    return true;
}

bool EmulatedMbimModems::RemoveModem(const std::string& ref, std::string& error) {
    const std::shared_ptr<mbimemu::Emulator> emulator = Resolve(ref, error);
    if (emulator == nullptr) {
        return false;
    }
    Modem gone;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        for (auto it = m_Modems.begin(); it != m_Modems.end(); ++it) {
            if (it->emulator == emulator) {
                gone = *it;
                m_Modems.erase(it);
                break;
            }
        }
    }
    // Taken from the platform first, so the hang-up of the pty is no surprise to anyone.
    mbimplat_remove_device(gone.path.c_str());
    emulator->Stop();
    ReportModemRemoved(m_Timeline, gone.number);
    return true;
}

bool EmulatedMbimModems::SetTemperature(const std::string& ref, int32_t tenths, std::string& error) {
    const auto emulator = Resolve(ref, error);
    if (emulator == nullptr) {
        return false;
    }
    ReportTemperature(m_Timeline, tenths);
    emulator->SetTemperature(static_cast<double>(tenths));
    return true;
}

bool EmulatedMbimModems::SetThermalModel(const std::string& ref, const ThermalModelSpec& model,
                                         std::string& error) {
    const auto emulator = Resolve(ref, error);
    if (emulator == nullptr) {
        return false;
    }
    mbimemu::ThermalModel m;
    m.enabled = model.enabled;
    m.loadTenths = model.loadC * 10.0;
    m.ambientTenths = model.ambientC * 10.0;
    m.timeConstantMs = model.timeConstantMs;
    m.tickMs = model.tickMs;
    ReportThermalModel(m_Timeline, model);
    emulator->SetThermalModel(m);
    return true;
}

bool EmulatedMbimModems::SetRadio(const std::string& ref, bool hardware, bool on, std::string& error) {
    const auto emulator = Resolve(ref, error);
    if (emulator == nullptr) {
        return false;
    }
    ReportRadio(m_Timeline, hardware, on);
    const mbimemu::ModemModel now = emulator->Model();
    emulator->SetRadio(hardware ? on : now.hardwareRadioOn, hardware ? now.softwareRadioOn : on);
    return true;
}

bool EmulatedMbimModems::NotifyThermal(const std::string& ref, std::string& error) {
    const auto emulator = Resolve(ref, error);
    if (emulator == nullptr) {
        return false;
    }
    ReportThermalNotification(m_Timeline);
    if (!emulator->NotifyThermal()) {
        error = "modem notify thermal failed: the emulated modem is not serving";
        return false;
    }
    return true;
}

bool EmulatedMbimModems::NotifyRf(const std::string& ref, const std::vector<RfChannel>& channels,
                                  std::string& error) {
    const auto emulator = Resolve(ref, error);
    if (emulator == nullptr) {
        return false;
    }
    ReportRfNotification(m_Timeline, channels);
    emulator->SetActFreqInfo(EncodeActFreqInfo(channels));
    if (!emulator->NotifyActFreqInfo()) {
        error = "modem notify rf failed: the emulated modem is not serving";
        return false;
    }
    return true;
}

bool EmulatedMbimModems::NotifyRaw(const std::string& ref, uint32_t eventId,
                                   const std::vector<uint8_t>& payload, std::string& error) {
    const auto emulator = Resolve(ref, error);
    if (emulator == nullptr) {
        return false;
    }
    ReportRawNotification(m_Timeline, eventId, payload);
    if (!emulator->SendIndication(mbimemu::kVendorService, eventId, payload)) {
        error = "modem notify raw failed: the emulated modem is not serving";
        return false;
    }
    return true;
}

bool EmulatedMbimModems::ArmFault(const std::string& ref, const FaultSpec& wanted,
                                  const std::string& description, std::string& error) {
    mbimemu::Uuid service{};
    std::vector<uint32_t> cids;
    int type = mbimemu::kAnyType;
    if (!FaultTarget(wanted.op, &service, &cids, &type)) {
        error = "this operation is the platform's own call, with no MBIM command to fail "
                "(over MBIM: query, set, radio-set)";
        return false;
    }
    mbimemu::FaultPlan plan;
    plan.type = type;
    plan.skip = wanted.nth > 1 ? wanted.nth - 1 : 0;
    plan.remaining = wanted.count;
    if (!FaultKind(wanted, &plan, error)) {
        return false;
    }
    const auto emulator = Resolve(ref, error);
    if (emulator == nullptr) {
        return false;
    }
    for (uint32_t cid : cids) {
        emulator->SetFault(service, cid, plan);
    }
    ReportFaultArmed(m_Timeline, wanted, description);
    return true;
}

void EmulatedMbimModems::ClearFaults() {
    std::vector<std::shared_ptr<mbimemu::Emulator>> emulators;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        for (const Modem& m : m_Modems) {
            emulators.push_back(m.emulator);
        }
    }
    for (const auto& emulator : emulators) {
        emulator->ClearFaults();
    }
    ReportFaultsCleared(m_Timeline);
}

std::optional<int32_t> EmulatedMbimModems::Temperature() const {
    const auto emulator = First();
    if (emulator == nullptr) {
        return std::nullopt;
    }
    return static_cast<int32_t>(emulator->Model().TemperatureTenths());
}

std::optional<std::pair<int, int>> EmulatedMbimModems::Radio() const {
    const auto emulator = First();
    if (emulator == nullptr) {
        return std::nullopt;
    }
    const mbimemu::ModemModel model = emulator->Model();
    return std::make_pair(model.softwareRadioOn ? 1 : 0, model.hardwareRadioOn ? 1 : 0);
}

std::optional<std::pair<int32_t, int32_t>> EmulatedMbimModems::Thresholds() const {
    const auto emulator = First();
    if (emulator == nullptr) {
        return std::nullopt;
    }
    const mbimemu::ModemModel model = emulator->Model();
    int32_t low = -1;
    int32_t high = -1;
    model.Threshold(0, &low);
    model.Threshold(1, &high);
    return std::make_pair(low, high);
}

bool EmulatedMbimModems::WaitIdle(uint32_t timeoutMs) const {
    std::vector<Modem> modems;
    {
        std::lock_guard<std::mutex> hold(m_Lock);
        modems = m_Modems;
    }
    bool idle = true;
    for (const Modem& modem : modems) {
        const uint32_t sent = modem.emulator->IndicationsSent();
        idle = mbimplat_wait_indications(modem.path.c_str(), sent, timeoutMs) != 0 && idle;
    }
    return idle;
}

std::string CheckMbimDevicePath(const std::string& path, bool proxy) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        return "cannot open MBIM device " + path + ": " + std::strerror(errno) +
               (errno == ENOENT ? " (a modem's control device is /dev/cdc-wdmN)" : "");
    }
    if (!S_ISCHR(info.st_mode)) {
        return "cannot open MBIM device " + path +
               ": not a character device (a modem's control device is "
               "/dev/cdc-wdmN)";
    }
    if (::access(path.c_str(), R_OK | W_OK) != 0) {
        const group* owner = ::getgrgid(info.st_gid);
        return "cannot open MBIM device " + path + ": " + std::strerror(errno) + " (it belongs to group " +
               (owner != nullptr ? std::string(owner->gr_name) : std::to_string(info.st_gid)) +
               "; run as root or join that group)";
    }
    // A pty is an emulated modem, held open by its emulator by design; a real device held by another
    // program (ModemManager) would see its traffic mixed with ours.
    if (proxy || path.rfind("/dev/pts/", 0) == 0) {
        return "";
    }
    char resolved[PATH_MAX];
    if (::realpath(path.c_str(), resolved) == nullptr) {
        return "";
    }
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr) {
        return "";
    }
    const std::string self = std::to_string(::getpid());
    std::string holder;
    while (const dirent* entry = ::readdir(proc)) {
        const std::string pid = entry->d_name;
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        const std::string fds = "/proc/" + pid + "/fd";
        DIR* dir = ::opendir(fds.c_str());
        if (dir == nullptr) {
            continue;
        }
        while (const dirent* fd = ::readdir(dir)) {
            char target[PATH_MAX];
            const std::string link = fds + "/" + fd->d_name;
            const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
            if (length > 0 && std::string(target, static_cast<size_t>(length)) == resolved) {
                std::ifstream comm("/proc/" + pid + "/comm");
                std::string name;
                std::getline(comm, name);
                holder = name + " (pid " + pid + ")";
                break;
            }
        }
        ::closedir(dir);
        if (!holder.empty()) {
            break;
        }
    }
    ::closedir(proc);
    if (!holder.empty()) {
        return "cannot open MBIM device " + path + ": held by " + holder +
               "; stop it, or add --mbim-proxy to share the device through mbim-proxy";
    }
    return "";
}

} // namespace qavo::harness
