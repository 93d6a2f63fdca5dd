#include "mbim_emulator/emulator.h"

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

namespace mbimemu {
namespace {

// Larger claims are taken as garbage on the wire.
constexpr uint32_t kMaxMessage = 64 * 1024;

// Loops because write may take only part of the data. False means a real error, and some bytes may
// already be out by then; an empty buffer gives true.
bool WriteAll(int fd, const uint8_t* data, size_t length) {
    while (length > 0) {
        const ssize_t written = ::write(fd, data, length);
        if (written < 0) {
            if (errno == EINTR) {
                continue;
            }
            return false;
        }
        data += written;
        length -= static_cast<size_t>(written);
    }
    return true;
}

} // namespace

// Both threads use members of this object and must be joined before those go; destroying a
// joinable std::thread would also end the process.
Emulator::~Emulator() {
    Stop();
}

void Emulator::StopModel() {
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_ModelQuit = true;
        m_Changed.notify_all();
    }
    // Joined without m_Lock, which the model thread needs to finish its step and to see the quit
    // flag.
    if (m_ModelThread.joinable()) {
        m_ModelThread.join();
    }
    // Cleared again so that the next model thread does not quit on its first look.
    std::lock_guard<std::mutex> lock(m_Lock);
    m_ModelQuit = false;
}

bool Emulator::Start(std::string* error) {
    auto fail = [&](const char* what) {
        if (error != nullptr) {
            *error = std::string(what) + ": " + std::strerror(errno);
        }
        CloseFds();
        return false;
    };
    if (m_Thread.joinable()) {
        Stop();
    }
    std::lock_guard<std::mutex> wire(m_WriteLock);
    m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_Master < 0) {
        return fail("posix_openpt");
    }
    char name[128];
    if (::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0 ||
        ::ptsname_r(m_Master, name, sizeof name) != 0) {
        return fail("pty slave");
    }
    m_SlavePath = name;
    // Held open by us so that the master never sees a hang-up while hosts come and go, and so that
    // raw mode is set before any host opens it: MBIM bytes must pass untouched.
    m_Slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (m_Slave < 0) {
        return fail("open slave");
    }
    termios raw{};
    if (::tcgetattr(m_Slave, &raw) != 0) {
        return fail("tcgetattr");
    }
    ::cfmakeraw(&raw);
    if (::tcsetattr(m_Slave, TCSANOW, &raw) != 0) {
        return fail("tcsetattr");
    }
    m_Wake = ::eventfd(0, EFD_CLOEXEC);
    if (m_Wake < 0) {
        return fail("eventfd");
    }
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Opened = false;
        m_SubscribeListSet = false;
        m_Subscribed.clear();
        m_MaxTransfer = kMaxControlTransfer;
        m_Running = true;
    }
    m_Thread = std::thread([this] { Serve(); });
    return true;
}

// Stops the model first, so that its indications have ended, then wakes and joins the serving
// thread, and closes the descriptors last, when no thread of ours polls them any more.
void Emulator::Stop() {
    StopModel();
    if (m_Thread.joinable()) {
        {
            std::lock_guard<std::mutex> wire(m_WriteLock);
            // Tested and written under the lock, so the descriptor cannot be closed in between.
            // After an Unplug fault it is -1 and the serving thread leaves by itself.
            if (m_Wake >= 0) {
                const uint64_t one = 1;
                (void)!::write(m_Wake, &one, sizeof one);
            }
        }
        // m_WriteLock is free here because the serving thread may still need it to finish a reply.
        m_Thread.join();
    }
    std::lock_guard<std::mutex> wire(m_WriteLock);
    CloseFds();
}

bool Emulator::Running() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Running;
}

// Called with m_WriteLock held.
void Emulator::CloseFds() {
    {
        // Marked first, so that whoever sees the hang-up also sees the emulator stopped.
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Running = false;
        m_Changed.notify_all();
    }
    // The -1 makes a second call close nothing, and is what Write and Stop test for.
    for (int* fd : {&m_Master, &m_Slave, &m_Wake}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
}

// The bytes the host wrote, 0 to wait again, -1 to stop serving.
ssize_t Emulator::ReadHost(uint8_t* chunk, size_t size) {
    pollfd fds[2] = {{m_Master, POLLIN, 0}, {m_Wake, POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
        return errno == EINTR ? 0 : -1;
    }
    // Looked at before the host's data, so a stop wins even while the host keeps writing.
    if ((fds[1].revents & POLLIN) != 0) {
        return -1;
    }
    // Hang-up and error go on to the read, whose errno tells a missing host from a real failure.
    if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) == 0) {
        return 0;
    }
    const ssize_t got = ::read(m_Master, chunk, size);
    if (got > 0) {
        return got;
    }
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) {
        return 0;
    }
    // Poll would report the hang-up again at once, so the 10 ms wait on the wake descriptor keeps
    // the loop from spinning while Stop still gets through.
    if (got < 0 && errno == EIO) {
        // No host has the slave open right now; our own slave fd keeps the pair alive.
        pollfd wake{m_Wake, POLLIN, 0};
        ::poll(&wake, 1, 10);
        return (wake.revents & POLLIN) != 0 ? -1 : 0;
    }
    return -1;
}

// Every whole message in `pending`, framed by its length; false once the emulator stopped.
bool Emulator::HandlePending(Bytes& pending, FragmentCollector& collector) {
    // Twelve bytes are the message header, with the length at offset 4. If 20 bytes are pending
    // and the length says 16, one message is handled and 4 bytes stay for the next read.
    while (pending.size() >= 12) {
        const uint32_t length = GetU32(pending.data() + 4);
        // A length below 12 must not pass: zero would erase nothing below and loop forever.
        if (length < 12 || length > kMaxMessage) {
            pending.clear(); // nothing to resynchronise on; drop what we have
            return true;
        }
        if (pending.size() < length) {
            return true;
        }
        // The message is handled in place, so its bytes may be erased only after Handle returns.
        Handle(pending.data(), length, collector);
        if (!Running()) {
            return false; // unplugged by a fault
        }
        pending.erase(pending.begin(), pending.begin() + length);
    }
    return true;
}

void Emulator::Serve() {
    // The collector and the pending bytes belong to this thread alone, so they need no lock, and
    // each Start begins with both empty.
    FragmentCollector collector(kMaxMessage);
    Bytes pending;
    uint8_t chunk[4096];
    for (;;) {
        const ssize_t got = ReadHost(chunk, sizeof chunk);
        if (got < 0) {
            return;
        }
        // A read may end in the middle of a message or hold several. When ReadHost gave 0 nothing
        // is added and the loop just polls again.
        pending.insert(pending.end(), chunk, chunk + got);
        if (!HandlePending(pending, collector)) {
            return;
        }
    }
}

void Emulator::StartSession(uint32_t maxTransfer, bool opened) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_SubscribeListSet = false;
    m_Subscribed.clear();
    m_MaxTransfer = std::clamp(maxTransfer, kMinControlTransfer, kMaxControlTransfer);
    m_Opened = opened;
    m_Changed.notify_all();
}

void Emulator::SetOpenStatus(uint32_t status) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_OpenStatus = status;
}

void Emulator::ResetSession() {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Opened = false;
    m_SubscribeListSet = false;
    m_Subscribed.clear();
}

void Emulator::Handle(const uint8_t* message, size_t length, FragmentCollector& collector) {
    const uint32_t type = GetU32(message);
    const uint32_t transaction = GetU32(message + 8);
    switch (type) {
    case kOpen: {
        uint32_t status = kStatusSuccess;
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            status = m_OpenStatus;
        }
        // The host's largest control transfer follows the header.
        StartSession(length >= 16 ? GetU32(message + 12) : kMaxControlTransfer, status == kStatusSuccess);
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            ++m_Opens;
        }
        Write(EncodeOpenDone(transaction, status));
        return;
    }
    case kClose:
        StartSession(kMaxControlTransfer, false);
        {
            std::lock_guard<std::mutex> lock(m_Lock);
            ++m_Closes;
        }
        Write(EncodeCloseDone(transaction, kStatusSuccess));
        return;
    case kHostError:
        return; // the host's report of an error of ours needs no answer
    case kCommand: {
        if (!Opened()) {
            Write(EncodeFunctionError(transaction, kErrorNotOpened));
            return;
        }
        const bool whole =
            length >= kFragmentHeaderEnd && GetU32(message + 12) == 1 && GetU32(message + 16) == 0;
        if (whole && !collector.Busy()) {
            HandleCommandMessage(message, length);
            return;
        }
        if (length < kFragmentHeaderEnd) {
            Write(EncodeFunctionError(transaction, kErrorLengthMismatch));
            return;
        }
        Bytes joined;
        switch (collector.Add(message, length, &joined)) {
        case FragmentCollector::Result::Incomplete:
            return;
        case FragmentCollector::Result::Complete:
            HandleCommandMessage(joined.data(), joined.size());
            return;
        case FragmentCollector::Result::OutOfSequence:
            Write(EncodeFunctionError(transaction, kErrorFragmentOutOfSequence));
            return;
        case FragmentCollector::Result::TooLong:
            Write(EncodeFunctionError(transaction, kErrorUnknown));
            return;
        }
        return;
    }
    default:
        Write(EncodeFunctionError(transaction, kErrorUnknown));
        return;
    }
}

void Emulator::HandleCommandMessage(const uint8_t* message, size_t length) {
    Command command;
    // With no parsed command to answer, the error takes its transaction id straight from the
    // header, at offset 8.
    if (!ParseCommand(message, length, &command)) {
        Write(EncodeFunctionError(GetU32(message + 8), kErrorLengthMismatch));
        return;
    }
    HandleCommand(command);
}

// Called with m_Lock held, as the two below.
std::pair<uint32_t, Bytes> Emulator::Answer(const Command& command, bool* radioChanged) {
    if (command.service == kBasicConnect) {
        return AnswerBasicConnect(command, radioChanged);
    }
    // With the vendor service switched off, its commands get the same status as those of an
    // unknown service.
    if (command.service == kVendorService && m_Model.vendorService) {
        return AnswerVendor(command);
    }
    return {kStatusNoDeviceSupport, {}};
}

std::pair<uint32_t, Bytes> Emulator::AnswerBasicConnect(const Command& command, bool* radioChanged) {
    const bool query = command.type == kQuery;
    switch (command.cid) {
    case kCidDeviceCaps:
        return query ? std::make_pair(uint32_t(kStatusSuccess), ModemModel::DeviceCapsReply())
                     : std::make_pair(uint32_t(kStatusNoDeviceSupport), Bytes{});
    case kCidSubscriberReadyStatus:
        return query ? std::make_pair(uint32_t(kStatusSuccess), ModemModel::SubscriberReadyReply())
                     : std::make_pair(uint32_t(kStatusNoDeviceSupport), Bytes{});
    case kCidRadioState:
        if (!query) {
            if (command.payload.size() < 4) {
                return {kStatusInvalidParameters, {}};
            }
            const bool on = GetU32(command.payload.data()) != 0;
            *radioChanged = on != m_Model.softwareRadioOn && m_IndicateOwnRadioSet;
            m_Model.softwareRadioOn = on;
        }
        return {kStatusSuccess, m_Model.RadioReply()};
    case kCidDeviceServices:
        return query ? std::make_pair(uint32_t(kStatusSuccess), m_Model.DeviceServicesReply())
                     : std::make_pair(uint32_t(kStatusNoDeviceSupport), Bytes{});
    case kCidSubscribeList: {
        // The list replaces whatever was subscribed before; the answer repeats it.
        SubscribeList list;
        if (query) {
            return {kStatusNoDeviceSupport, {}};
        }
        if (!ParseSubscribeList(command.payload, &list)) {
            return {kStatusInvalidParameters, {}};
        }
        m_Subscribed = std::move(list);
        m_SubscribeListSet = true;
        return {kStatusSuccess, command.payload};
    }
    default:
        return {kStatusNoDeviceSupport, {}};
    }
}

std::pair<uint32_t, Bytes> Emulator::AnswerVendor(const Command& command) {
    const bool query = command.type == kQuery;
    if (command.cid == kCidThermal && query) {
        return {kStatusSuccess, m_Model.TemperatureReply()};
    }
    // Only sets get here. Accepted thresholds are answered with the host's own payload.
    if (command.cid == kCidThermal) {
        if (!m_Model.AcceptThresholds(command.payload)) {
            return {kStatusInvalidParameters, {}};
        }
        return {kStatusSuccess, command.payload};
    }
    if (command.cid == kCidActFreqInfo && query) {
        return {kStatusSuccess, m_Model.actFreqInfo};
    }
    return {kStatusNoDeviceSupport, {}};
}

void Emulator::HandleCommand(const Command& command) {
    const Key key{command.service, command.cid};
    FaultPlan fault;
    bool radioChanged = false;
    std::pair<uint32_t, Bytes> answer;
    Bytes radio;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_Counts[key];
        m_LastPayload[key] = command.payload;
        m_Changed.notify_all();
        auto found = m_Faults.find(key);
        if (found != m_Faults.end()) {
            // Every fault still letting commands through counts this one; the first due hits it.
            auto& specs = found->second;
            auto hit = specs.end();
            for (auto it = specs.begin(); it != specs.end(); ++it) {
                if (it->type != kAnyType && static_cast<uint32_t>(it->type) != command.type) {
                    continue;
                }
                if (it->skip > 0) {
                    --it->skip;
                } else if (hit == specs.end()) {
                    hit = it;
                }
            }
            if (hit != specs.end()) {
                fault = *hit;
                if (hit->once || (hit->remaining > 0 && --hit->remaining == 0)) {
                    specs.erase(hit);
                }
            }
        }
        if (fault.kind == Fault::SessionReset) {
            m_Opened = false;
            m_SubscribeListSet = false;
            m_Subscribed.clear();
        } else {
            answer = Answer(command, &radioChanged);
            radio = m_Model.RadioReply();
        }
    }
    if (fault.kind == Fault::Unplug) {
        std::lock_guard<std::mutex> wire(m_WriteLock);
        CloseFds();
        return;
    }
    if (fault.kind == Fault::Hold) {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Held.push_back(EncodeCommandDone(command.transaction, command.service, command.cid, answer.first,
                                           answer.second));
        m_Changed.notify_all();
        return;
    }
    const std::vector<Bytes> out = Faulty(fault, command, answer);
    if (fault.kind == Fault::LastFragmentLost || fault.kind == Fault::HugeLength ||
        fault.kind == Fault::Garbage) {
        // Raw bytes, as they are: not one framed message.
        std::lock_guard<std::mutex> wire(m_WriteLock);
        for (const Bytes& piece : out) {
            if (m_Master < 0 || !WriteAll(m_Master, piece.data(), piece.size())) {
                return;
            }
        }
        return;
    }
    for (const Bytes& message : out) {
        Write(message);
    }
    if (radioChanged) {
        WriteIndication(kBasicConnect, kCidRadioState, radio);
    }
}

std::vector<Bytes> Emulator::Faulty(const FaultPlan& fault, const Command& command,
                                    const std::pair<uint32_t, Bytes>& answer) {
    const uint32_t tid = command.transaction;
    switch (fault.kind) {
    case Fault::NoAnswer:
        return {};
    case Fault::FailStatus:
        return {EncodeCommandDone(tid, command.service, command.cid, fault.status, {})};
    case Fault::SessionReset:
        return {EncodeFunctionError(tid, kErrorNotOpened)};
    case Fault::BadLength: {
        // Claims more information bytes than the message carries.
        Bytes reply = EncodeCommandDone(tid, command.service, command.cid, kStatusSuccess, answer.second);
        const uint32_t claimed = static_cast<uint32_t>(answer.second.size()) + 64;
        for (int i = 0; i < 4; ++i) {
            reply[44 + static_cast<size_t>(i)] = static_cast<uint8_t>(claimed >> (8 * i));
        }
        return {reply};
    }
    case Fault::HugeLength: {
        Bytes reply = EncodeCommandDone(tid, command.service, command.cid, answer.first, answer.second);
        const uint32_t claimed = 0x80000000u;
        for (int i = 0; i < 4; ++i) {
            reply[4 + static_cast<size_t>(i)] = static_cast<uint8_t>(claimed >> (8 * i));
        }
        return {reply};
    }
    case Fault::Garbage: {
        Bytes noise(300);
        for (uint8_t& byte : noise) {
            m_Noise ^= m_Noise << 13;
            m_Noise ^= m_Noise >> 17;
            m_Noise ^= m_Noise << 5;
            byte = static_cast<uint8_t>(m_Noise);
        }
        return {noise};
    }
    case Fault::OtherService: {
        Bytes radio;
        PutU32(radio, 1);
        PutU32(radio, 1);
        return {EncodeCommandDone(tid, kBasicConnect, kCidRadioState, kStatusSuccess, radio)};
    }
    case Fault::OtherCid: {
        uint32_t other = command.cid == kCidDeviceCaps ? uint32_t(kCidRadioState) : uint32_t(kCidDeviceCaps);
        if (command.service == kVendorService) {
            other = command.cid == kCidThermal ? uint32_t(kCidActFreqInfo) : uint32_t(kCidThermal);
        }
        Bytes zero;
        PutU32(zero, 0);
        PutU32(zero, 0);
        return {EncodeCommandDone(tid, command.service, other, kStatusSuccess, zero)};
    }
    case Fault::LastFragmentLost: {
        std::vector<Bytes> fragments = SplitFragments(
            EncodeCommandDone(tid, command.service, command.cid, answer.first, answer.second), 64);
        if (fragments.size() > 1) {
            fragments.pop_back();
        }
        return fragments;
    }
    case Fault::CorruptEcho: {
        Bytes corrupt = answer.second;
        if (fault.argument < corrupt.size()) {
            corrupt[fault.argument] = static_cast<uint8_t>(~corrupt[fault.argument]);
        }
        return {EncodeCommandDone(tid, command.service, command.cid, answer.first, corrupt)};
    }
    case Fault::Delay:
        std::this_thread::sleep_for(std::chrono::milliseconds(fault.argument)); // the modem taking its time
        break;
    case Fault::ShortPayload: {
        const auto kept = static_cast<std::ptrdiff_t>(std::min<size_t>(fault.argument, answer.second.size()));
        const Bytes cut(answer.second.begin(), answer.second.begin() + kept);
        return {EncodeCommandDone(tid, command.service, command.cid, answer.first, cut)};
    }
    case Fault::None:
    case Fault::Hold:
    case Fault::Unplug:
        break;
    }
    return {EncodeCommandDone(tid, command.service, command.cid, answer.first, answer.second)};
}

bool Emulator::Subscribed(const Uuid& service, uint32_t cid) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    // This default holds only until the host sends a list. From then on the list alone decides,
    // for basic connect too.
    if (!m_SubscribeListSet) {
        return service == kBasicConnect;
    }
    const auto found = m_Subscribed.find(service);
    // An empty set of ids stands for the whole service.
    return found != m_Subscribed.end() && (found->second.empty() || found->second.count(cid) != 0);
}

// A withheld indication is the modem doing what it should: true, as a sent one.
bool Emulator::WriteIndication(const Uuid& service, uint32_t cid, const Bytes& payload, bool unasked) {
    if (!unasked && !Subscribed(service, cid)) {
        std::lock_guard<std::mutex> lock(m_Lock);
        ++m_IndicationsWithheld;
        m_Changed.notify_all();
        return m_Running;
    }
    if (!Write(EncodeIndication(service, cid, payload))) {
        return false;
    }
    std::lock_guard<std::mutex> lock(m_Lock);
    ++m_IndicationsSent;
    m_Changed.notify_all();
    return true;
}

uint32_t Emulator::IndicationsSent() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_IndicationsSent;
}

uint32_t Emulator::IndicationsWithheld() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_IndicationsWithheld;
}

uint32_t Emulator::MaxControlTransfer() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_MaxTransfer;
}

Bytes Emulator::LastPayload(const Uuid& service, uint32_t cid) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    const auto found = m_LastPayload.find({service, cid});
    // Empty for a command never seen as well as for one without payload; Commands tells the two
    // apart.
    return found == m_LastPayload.end() ? Bytes{} : found->second;
}

// One thermal indication per threshold crossed, each carrying the temperature of this moment.
void Emulator::SendCrossings(int crossings) {
    // Callers must have released m_Lock, which NotifyThermal takes on each round.
    for (int i = 0; i < crossings; ++i) {
        NotifyThermal();
    }
}

bool Emulator::Write(const Bytes& message) {
    const uint32_t maxTransfer = MaxControlTransfer();
    // Held across all fragments, so that a message from another thread cannot land between them.
    std::lock_guard<std::mutex> wire(m_WriteLock);
    if (m_Master < 0) {
        return false;
    }
    // A message of exactly the limit goes whole. At a limit of 64, one of 100 bytes has 80 after
    // its 20 header bytes and needs at least two fragments.
    if (message.size() <= maxTransfer) {
        return WriteAll(m_Master, message.data(), message.size());
    }
    for (const Bytes& fragment : SplitFragments(message, maxTransfer)) {
        if (!WriteAll(m_Master, fragment.data(), fragment.size())) {
            return false;
        }
    }
    return true;
}

void Emulator::SetTemperature(double tenths) {
    int crossings = 0;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Crossings are counted under the lock and sent after it, as indications need m_Lock
        // themselves.
        crossings = m_Model.MoveTemperature(tenths);
    }
    SendCrossings(crossings);
}

void Emulator::SetVendorService(bool offered) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Model.vendorService = offered;
}

void Emulator::SetVendorCids(const std::vector<uint32_t>& cids) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Model.vendorCids = cids;
}

void Emulator::SetThermalModel(const ThermalModel& model) {
    // The old thread is joined before the model is replaced, so two never step it at once and
    // RunModel can read its tick just once.
    StopModel();
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        m_Model.model = model;
        ++m_ModelGeneration;
    }
    // A tick of 0 would never move the deadline forward and would keep the thread spinning.
    if (model.enabled && model.tickMs > 0) {
        m_ModelThread = std::thread([this] { RunModel(); });
    }
}

// A step every tick while the model is on; the tick is the model's own clock, not a wait for anything.
void Emulator::RunModel() {
    std::unique_lock<std::mutex> lock(m_Lock);
    const uint32_t tickMs = m_Model.model.tickMs;
    auto due = std::chrono::steady_clock::now();
    while (!m_ModelQuit) {
        // Counted from the last deadline, not from now, so time spent sending does not add up: a
        // tick of 100 ms stays due at 100, 200 and 300.
        due += std::chrono::milliseconds(tickMs);
        // m_Changed is notified for many other reasons; the predicate sleeps through those and
        // wakes early only to quit.
        if (m_Changed.wait_until(lock, due, [this] { return m_ModelQuit; })) {
            return;
        }
        const int crossings = m_Model.StepModel(tickMs);
        // Released because sending takes m_Lock. A quit set meanwhile is seen by the loop
        // condition.
        lock.unlock();
        SendCrossings(crossings);
        lock.lock();
    }
}

void Emulator::SetRadio(bool hardwareOn, bool softwareOn) {
    Bytes radio;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        const bool changed = m_Model.hardwareRadioOn != hardwareOn || m_Model.softwareRadioOn != softwareOn;
        m_Model.hardwareRadioOn = hardwareOn;
        m_Model.softwareRadioOn = softwareOn;
        // Setting the same state again sends nothing. A real change is indicated whatever
        // m_IndicateOwnRadioSet says, as that flag concerns only sets made by the host.
        if (!changed) {
            return;
        }
        radio = m_Model.RadioReply();
    }
    WriteIndication(kBasicConnect, kCidRadioState, radio);
}

void Emulator::SetIndicateOwnRadioSet(bool on) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_IndicateOwnRadioSet = on;
}

void Emulator::SetActFreqInfo(const Bytes& payload) {
    std::lock_guard<std::mutex> lock(m_Lock);
    m_Model.actFreqInfo = payload;
}

ModemModel Emulator::Model() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    // A copy, so the caller can read it without the lock while the model moves on.
    return m_Model;
}

bool Emulator::NotifyThermal() {
    Bytes payload;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        payload = m_Model.TemperatureReply();
    }
    // Sent after the lock is released. True also covers an indication withheld for want of a
    // subscription.
    return SendIndication(kVendorService, kCidThermal, payload);
}

bool Emulator::NotifyActFreqInfo() {
    Bytes payload;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        payload = m_Model.actFreqInfo;
    }
    return SendIndication(kVendorService, kCidActFreqInfo, payload);
}

bool Emulator::SendIndication(const Uuid& service, uint32_t cid, const Bytes& payload) {
    return WriteIndication(service, cid, payload);
}

bool Emulator::SendUnsubscribedIndication(const Uuid& service, uint32_t cid, const Bytes& payload) {
    return WriteIndication(service, cid, payload, true);
}

// Replaces the fault of this service, command id and type; Fault::None only removes it.
void Emulator::SetFault(const Uuid& service, uint32_t cid, FaultPlan fault) {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto& specs = m_Faults[{service, cid}];
    // Types are compared exactly, so a plan for any type and one for queries can stand side by
    // side; the one set first then wins for a query. Replacing a plan moves it to the end.
    specs.erase(std::remove_if(specs.begin(), specs.end(),
                               [&](const FaultPlan& held) { return held.type == fault.type; }),
                specs.end());
    if (fault.kind != Fault::None) {
        specs.push_back(fault);
    }
}

void Emulator::AddFault(const Uuid& service, uint32_t cid, FaultPlan fault) {
    std::lock_guard<std::mutex> lock(m_Lock);
    if (fault.kind != Fault::None) {
        m_Faults[{service, cid}].push_back(fault);
    }
}

void Emulator::ClearFaults() {
    std::lock_guard<std::mutex> lock(m_Lock);
    // Replies already held stay held until ReleaseHeld.
    m_Faults.clear();
}

size_t Emulator::ReleaseHeld() {
    std::vector<Bytes> held;
    {
        std::lock_guard<std::mutex> lock(m_Lock);
        // Swapped out so that the replies can be written without m_Lock and none goes out twice.
        // They leave in the order they were held.
        held.swap(m_Held);
    }
    for (const Bytes& message : held) {
        Write(message);
    }
    // The number taken from the queue, whether or not each write succeeded.
    return held.size();
}

uint32_t Emulator::Commands(const Uuid& service, uint32_t cid) const {
    std::lock_guard<std::mutex> lock(m_Lock);
    auto found = m_Counts.find({service, cid});
    return found == m_Counts.end() ? 0 : found->second;
}

bool Emulator::WaitForCommands(const Uuid& service, uint32_t cid, uint32_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_Lock);
    // The count is a running total, not one from this call on: after 3 commands, waiting for the
    // next means asking for 4. A total already reached returns at once.
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        auto found = m_Counts.find({service, cid});
        return found != m_Counts.end() && found->second >= count;
    });
}

bool Emulator::WaitForHeld(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(m_Lock);
    // Counts the replies held at this moment, so ReleaseHeld brings it back to zero.
    return m_Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [&] { return m_Held.size() >= count; });
}

uint32_t Emulator::Opens() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Opens;
}

uint32_t Emulator::Closes() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Closes;
}

bool Emulator::Opened() const {
    std::lock_guard<std::mutex> lock(m_Lock);
    return m_Opened;
}

} // namespace mbimemu
