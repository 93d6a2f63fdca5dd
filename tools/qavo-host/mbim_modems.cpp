/*
 * Puts MBIM modems, emulated or real, behind the mbimplat platform for the harness. Plug starts an
 * emulator on a pty, opens that pty through the platform and returns an object that turns harness
 * requests into emulator calls. OpenMbimDevices checks and opens real control devices and records
 * them in a process-wide list, which MbimMissingVendorService later reads, so it has something to
 * say only after devices were opened. Both paths ask for the vendor service's indications at open
 * time. MbimLog routes the platform's log lines to stderr or to the timeline while it exists.
 */
#include "tools/qavo-host/mbim_modems.h"

#include <dirent.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <fstream>

#include "mbim_emulator/emulator.h"
#include "mbimplat/mbimplat.h"
#include "mbnsim/mbnsim.h"
#include "tools/qavo-host/names.h"
#include "tools/qavo-host/sim_platform.h"

namespace qavo::harness {
namespace {

// The vendor thermal and RF service the module uses, subscribed to through the proxy.
constexpr const char* kVendorServiceText = "{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}";
constexpr uint32_t kOpenTimeoutMs = 5000;

// The MBIM commands a fault of the simulator's numbering stands for; false when MBIM has none (the
// platform's own calls, such as a session open, never reach the modem).
bool FaultTarget(int op, mbimemu::Uuid* service, std::vector<uint32_t>* cids, int* type) {
    // The out parameters are written only when the result is true. A query fault covers two CIDs,
    // so the caller has to arm it on both; the other operations map to one.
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

// Fills only the kind and its status or argument; type, skip and remaining are the caller's to
// set. The text in why is written only when the result is false.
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
        // The meaning of argument depends on the kind: a length here, an index for CorruptEcho
        // below.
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

// One emulated modem on its pty, opened through the MBIM platform.
class EmulatedMbimModem final : public PluggedModem {
  public:
    EmulatedMbimModem(std::shared_ptr<mbimemu::Emulator> emulator, std::string interfaceId, bool proxy)
        : m_Emulator(std::move(emulator)), m_Path(m_Emulator->SlavePath()),
          m_InterfaceId(std::move(interfaceId)), m_Proxy(proxy) {}

    std::string InterfaceId() const override { return m_InterfaceId; }
    std::string Where() const override {
        return "emulated MBIM modem on " + m_Path + (m_Proxy ? " through mbim-proxy" : "");
    }
    std::string Device() const override { return m_Path; }

    // Taken from the platform first, so the hang-up of the pty is no surprise to anyone.
    bool Unplug(std::string& /*error*/) override {
        mbimplat_remove_device(m_Path.c_str());
        m_Emulator->Stop();
        return true;
    }
    bool SetTemperature(int32_t tenths, std::string& /*error*/) override {
        // The value is already in tenths and goes through unscaled, unlike the thermal model
        // below, whose temperatures come in degrees.
        m_Emulator->SetTemperature(static_cast<double>(tenths));
        return true;
    }
    bool SetThermalModel(const ThermalModelSpec& model, std::string& /*error*/) override {
        mbimemu::ThermalModel m;
        m.enabled = model.enabled;
        // Degrees become tenths, so an ambientC of 25.5 is stored as 255; the two times stay in
        // milliseconds.
        m.loadTenths = model.loadC * 10.0;
        m.ambientTenths = model.ambientC * 10.0;
        m.timeConstantMs = model.timeConstantMs;
        m.tickMs = model.tickMs;
        m_Emulator->SetThermalModel(m);
        return true;
    }
    bool SetRadio(bool hardware, bool on, std::string& /*error*/) override {
        // The emulator takes both switches in one call, so the one not being changed is read from
        // the model and passed back. With the software radio on, SetRadio(true, false) ends as
        // hardware off, software still on.
        const mbimemu::ModemModel now = m_Emulator->Model();
        m_Emulator->SetRadio(hardware ? on : now.hardwareRadioOn, hardware ? now.softwareRadioOn : on);
        return true;
    }
    bool NotifyThermal(std::string& error) override {
        return Sent(m_Emulator->NotifyThermal(), "modem notify thermal", error);
    }
    bool NotifyRf(const std::vector<uint8_t>& actFreqInfo, std::string& error) override {
        // The data goes into the model first because NotifyActFreqInfo takes no payload of its
        // own.
        m_Emulator->SetActFreqInfo(actFreqInfo);
        return Sent(m_Emulator->NotifyActFreqInfo(), "modem notify rf", error);
    }
    bool NotifyRaw(uint32_t eventId, const std::vector<uint8_t>& payload, std::string& error) override {
        // The payload goes out as given, under the vendor service, without touching the model as
        // NotifyRf does.
        return Sent(m_Emulator->SendIndication(mbimemu::kVendorService, eventId, payload), "modem notify raw",
                    error);
    }
    // CheckFault has made sure the fault has its MBIM commands.
    bool ArmFault(const FaultSpec& wanted, std::string& error) override {
        mbimemu::Uuid service{};
        std::vector<uint32_t> cids;
        mbimemu::FaultPlan plan;
        // A false from FaultTarget leaves error as it was; the message for that case is worded in
        // CheckFault.
        if (!FaultTarget(wanted.op, &service, &cids, &plan.type) || !FaultKind(wanted, &plan, error)) {
            return false;
        }
        // nth counts from 1 while skip counts the commands let through first: nth 3 gives skip 2,
        // and both 0 and 1 give skip 0, a fault on the very next command.
        plan.skip = wanted.nth > 1 ? wanted.nth - 1 : 0;
        plan.remaining = wanted.count;
        for (uint32_t cid : cids) {
            m_Emulator->SetFault(service, cid, plan);
        }
        return true;
    }
    void ClearFaults() override { m_Emulator->ClearFaults(); }
    // Until the MBIM platform has handed every indication the emulator sent to the module.
    bool WaitIdle(uint32_t timeoutMs) const override {
        // The count sent is read once, at the call, so indications sent during the wait are not
        // waited for. A zero from the platform becomes false.
        return mbimplat_wait_indications(m_Path.c_str(), m_Emulator->IndicationsSent(), timeoutMs) != 0;
    }

    std::optional<int32_t> Temperature() const override {
        return static_cast<int32_t>(m_Emulator->Model().TemperatureTenths());
    }
    std::optional<std::pair<int, int>> Radio() const override {
        // Both flags come from one copy of the model, so they belong to the same moment. The pair
        // is software first, then hardware, the reverse of the argument order of the emulator's
        // SetRadio.
        const mbimemu::ModemModel model = m_Emulator->Model();
        return std::make_pair(model.softwareRadioOn ? 1 : 0, model.hardwareRadioOn ? 1 : 0);
    }
    std::optional<std::pair<int32_t, int32_t>> Thresholds() const override {
        const mbimemu::ModemModel model = m_Emulator->Model();
        // Both start at -1, which is what gets reported for an index where Threshold writes
        // nothing.
        int32_t low = -1;
        int32_t high = -1;
        model.Threshold(0, &low);
        model.Threshold(1, &high);
        return std::make_pair(low, high);
    }

  private:
    static bool Sent(bool sent, const char* what, std::string& error) {
        if (!sent) {
            error = std::string(what) + " failed: the emulated modem is not serving";
        }
        return sent;
    }

    // Must stay declared before m_Path: members are initialised in declaration order, and the
    // constructor reads the path through this member after the parameter has been moved from.
    const std::shared_ptr<mbimemu::Emulator> m_Emulator;
    const std::string m_Path;
    const std::string m_InterfaceId;
    // Changes only the wording of Where(); the open itself, with or without the proxy, was done in
    // Plug.
    const bool m_Proxy;
};

} // namespace

// Runs the same translation as ArmFault on a plan that is thrown away, so a fault can be judged
// without a modem. Only the operation and the kind are looked at, not nth or count.
bool EmulatedMbimModems::CheckFault(const FaultSpec& fault, std::string& error) const {
    mbimemu::Uuid service{};
    std::vector<uint32_t> cids;
    mbimemu::FaultPlan plan;
    if (!FaultTarget(fault.op, &service, &cids, &plan.type)) {
        error = "this operation is the platform's own call, with no MBIM command to fail "
                "(over MBIM: query, set, radio-set)";
        return false;
    }
    return FaultKind(fault, &plan, error);
}

std::shared_ptr<PluggedModem> EmulatedMbimModems::Plug(bool vendorService, const std::string& interfaceId,
                                                       std::string& error) {
    auto emulator = std::make_shared<mbimemu::Emulator>();
    // Set before Start, so the choice is in place by the time the platform opens the modem.
    emulator->SetVendorService(vendorService);
    std::string why;
    if (!emulator->Start(&why)) {
        error = "the MBIM emulator did not start: " + why;
        return nullptr;
    }
    const std::string path = emulator->SlavePath();
    // The options hold plain pointers to this array and to the caller's interfaceId, so both have
    // to stay alive until mbimplat_add_device_ex returns.
    const char* subscribe[] = {kVendorServiceText};
    mbimplat_device_options options{};
    options.interface_id = interfaceId.empty() ? nullptr : interfaceId.c_str();
    options.proxy = m_Proxy ? 1 : 0;
    options.subscribe = subscribe;
    options.subscribe_count = 1;
    const int32_t hr = mbimplat_add_device_ex(path.c_str(), &options, kOpenTimeoutMs);
    if (hr != 0) {
        // The emulator is already running here and no modem object will own it, so it is stopped
        // before the error is returned.
        emulator->Stop();
        error = "the MBIM platform could not open the emulated modem on " + path + ": " + HresultText(hr) +
                (m_Proxy ? " (is mbim-proxy installed and may it run here?)" : "") +
                (!interfaceId.empty() ? " (is the id a braced GUID not in use?)" : "");
        return nullptr;
    }
    // Read back from the platform because the caller may have given no id. A braced GUID needs 38
    // characters and a terminator, which fits; the zeroed buffer leaves an empty id if nothing is
    // written.
    char id[64] = {};
    mbimplat_interface_id(path.c_str(), id, sizeof id);
    return std::make_shared<EmulatedMbimModem>(std::move(emulator), id, m_Proxy);
}

namespace {

// Whether process `pid` has `resolved` open: its name and pid, or "".
std::string HolderIn(const std::string& pid, const char* resolved) {
    const std::string fds = "/proc/" + pid + "/fd";
    DIR* dir = ::opendir(fds.c_str());
    if (dir == nullptr) {
        // The process may have ended, or its descriptors may not be readable by this user; either
        // way it counts as no holder.
        return "";
    }
    std::string holder;
    while (const dirent* fd = ::readdir(dir)) {
        char target[PATH_MAX];
        const std::string link = fds + "/" + fd->d_name;
        const ssize_t length = ::readlink(link.c_str(), target, sizeof target - 1);
        // readlink adds no terminator, hence the explicit length. The entries "." and ".." are not
        // links and fail with -1, and a socket reads as "socket:[...]", which matches no device
        // path.
        if (length > 0 && std::string(target, static_cast<size_t>(length)) == resolved) {
            std::ifstream comm("/proc/" + pid + "/comm");
            std::getline(comm, holder);
            // Appended even if the name could not be read, so a match is never returned as an
            // empty string, which would mean no holder.
            holder += " (pid " + pid + ")";
            break;
        }
    }
    ::closedir(dir);
    return holder;
}

// Another program that has the device open: its name and pid, or "".
std::string HolderOf(const std::string& path) {
    // The links under /proc name the real file, so a path given through a symlink has to be
    // resolved before comparing.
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
        // Only all-digit entries of /proc are processes; this process is skipped so that its own
        // open descriptors do not count.
        if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos || pid == self) {
            continue;
        }
        holder = HolderIn(pid, resolved);
        if (!holder.empty()) {
            break;
        }
    }
    ::closedir(proc);
    return holder;
}

} // namespace

// Returns an empty string when the device may be opened, otherwise the whole message. The checks
// run from cheap to costly, and the scan of all processes comes last.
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
        const std::string why = std::strerror(errno); // before getgrgid, which may set errno
        const group* owner = ::getgrgid(info.st_gid);
        return "cannot open MBIM device " + path + ": " + why + " (it belongs to group " +
               (owner != nullptr ? std::string(owner->gr_name) : std::to_string(info.st_gid)) +
               "; run as root or join that group)";
    }
    // A pty is an emulated modem, held open by its emulator by design; a real device held by another
    // program (ModemManager) would see its traffic mixed with ours.
    if (proxy || path.rfind("/dev/pts/", 0) == 0) {
        return "";
    }
    const std::string holder = HolderOf(path);
    if (!holder.empty()) {
        return "cannot open MBIM device " + path + ": held by " + holder +
               "; stop it, or add --mbim-proxy to share the device through mbim-proxy";
    }
    return "";
}

namespace {

// The --device paths opened, for what they lack.
std::vector<std::string>& OpenedDevices() {
    // Lives as long as the process and only grows. Plug does not add to it, so emulated modems
    // never appear here.
    static std::vector<std::string> opened;
    return opened;
}

std::string Canonical(const std::string& path) {
    char resolved[PATH_MAX];
    // A path that cannot be resolved is kept as given, so it still reaches CheckMbimDevicePath,
    // which explains what is wrong with it.
    return ::realpath(path.c_str(), resolved) != nullptr ? std::string(resolved) : path;
}

} // namespace

// Stops at the first device that fails and returns its message; the ones opened before it stay
// open and recorded. An empty result means that all were opened, or that none were given.
std::string OpenMbimDevices(const std::vector<std::string>& paths, bool proxy) {
    // Through the proxy the vendor service's indications come only once subscribed to.
    const char* subscribe[] = {kVendorServiceText};
    // Runs parallel to paths, seen[i] being the resolved form of paths[i]. If /dev/modem links to
    // /dev/cdc-wdm0 and both are given, the second matches seen[0] and the message names paths[0].
    std::vector<std::string> seen;
    for (const std::string& device : paths) {
        const std::string canonical = Canonical(device);
        for (size_t i = 0; i < seen.size(); ++i) {
            if (seen[i] == canonical) {
                return "cannot open MBIM device " + device + ": given twice (as " + paths[i] +
                       "); one --device per modem";
            }
        }
        seen.push_back(canonical);
        const std::string refused = CheckMbimDevicePath(device, proxy);
        if (!refused.empty()) {
            return refused;
        }
        mbimplat_device_options open{};
        open.proxy = proxy ? 1 : 0;
        open.subscribe = subscribe;
        open.subscribe_count = 1;
        const int32_t hr = mbimplat_add_device_ex(device.c_str(), &open, kOpenTimeoutMs);
        if (hr != 0) {
            char why[512] = {};
            mbimplat_last_error(why, sizeof why);
            std::string line =
                "cannot open MBIM device " + device + ": " + (why[0] != 0 ? why : HresultText(hr));
            // hr is signed and this code is negative in 32 bits (-2147023436), so it is compared
            // as unsigned. The timeout hint wins over the proxy hint.
            if (static_cast<uint32_t>(hr) == 0x800705B4u) { // ERROR_TIMEOUT
                line += " (is it an MBIM control device, and is the modem powered?)";
            } else if (proxy) {
                line += " (through mbim-proxy: is it installed and allowed to run?)";
            }
            return line;
        }
        // Kept in the spelling used for the open, since the later service lookup passes it to the
        // platform as the device's name.
        OpenedDevices().push_back(device);
    }
    return "";
}

std::string MbimMissingVendorService() {
    std::string lacking;
    for (const std::string& device : OpenedDevices()) {
        const int listed = mbimplat_device_lists_service(device.c_str(), kVendorServiceText);
        // One nonzero answer drops the whole warning, even if earlier devices were already noted
        // as lacking the service.
        if (listed != 0) {
            return ""; // the module may find the service there
        }
        lacking += (lacking.empty() ? "" : ", ") + device;
    }
    if (lacking.empty()) {
        return "";
    }
    return lacking + " does not offer the vendor thermal and RF service " + kVendorServiceText +
           " (its DEVICE_SERVICES answer does not list it): no get or set of the module can work there "
           "(_TMP, PPPS, RFCI, PAT0, PAT1, SPPC), only PPSS, the module's own table";
}

MbimLog::MbimLog(Timeline& timeline, uint32_t traceLevel) : m_Timeline(timeline), m_TraceLevel(traceLevel) {
    // The platform keeps a raw pointer to this object, so it must stay at its address until the
    // destructor takes the callback away.
    mbimplat_set_log(&MbimLog::OnLine, this);
}

MbimLog::~MbimLog() {
    mbimplat_set_log(nullptr, nullptr);
}

void MbimLog::OnLine(void* context, int level, int source, const char* line) {
    auto* self = static_cast<MbimLog*>(context);
    // The platform's own lines up to level 2 go to stderr whatever the trace level, and not to the
    // timeline. A libmbim line of level 2 goes on to the check below.
    if (source == MBIMPLAT_LOG_PLATFORM && level <= 2) {
        std::fprintf(stderr, "qavo-host: %s\n", line);
        return;
    }
    // The sign is tested first because the cast would turn -1 into 4294967295. With a trace level
    // of 3, a level 3 line is emitted as "t3" and a level 4 line is dropped.
    if (level < 0 || static_cast<uint32_t>(level) > self->m_TraceLevel) {
        return;
    }
    self->m_Timeline.Emit("t" + std::to_string(level), "mbim", line,
                          nlohmann::json{{"level", level},
                                         {"source", source == MBIMPLAT_LOG_LIBMBIM ? "libmbim" : "mbimplat"},
                                         {"text", line}});
}

} // namespace qavo::harness
