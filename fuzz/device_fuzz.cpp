// What a device sends, into the MBIM platform through libmbim: a device on a pty answers each
// message of the host (OPEN, the open's radio, device-services and subscription commands, then the
// vendor queries and set and a radio set) with bytes the input shapes before its proper answer:
// raw bytes, COMMAND_DONEs of any service, command id, status and length under the host's
// TransactionId or another, INDICATE_STATUS of any service, FUNCTION_ERRORs, OPEN_DONEs, and
// fragments with any headers. Whatever arrives, the platform completes each request once, hands the
// sinks only arrays it owns, and leaves no request, object or subscription behind.
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "mbim_emulator/modem_model.h"
#include "mbimplat/mbimplat.h"
#include "mbn/mbn_api.h"
#include "tests/support/test_sink.h"

namespace {

using mbimemu::Bytes;
using mbimemu::GetU32;
using mbimemu::PutU32;

// The host's messages in the order a run sends them; the last is every later one.
enum Step { kOpen, kRadio, kServices, kSubscribe, kVendor, kLater, kSteps };

// One piece of device misbehaviour. The shape modulo 7 picks the form in Shaped, and bytes feeds
// that form. Shapes 0 and 6 both send the bytes raw, but 0 goes ahead of the proper answer while 6
// replaces it.
struct Chunk {
    uint8_t shape = 0;
    Bytes bytes;
};

// A device on a pty that answers as a modem with the vendor service does, after the input's chunks.
class FuzzDevice {
  public:
    // Keeps a reference to the caller's plan, which the serving thread reads and clears. The plan
    // must outlive this object and be left alone until Stop has returned.
    explicit FuzzDevice(std::vector<Chunk> (&plan)[kSteps]) : m_Plan(plan) {}
    ~FuzzDevice() { Stop(); }
    FuzzDevice(const FuzzDevice&) = delete;
    FuzzDevice& operator=(const FuzzDevice&) = delete;

    // On failure the descriptors opened so far stay in the members, and Stop closes them.
    bool Start() {
        m_Master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        char name[128];
        if (m_Master < 0 || ::grantpt(m_Master) != 0 || ::unlockpt(m_Master) != 0 ||
            ::ptsname_r(m_Master, name, sizeof name) != 0) {
            return false;
        }
        // Holding a slave descriptor here keeps the pty from hanging up on the master whenever the
        // host closes its own.
        m_Slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
        // Raw mode keeps the terminal layer from echoing, translating or line-buffering the binary
        // messages.
        termios raw{};
        if (m_Slave < 0 || ::tcgetattr(m_Slave, &raw) != 0) {
            return false;
        }
        ::cfmakeraw(&raw);
        ::tcsetattr(m_Slave, TCSANOW, &raw);
        m_Wake = ::eventfd(0, EFD_CLOEXEC);
        m_Path = name;
        // Started last, since Serve uses the master and wake descriptors at once.
        m_Thread = std::thread([this] { Serve(); });
        return true;
    }
    // Can be called again, as the destructor does after an explicit Stop: the thread is then no
    // longer joinable and the descriptors are -1. The join comes before the closes so that Serve
    // never polls a closed or reused descriptor.
    void Stop() {
        if (m_Thread.joinable()) {
            // An eventfd takes an 8-byte count; writing it makes m_Wake readable and ends the
            // poll, which has no time-out.
            const uint64_t one = 1;
            (void)!::write(m_Wake, &one, sizeof one);
            m_Thread.join();
        }
        for (int* fd : {&m_Master, &m_Slave, &m_Wake}) {
            if (*fd >= 0) {
                ::close(*fd);
                *fd = -1;
            }
        }
    }
    const std::string& Path() const { return m_Path; }

  private:
    void Serve() {
        // Carries bytes over between reads, because one read can hold part of a message or several
        // of them.
        Bytes pending;
        uint8_t chunk[4096];
        int step = kOpen;
        for (;;) {
            pollfd fds[2] = {{m_Master, POLLIN, 0}, {m_Wake, POLLIN, 0}};
            if (::poll(fds, 2, -1) < 0 || (fds[1].revents & POLLIN) != 0) {
                return;
            }
            const ssize_t got = ::read(m_Master, chunk, sizeof chunk);
            if (got <= 0) {
                continue; // no host on the slave right now
            }
            pending.insert(pending.end(), chunk, chunk + got);
            // A message starts with a 12-byte header: type at 0, total length at 4, TransactionId
            // at 8. With 30 bytes pending and a length of 16, one message is cut off and 14 bytes
            // stay; if those announce 16 too, the loop waits for the next read.
            while (pending.size() >= 12 && GetU32(pending.data() + 4) >= 12 &&
                   pending.size() >= GetU32(pending.data() + 4)) {
                const size_t length = GetU32(pending.data() + 4);
                const Bytes message(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
                pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(length));
                // Steps count messages and don't look at their type. The seventh message has step
                // 6, which is capped to kLater (5), so the index stays inside the plan.
                Answer(message, std::min(step, int(kLater)));
                ++step;
            }
            // A length shorter than the header can never complete a message, so the buffer is
            // dropped; kept, it would block everything that follows.
            if (pending.size() >= 12 && GetU32(pending.data() + 4) < 12) {
                pending.clear();
            }
        }
    }

    void Send(const Bytes& bytes) { (void)!::write(m_Master, bytes.data(), bytes.size()); }

    // The proper answer to a host message.
    Bytes Proper(const Bytes& message) {
        const uint32_t type = GetU32(message.data());
        const uint32_t tid = GetU32(message.data() + 8);
        if (type == mbimemu::kOpen) {
            return mbimemu::EncodeOpenDone(tid, 0);
        }
        if (type == mbimemu::kClose) {
            return mbimemu::EncodeCloseDone(tid, 0);
        }
        mbimemu::Command command;
        if (!mbimemu::ParseCommand(message.data(), message.size(), &command)) {
            return mbimemu::EncodeFunctionError(tid, mbimemu::kErrorLengthMismatch);
        }
        Bytes payload;
        // Only basic connect is told apart by service. For any other one the command id alone
        // selects the reply.
        if (command.service == mbimemu::kBasicConnect) {
            if (command.cid == mbimemu::kCidRadioState) {
                // A radio query and a radio set get the same model reply; the state a set asks for
                // is not read here.
                payload = m_Model.RadioReply();
            } else if (command.cid == mbimemu::kCidDeviceServices) {
                payload = m_Model.DeviceServicesReply();
            } else {
                // Other basic connect commands, the subscription list among them, get their own
                // payload back as the answer.
                payload = command.payload;
            }
        } else if (command.cid == mbimemu::kCidThermal && command.type == mbimemu::kQuery) {
            payload = m_Model.TemperatureReply();
        } else if (command.cid == mbimemu::kCidActFreqInfo) {
            payload = m_Model.actFreqInfo;
        } else {
            // A thermal command that is not a query, such as the threshold set, lands here and is
            // echoed.
            payload = command.payload;
        }
        return mbimemu::EncodeCommandDone(command.transaction, command.service, command.cid, 0, payload);
    }

    // A chunk shaped after the host message it precedes the answer of.
    Bytes Shaped(const Chunk& chunk, const Bytes& message, const Bytes& proper) {
        // Taken from the host's message, so that a shaped reply can match the request that is
        // really waiting.
        const uint32_t tid = GetU32(message.data() + 8);
        fuzzhost::Input in(chunk.bytes.data(), chunk.bytes.size());
        static const mbimemu::Uuid* kServices[] = {&mbimemu::kBasicConnect, &mbimemu::kVendorService,
                                                   &mbimemu::kSmsService};
        switch (chunk.shape % 7) {
        case 1: { // a COMMAND_DONE under the host's TransactionId, or one near it
            const uint8_t which = in.Byte();
            const uint32_t cid = in.U32();
            // Three in four values of the byte leave the status at 0, so most of these replies
            // claim success and their payload gets parsed.
            const uint32_t status = in.Byte() % 4 == 0 ? in.U32() : 0;
            size_t size = 0;
            const uint8_t* rest = in.Take(in.Remaining(), &size);
            // Bit 6 of which moves the TransactionId on by one, and which modulo 3 picks the
            // service. For example 0x40 (64) gives tid + 1 and, as 64 % 3 is 1, the vendor
            // service.
            Bytes done = mbimemu::EncodeCommandDone(tid + (which >> 6) % 2, *kServices[which % 3], cid,
                                                    status, Bytes(rest, rest + size));
            // The size test makes sure the length field at 44 to 47 exists. Bit 5 is set in which,
            // so the XOR always changes the low byte: with 0x21, a length of 56 (0x38) becomes 25
            // (0x19).
            if ((which & 0x20) != 0 && done.size() >= 48) {
                done[44] ^= static_cast<uint8_t>(which); // an information length that lies
            }
            return done;
        }
        case 2: { // an indication of any service
            const uint8_t which = in.Byte();
            const uint32_t cid = in.U32();
            size_t size = 0;
            const uint8_t* rest = in.Take(in.Remaining(), &size);
            return mbimemu::EncodeIndication(*kServices[which % 3], cid, Bytes(rest, rest + size));
        }
        case 3: // a FUNCTION_ERROR for this transaction or none
            return mbimemu::EncodeFunctionError(in.Byte() % 2 == 0 ? tid : 0, in.Byte() % 9);
        case 4: { // the proper answer in fragments, their headers as the input says
            // Gives a fragment size from 24 to 87, for example 200 % 64 + 24 = 32. That is above
            // the 20 bytes of message and fragment header, so each fragment has room for data.
            const uint8_t size = static_cast<uint8_t>(in.Byte() % 64 + 24);
            std::vector<Bytes> fragments = mbimemu::SplitFragments(proper, size);
            Bytes out;
            for (Bytes& fragment : fragments) {
                // Fragments too short for a fragment header are left alone, and once the input
                // runs out the rest go unchanged.
                if (in.Remaining() > 0 && fragment.size() >= 20) {
                    const uint8_t twist = in.Byte();
                    // The low three bits pick one of the eight fragment header bytes (total at 12,
                    // current at 16), the upper five are the XOR mask. A twist of 12 flips bit 0
                    // of byte 16, turning fragment 0 into 1; a twist below 8 changes nothing.
                    fragment[12 + twist % 8] ^= static_cast<uint8_t>(twist >> 3);
                }
                out.insert(out.end(), fragment.begin(), fragment.end());
            }
            return out;
        }
        case 5: // an OPEN_DONE with any status
            return mbimemu::EncodeOpenDone(tid, in.Byte() % 2 == 0 ? 0 : in.U32());
        default: // the bytes as they are
            return chunk.bytes;
        }
    }

    // Sends the step's chunks in plan order and then the proper answer. One chunk of shape 4 or 6
    // is enough to hold that answer back: shape 4 has already sent it in fragments, and shape 6
    // leaves the request without it.
    void Answer(const Bytes& message, int step) {
        const Bytes proper = Proper(message);
        bool instead = false;
        for (const Chunk& chunk : m_Plan[step]) {
            instead = instead || chunk.shape % 7 == 6 || chunk.shape % 7 == 4;
            Send(Shaped(chunk, message, proper));
        }
        // Matters for kLater, which many messages share: its chunks go out with the first of them
        // only.
        m_Plan[step].clear();
        if (!instead) {
            Send(proper);
        }
    }

    std::vector<Chunk> (&m_Plan)[kSteps];
    mbimemu::ModemModel m_Model;
    int m_Master = -1;
    int m_Slave = -1;
    int m_Wake = -1;
    std::string m_Path;
    std::thread m_Thread;
};

// Owns one reference and releases it at the end of the scope. Calls fill p through its address
// without releasing an old value, so it must be null when passed.
template <typename T> struct Ref {
    T* p = nullptr;
    ~Ref() {
        if (p != nullptr) {
            p->Release();
        }
    }
};

// The caller owns the array and destroys it after the call that takes it.
SAFEARRAY* Bytes56() {
    SAFEARRAY* array = SafeArrayCreateVector(VT_UI1, 0, 56);
    return array;
}

// Aborting is what makes the fuzzer keep the input as a failure.
void Check(bool condition, const char* what) {
    if (!condition) {
        std::fprintf(stderr, "device fuzz: %s\n", what);
        std::abort();
    }
}

// The requests of a host once the device is open: the vendor queries and set, the radio set.
void Drive(const std::string& path) {
    // Declared first and so released last, after the context, service, interface and radio
    // obtained through them. All of these are gone when Drive returns, which the caller's check
    // for live objects relies on.
    Ref<IMbnDeviceServicesManager> services;
    Ref<IMbnInterfaceManager> interfaces;
    CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_ALL, IID_IMbnDeviceServicesManager,
                     reinterpret_cast<void**>(&services.p));
    CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                     reinterpret_cast<void**>(&interfaces.p));
    Check(services.p != nullptr && interfaces.p != nullptr, "no managers");
    simtest::TestSink sink;
    IConnectionPoint* points[2] = {};
    DWORD cookies[2] = {};
    IUnknown* managers[2] = {services.p, interfaces.p};
    const IID* iids[2] = {&IID_IMbnDeviceServicesEvents, &IID_IMbnRadioEvents};
    // Both subscriptions are in place before the first request, so no completion can slip by
    // uncounted. The index pairs each manager with the events it is asked for: device services
    // with the first, radio with the second.
    for (int i = 0; i < 2; ++i) {
        Ref<IConnectionPointContainer> container;
        managers[i]->QueryInterface(IID_IConnectionPointContainer, reinterpret_cast<void**>(&container.p));
        container.p->FindConnectionPoint(*iids[i], &points[i]);
        points[i]->Advise(sink.Unknown(), &cookies[i]);
    }
    char id[64] = {};
    mbimplat_interface_id(path.c_str(), id, sizeof id);
    // Widens the id character by character, which is right for plain ASCII text.
    std::wstring wide(id, id + std::strlen(id));
    BSTR text = SysAllocString(wide.c_str());
    Ref<IMbnDeviceServicesContext> context;
    services.p->GetDeviceServicesContext(text, &context.p);
    SysFreeString(text);
    size_t expected = 0;
    // Without a context the vendor requests are skipped and expected stays 0, so the final check
    // demands that none completed.
    if (context.p != nullptr) {
        BSTR vendor = SysAllocString(L"{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}");
        Ref<IMbnDeviceService> service;
        context.p->GetDeviceService(vendor, &service.p);
        SysFreeString(vendor);
        ULONG request = 0;
        if (service.p != nullptr && SUCCEEDED(service.p->OpenCommandSession(&request))) {
            // The result is not looked at: the commands are tried even if the session's completion
            // never came, and only those accepted are counted.
            sink.WaitFor(simtest::Call::OpenCommandSessionComplete, 1);
            SAFEARRAY* thresholds = Bytes56();
            // Counts accepted requests only, giving 0 to 3; a request refused at the call is owed
            // no completion.
            expected += SUCCEEDED(service.p->QueryCommand(0x2000100, nullptr, &request)) ? 1 : 0;
            expected += SUCCEEDED(service.p->QueryCommand(0x2000010, nullptr, &request)) ? 1 : 0;
            expected += SUCCEEDED(service.p->SetCommand(0x2000100, thresholds, &request)) ? 1 : 0;
            SafeArrayDestroy(thresholds);
        }
    }
    Ref<IMbnInterface> modem;
    size_t radios = 0;
    if (SUCCEEDED(interfaces.p->GetInterface(wide.c_str(), &modem.p))) {
        Ref<IMbnRadio> radio;
        modem.p->QueryInterface(IID_IMbnRadio, reinterpret_cast<void**>(&radio.p));
        ULONG request = 0;
        radios +=
            radio.p != nullptr && SUCCEEDED(radio.p->SetSoftwareRadioState(MBN_RADIO_OFF, &request)) ? 1 : 0;
    }
    // Each accepted request completes exactly once, whatever the device said (a time-out at worst).
    auto done = [&] {
        // Queries and the set are added together to compare with expected, which counts them
        // together too.
        return sink.Of(simtest::Call::QueryCommandComplete).size() +
               sink.Of(simtest::Call::SetCommandComplete).size();
    };
    sink.WaitFor(simtest::Call::SetSoftwareRadioStateComplete, radios, std::chrono::seconds(10));
    // At most 200 slices of 50 ms, about 10 seconds. WaitFor watches one kind of call, while
    // expected also includes the set, so the sum is looked at again after each slice.
    for (int i = 0; i < 200 && done() < expected; ++i) {
        sink.WaitFor(simtest::Call::QueryCommandComplete, expected, std::chrono::milliseconds(50));
    }
    // The sink stays subscribed until the device has been removed, so completions delivered during
    // removal still count.
    mbimplat_remove_device(path.c_str());
    for (int i = 0; i < 2; ++i) {
        points[i]->Unadvise(cookies[i]);
        points[i]->Release();
    }
    // Tested for equality, so an extra completion fails as well as a missing one.
    Check(done() == expected, "a request did not complete exactly once");
    Check(sink.Of(simtest::Call::SetSoftwareRadioStateComplete).size() == radios,
          "a radio set did not complete exactly once");
}

// The static runs the installation once per process, and later inputs reuse it. Check still looks
// at the stored result on each run.
void Install() {
    static const bool installed = [] {
        CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        mbimplat_set_log([](void*, int, int, const char*) {}, nullptr); // libmbim's warnings: expected here
        return mbimplat_install() == 0;
    }();
    Check(installed, "mbimplat did not install");
    mbimplat_set_command_timeout(1);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Install();
    fuzzhost::Input in(data, size);
    // Declared before the device, so it is destroyed after the serving thread that uses it has
    // been joined.
    std::vector<Chunk> plan[kSteps];
    // Each chunk has three leading bytes (step, shape, length) and then up to 95 bytes of data.
    // The bytes 09 02 61 put a chunk on step 9 % 6 = 3, kSubscribe, with shape 2, an indication,
    // and 0x61 % 96 = 1 byte of data. If the input ends early, the chunk keeps what there was.
    for (int chunks = 0; chunks < 8 && in.Remaining() >= 3; ++chunks) {
        const uint8_t step = in.Byte();
        Chunk chunk;
        chunk.shape = in.Byte();
        size_t taken = 0;
        const uint8_t* bytes = in.Take(in.Byte() % 96, &taken);
        chunk.bytes.assign(bytes, bytes + taken);
        plan[step % kSteps].push_back(std::move(chunk));
    }
    FuzzDevice device(plan);
    Check(device.Start(), "no pty");
    const char* subscribe[] = {"{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}"};
    mbimplat_device_options options{};
    options.subscribe = subscribe;
    options.subscribe_count = 1;
    // The input may well spoil the opening. That is no failure: only Drive is skipped, and the
    // checks for leftovers still run.
    if (mbimplat_add_device_ex(device.Path().c_str(), &options, 1500) == 0) {
        Drive(device.Path());
    }
    mbimplat_remove_device(device.Path().c_str()); // also stops a reopen the input caused
    // Stopped after the removal, so that a close message sent by the host can still be answered.
    device.Stop();
    // Read once Drive's references are released and the device is gone, so whatever is still
    // counted was left behind. The platform stays installed between inputs, and a leftover would
    // carry over into the next run.
    mbimplat_live live{};
    mbimplat_get_live(&live);
    Check(live.pending == 0, "requests left waiting");
    Check(live.objects == 0, "platform objects left alive");
    Check(live.subscriptions == 0, "sinks left subscribed");
    return 0;
}
