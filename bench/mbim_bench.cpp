// Over MBIM: a "_TMP" get through the loaded module, the MBIM platform, libmbim and a pty to the
// emulated modem, against the floor of the same query made with libmbim alone from this thread (its
// own main context, no COM, no module: what any libmbim client pays), and raw bytes out, COMMAND_DONE
// back (no libmbim either). One host per pty, so each client has an emulated modem of its own, all
// three the same emulator in this process. Rounds of the three in turn, in alternating order, so that
// a change of load on the machine moves them alike; the ratio of each round, as the median and its
// range. Every figure is dominated by the pty's round trip through the kernel and the emulator's
// thread. Beside it, the CPU a get costs when the emulated modem answers after 2 ms and 20 ms, as real
// modems do, against an immediate answer.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <memory>
#include <string>
#include <type_traits>
#include <unistd.h>
#include <vector>

#include <libmbim-glib.h>

#include "bench/pinning.h"
#include "bench/process_stats.h"
#include "mbim_emulator/emulator.h"
#include "mbimplat/mbimplat.h"
#include "tests/support/test_host.h"

namespace {

bool Quick() {
    static const bool quick = std::getenv("QAVO_BENCH_QUICK") != nullptr;
    return quick;
}

double Now() {
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

double Median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

std::unique_ptr<mbimemu::Emulator> StartModem() {
    auto emulator = std::make_unique<mbimemu::Emulator>();
    std::string error;
    return emulator->Start(&error) ? std::move(emulator) : nullptr;
}

// Raw MBIM on the pty, in a session of its own (a modem answers commands only between OPEN and
// CLOSE): the query's bytes out, the COMMAND_DONE's bytes back. A read that gets nothing for 10 s is
// a failed round trip, never a benchmark that hangs.
class RawClient {
  public:
    explicit RawClient(const std::string& path)
        : m_Fd(::open(path.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC)),
          m_Query(mbimemu::EncodeCommand(2, mbimemu::kVendorService, mbimemu::kCidThermal, mbimemu::kQuery,
                                         {0, 0, 0, 0})) {
        mbimemu::Bytes open;
        for (uint32_t word : {uint32_t(mbimemu::kOpen), 16u, 1u, 4096u}) {
            mbimemu::PutU32(open, word);
        }
        uint8_t done[256];
        m_Open = m_Fd >= 0 && Send(open) && Receive(done, sizeof done, 16) &&
                 mbimemu::GetU32(done) == mbimemu::kOpenDone && mbimemu::GetU32(done + 12) == 0;
    }
    ~RawClient() {
        if (m_Fd >= 0) {
            ::close(m_Fd);
        }
    }
    RawClient(const RawClient&) = delete;
    RawClient& operator=(const RawClient&) = delete;
    bool Ok() const { return m_Open; }

    bool RoundTrip() {
        uint8_t reply[256];
        return Send(m_Query) && Receive(reply, sizeof reply, mbimemu::kCommandHeaderSize + 4);
    }

  private:
    bool Send(const mbimemu::Bytes& bytes) {
        return ::write(m_Fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // At least `wanted` bytes into `buffer`.
    bool Receive(uint8_t* buffer, size_t capacity, size_t wanted) {
        size_t got = 0;
        while (got < wanted) {
            pollfd ready{m_Fd, POLLIN, 0};
            if (::poll(&ready, 1, 10000) != 1) {
                return false;
            }
            const ssize_t n = ::read(m_Fd, buffer + got, capacity - got);
            if (n <= 0) {
                return false;
            }
            got += static_cast<size_t>(n);
        }
        return true;
    }

    int m_Fd;
    mbimemu::Bytes m_Query;
    bool m_Open = false;
};

// libmbim alone: a device opened on this thread's own main context, one query at a time.
class LibmbimClient {
  public:
    explicit LibmbimClient(const std::string& path) : m_Context(g_main_context_new()) {
        g_main_context_push_thread_default(m_Context);
        GFile* file = g_file_new_for_path(path.c_str());
        mbim_device_new(file, nullptr, &LibmbimClient::Store, this);
        g_object_unref(file);
        m_Device = Finish([](GAsyncResult* result) { return mbim_device_new_finish(result, nullptr); });
        if (m_Device != nullptr) {
            mbim_device_open_full(m_Device, MBIM_DEVICE_OPEN_FLAGS_NONE, 5, nullptr, &LibmbimClient::Store,
                                  this);
            m_Open = Finish([this](GAsyncResult* result) {
                return mbim_device_open_full_finish(m_Device, result, nullptr) != FALSE;
            });
        }
        MbimUuid vendor{};
        std::memcpy(&vendor, mbimemu::kVendorService.data(), sizeof vendor);
        m_Service = mbim_uuid_to_service(&vendor);
        if (m_Service == MBIM_SERVICE_INVALID) {
            m_Service = static_cast<MbimService>(mbim_register_custom_service(&vendor, "bench"));
        }
    }
    ~LibmbimClient() {
        if (m_Open) {
            mbim_device_close(m_Device, 5, nullptr, &LibmbimClient::Store, this);
            Finish(
                [this](GAsyncResult* result) { return mbim_device_close_finish(m_Device, result, nullptr); });
        }
        if (m_Device != nullptr) {
            g_object_unref(m_Device);
        }
        while (g_main_context_iteration(m_Context, FALSE)) {
        }
        g_main_context_pop_thread_default(m_Context);
        g_main_context_unref(m_Context);
    }
    LibmbimClient(const LibmbimClient&) = delete;
    LibmbimClient& operator=(const LibmbimClient&) = delete;
    bool Ok() const { return m_Open; }

    bool RoundTrip() {
        const guint8 payload[4] = {0, 0, 0, 0};
        MbimMessage* query =
            mbim_message_command_new(mbim_device_get_next_transaction_id(m_Device), m_Service,
                                     mbimemu::kCidThermal, MBIM_MESSAGE_COMMAND_TYPE_QUERY);
        mbim_message_command_append(query, payload, sizeof payload);
        mbim_device_command(m_Device, query, 5, nullptr, &LibmbimClient::Store, this);
        mbim_message_unref(query);
        MbimMessage* reply = Finish(
            [this](GAsyncResult* result) { return mbim_device_command_finish(m_Device, result, nullptr); });
        if (reply == nullptr) {
            return false;
        }
        mbim_message_unref(reply);
        return true;
    }

  private:
    static void Store(GObject* /*source*/, GAsyncResult* result, gpointer data) {
        auto* self = static_cast<LibmbimClient*>(data);
        self->m_Result = G_ASYNC_RESULT(g_object_ref(result));
    }
    // Runs this thread's context until the call in flight has finished, then finishes it.
    template <typename Fn> std::invoke_result_t<Fn, GAsyncResult*> Finish(Fn finish) {
        while (m_Result == nullptr) {
            g_main_context_iteration(m_Context, TRUE);
        }
        GAsyncResult* result = m_Result;
        m_Result = nullptr;
        auto value = finish(result);
        g_object_unref(result);
        return value;
    }

    GMainContext* m_Context;
    MbimDevice* m_Device = nullptr;
    bool m_Open = false;
    MbimService m_Service = MBIM_SERVICE_INVALID;
    GAsyncResult* m_Result = nullptr;
};

// The emulated modem's temperature as the host reads it (35.0 C).
constexpr uint32_t kDegrees = 35;

// A get whose status, size and value are all checked; the reason of the last failure.
std::string g_Failure;
bool GetTemperature(ith::Action& action) {
    ith::HostData reply(ith::kDataUInt32, 4);
    const ith::Status status = action.Get("_TMP", reply);
    if (status == ith::kOk && reply.record.DataSize == 4 && reply.U32() == kDegrees) {
        return true;
    }
    g_Failure = "_TMP get over MBIM answered status " + std::to_string(status) + ", " +
                std::to_string(reply.record.DataSize) + " bytes, value " + std::to_string(reply.U32());
    return false;
}

// Seconds for `iterations` steps; negative when a step failed.
double Phase(int iterations, const std::function<bool()>& step) {
    const double start = Now();
    for (int i = 0; i < iterations; ++i) {
        if (!step()) {
            return -1;
        }
    }
    return Now() - start;
}

void BM_MbimTmpGetInterleaved(benchmark::State& state) {
    const auto rawModem = StartModem();
    const auto floorModem = StartModem();
    const auto moduleModem = StartModem();
    if (rawModem == nullptr || floorModem == nullptr || moduleModem == nullptr) {
        state.SkipWithError("the emulated modems did not start");
        return;
    }
    RawClient raw(rawModem->SlavePath());
    LibmbimClient floor(floorModem->SlavePath());
    if (!raw.Ok() || !floor.Ok()) {
        state.SkipWithError("the floor clients could not open their emulated modems");
        return;
    }
    const std::string path = moduleModem->SlavePath();
    if (mbimplat_install() != 0 || mbimplat_add_device(path.c_str(), 5000) != 0) {
        state.SkipWithError("the MBIM platform did not open the emulated modem");
        return;
    }
    {
        ith::Action action;
        if (action.Create(1) != ith::kOk) {
            state.SkipWithError("ActionCreate failed");
        } else {
            // Many short rounds: the load of a shared machine changes within seconds, and a round
            // compares only what ran within a few tens of milliseconds.
            const int rounds = Quick() ? 5 : 61;
            const int iterations = Quick() ? 40 : 200;
            bool warm = true;
            for (int i = 0; i < 100 && warm; ++i) {
                warm = raw.RoundTrip() && floor.RoundTrip() && GetTemperature(action);
            }
            if (!warm) {
                state.SkipWithError(
                    ("warm-up: " + (g_Failure.empty() ? "a round trip failed" : g_Failure)).c_str());
            }
            const uint32_t before = moduleModem->Commands(mbimemu::kVendorService, mbimemu::kCidThermal);
            mbimplat_live live{};
            mbimplat_get_live(&live);
            const uint32_t inlineBefore = live.inline_completions;
            std::vector<double> ratios, floors, gets, raws;
            for (auto _ : state) {
                for (int round = 0; round < rounds && warm; ++round) {
                    double f = 0, g = 0, r = 0;
                    const auto runFloor = [&] { f = Phase(iterations, [&] { return floor.RoundTrip(); }); };
                    const auto runGet = [&] {
                        g = Phase(iterations, [&] { return GetTemperature(action); });
                    };
                    const auto runRaw = [&] { r = Phase(iterations, [&] { return raw.RoundTrip(); }); };
                    if (round % 2 == 0) {
                        runFloor();
                        runGet();
                        runRaw();
                    } else {
                        runRaw();
                        runGet();
                        runFloor();
                    }
                    if (f < 0 || g < 0 || r < 0) {
                        state.SkipWithError(g < 0 ? g_Failure.c_str() : "a libmbim or raw round trip failed");
                        break;
                    }
                    floors.push_back(f * 1e9 / iterations);
                    gets.push_back(g * 1e9 / iterations);
                    raws.push_back(r * 1e9 / iterations);
                    ratios.push_back(g / f);
                }
            }
            if (!ratios.empty()) {
                const double gets_made = static_cast<double>(gets.size()) * iterations;
                state.counters["rounds"] = static_cast<double>(ratios.size());
                state.counters["floor_ns"] = Median(floors);
                state.counters["get_ns"] = Median(gets);
                state.counters["raw_ns"] = Median(raws);
                state.counters["ratio_median"] = Median(ratios);
                state.counters["ratio_min"] = *std::min_element(ratios.begin(), ratios.end());
                state.counters["ratio_max"] = *std::max_element(ratios.begin(), ratios.end());
                // MBIM queries each get costs on the wire, so the ratio to one bare query reads right.
                state.counters["queries_per_get"] =
                    static_cast<double>(moduleModem->Commands(mbimemu::kVendorService, mbimemu::kCidThermal) -
                                        before) /
                    gets_made;
                // How often the answer was read on the getting thread itself, inside the call.
                mbimplat_get_live(&live);
                state.counters["inline_share"] =
                    static_cast<double>(live.inline_completions - inlineBefore) / gets_made;
            }
            action.Destroy();
        }
    }
    mbimplat_remove_device(path.c_str());
    mbimplat_uninstall();
}
BENCHMARK(BM_MbimTmpGetInterleaved)->Iterations(1)->UseRealTime();

double MedianOf(std::vector<double> values) {
    return values.empty() ? 0 : Median(std::move(values));
}

// What a real modem costs over MBIM: CPU per get on the host thread and on all threads, and context
// switches per get, when the emulated modem answers at once, after 2 ms and after 20 ms. A get that
// waits for a slow answer must not poll or spin meanwhile. Rounds of the three in rotating order,
// pinned as the other pinned rows are; medians over the rounds.
void BM_MbimTmpGetModemLatency(benchmark::State& state) {
    const auto modem = StartModem();
    if (modem == nullptr) {
        state.SkipWithError("the emulated modem did not start");
        return;
    }
    const std::string path = modem->SlavePath();
    if (mbimplat_install() != 0 || mbimplat_add_device(path.c_str(), 5000) != 0) {
        state.SkipWithError("the MBIM platform did not open the emulated modem");
        return;
    }
    struct Case {
        uint32_t ms;
        int gets;
        std::vector<double> hostCpu, allCpu, switches, wallMs;
    };
    Case cases[3] = {{0, Quick() ? 10 : 200, {}, {}, {}, {}},
                     {2, Quick() ? 5 : 60, {}, {}, {}, {}},
                     {20, Quick() ? 3 : 15, {}, {}, {}, {}}};
    {
        ith::Action action;
        const bench::CpuPair cpus = bench::BenchCpus();
        bool ok = action.Create(1) == ith::kOk;
        for (int i = 0; i < 50 && ok; ++i) {
            ok = GetTemperature(action);
        }
        const bench::Pinned pinned(cpus);
        const int rounds = Quick() ? 1 : 5;
        for (auto _ : state) {
            for (int round = 0; round < rounds && ok; ++round) {
                for (int k = 0; k < 3 && ok; ++k) {
                    Case& c = cases[(k + round) % 3];
                    mbimemu::FaultPlan delay;
                    delay.kind = c.ms == 0 ? mbimemu::Fault::None : mbimemu::Fault::Delay;
                    delay.type = static_cast<int>(mbimemu::kQuery);
                    delay.argument = c.ms;
                    modem->SetFault(mbimemu::kVendorService, mbimemu::kCidThermal, delay);
                    ok = GetTemperature(action); // the first at the new latency is not counted
                    const bench::Switches switchesBefore = bench::ProcessSwitches();
                    const double processBefore = bench::ProcessCpuSeconds();
                    const double threadBefore = bench::ThreadCpuSeconds();
                    const double start = Now();
                    for (int i = 0; i < c.gets && ok; ++i) {
                        ok = GetTemperature(action);
                    }
                    const double seconds = Now() - start;
                    const double host = bench::ThreadCpuSeconds() - threadBefore;
                    const double all = bench::ProcessCpuSeconds() - processBefore;
                    const bench::Switches switchesAfter = bench::ProcessSwitches();
                    c.hostCpu.push_back(host * 1e9 / c.gets);
                    c.allCpu.push_back(all * 1e9 / c.gets);
                    c.switches.push_back((switchesAfter.voluntary + switchesAfter.involuntary -
                                          switchesBefore.voluntary - switchesBefore.involuntary) /
                                         c.gets);
                    c.wallMs.push_back(seconds * 1e3 / c.gets);
                }
            }
        }
        modem->ClearFaults();
        if (!ok) {
            state.SkipWithError(g_Failure.empty() ? "ActionCreate failed" : g_Failure.c_str());
        } else {
            state.counters["host_cpu"] = cpus.host;
            state.counters["peer_cpu"] = cpus.peer;
            state.counters["pinned"] = pinned.ok() ? 1 : 0;
            for (const Case& c : cases) {
                const std::string at = std::to_string(c.ms) + "ms";
                state.counters["host_cpu_ns_" + at] = MedianOf(c.hostCpu);
                state.counters["all_cpu_ns_" + at] = MedianOf(c.allCpu);
                state.counters["switches_per_get_" + at] = MedianOf(c.switches);
                state.counters["wall_ms_" + at] = MedianOf(c.wallMs);
            }
        }
        action.Destroy();
    }
    mbimplat_remove_device(path.c_str());
    mbimplat_uninstall();
}
BENCHMARK(BM_MbimTmpGetModemLatency)->Iterations(1)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
