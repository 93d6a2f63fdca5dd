// Over MBIM: a "_TMP" get through the loaded module, the MBIM platform, libmbim and a pty to the
// emulated modem, beside two floors on the same pty: the same query made with libmbim alone from this
// thread (its own main context, no COM, no module: what any libmbim client pays), and raw bytes out,
// COMMAND_DONE back (no libmbim either). All are dominated by the pty's round trip through the kernel
// and the emulator's thread; scripts/bench.sh sets the get against the libmbim floor.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <libmbim-glib.h>

#include "mbim_emulator/emulator.h"
#include "mbimplat/mbimplat.h"
#include "tests/support/test_host.h"

namespace {

mbimemu::Emulator& Modem() {
    static mbimemu::Emulator* emulator = [] {
        auto* created = new mbimemu::Emulator();
        std::string error;
        if (!created->Start(&error))
            std::abort();
        return created;
    }();
    return *emulator;
}

void BM_MbimRawQueryFloor(benchmark::State& state) {
    const int fd = ::open(Modem().SlavePath().c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        state.SkipWithError("cannot open the pty");
        return;
    }
    const mbimemu::Bytes query = mbimemu::EncodeCommand(1, mbimemu::kVendorService, mbimemu::kCidThermal,
                                                        mbimemu::kQuery, {0, 0, 0, 0});
    uint8_t reply[256];
    for (auto _ : state) {
        if (::write(fd, query.data(), query.size()) != static_cast<ssize_t>(query.size())) {
            state.SkipWithError("write failed");
            break;
        }
        size_t got = 0;
        while (got < mbimemu::kCommandHeaderSize + 4) {
            const ssize_t n = ::read(fd, reply + got, sizeof reply - got);
            if (n <= 0) {
                state.SkipWithError("read failed");
                break;
            }
            got += static_cast<size_t>(n);
        }
    }
    ::close(fd);
}
BENCHMARK(BM_MbimRawQueryFloor)->UseRealTime();

// A libmbim call finished on this thread's main context.
struct Pending {
    GAsyncResult* result = nullptr;
};

void Store(GObject* /*source*/, GAsyncResult* result, gpointer data) {
    static_cast<Pending*>(data)->result = G_ASYNC_RESULT(g_object_ref(result));
}

GAsyncResult* Run(GMainContext* context, Pending& pending) {
    while (pending.result == nullptr) {
        g_main_context_iteration(context, TRUE);
    }
    GAsyncResult* result = pending.result;
    pending.result = nullptr;
    return result;
}

void BM_MbimLibmbimQueryFloor(benchmark::State& state) {
    GMainContext* context = g_main_context_new();
    g_main_context_push_thread_default(context);
    Pending pending;
    GFile* file = g_file_new_for_path(Modem().SlavePath().c_str());
    mbim_device_new(file, nullptr, Store, &pending);
    g_object_unref(file);
    GAsyncResult* created = Run(context, pending);
    MbimDevice* device = mbim_device_new_finish(created, nullptr);
    g_object_unref(created);
    bool opened = false;
    if (device != nullptr) {
        mbim_device_open_full(device, MBIM_DEVICE_OPEN_FLAGS_NONE, 5, nullptr, Store, &pending);
        GAsyncResult* open = Run(context, pending);
        opened = mbim_device_open_full_finish(device, open, nullptr) != FALSE;
        g_object_unref(open);
    }
    if (!opened) {
        state.SkipWithError("libmbim did not open the emulated modem");
    } else {
        MbimUuid vendor{};
        std::memcpy(&vendor, mbimemu::kVendorService.data(), sizeof vendor);
        static const MbimService service =
            static_cast<MbimService>(mbim_register_custom_service(&vendor, "bench"));
        const guint8 payload[4] = {0, 0, 0, 0};
        for (auto _ : state) {
            MbimMessage* query =
                mbim_message_command_new(mbim_device_get_next_transaction_id(device), service,
                                         mbimemu::kCidThermal, MBIM_MESSAGE_COMMAND_TYPE_QUERY);
            mbim_message_command_append(query, payload, sizeof payload);
            mbim_device_command(device, query, 5, nullptr, Store, &pending);
            mbim_message_unref(query);
            GAsyncResult* done = Run(context, pending);
            MbimMessage* reply = mbim_device_command_finish(device, done, nullptr);
            g_object_unref(done);
            if (reply == nullptr) {
                state.SkipWithError("the query failed");
                break;
            }
            mbim_message_unref(reply);
        }
        mbim_device_close(device, 5, nullptr, Store, &pending);
        GAsyncResult* closed = Run(context, pending);
        mbim_device_close_finish(device, closed, nullptr);
        g_object_unref(closed);
    }
    if (device != nullptr) {
        g_object_unref(device);
    }
    while (g_main_context_iteration(context, FALSE)) {
    }
    g_main_context_pop_thread_default(context);
    g_main_context_unref(context);
}
BENCHMARK(BM_MbimLibmbimQueryFloor)->UseRealTime();

void BM_MbimTmpGet(benchmark::State& state) {
    if (mbimplat_install() != 0 || mbimplat_add_device(Modem().SlavePath().c_str(), 5000) != 0) {
        state.SkipWithError("the MBIM platform did not open the emulated modem");
        return;
    }
    {
        ith::Action action;
        if (action.Create(1) != ith::kOk) {
            state.SkipWithError("ActionCreate failed");
            return;
        }
        const uint32_t before = Modem().Commands(mbimemu::kVendorService, mbimemu::kCidThermal);
        for (auto _ : state) {
            ith::HostData reply(ith::kDataUInt32, 4);
            if (action.Get("_TMP", reply) != ith::kOk || reply.record.DataSize != 4) {
                state.SkipWithError("_TMP get failed");
                break;
            }
        }
        // MBIM queries each get costs on the wire, so the ratio to one bare query reads right.
        state.counters["queries_per_get"] =
            static_cast<double>(Modem().Commands(mbimemu::kVendorService, mbimemu::kCidThermal) - before) /
            static_cast<double>(state.iterations());
        action.Destroy();
    }
    mbimplat_remove_device(Modem().SlavePath().c_str());
    mbimplat_uninstall();
}
BENCHMARK(BM_MbimTmpGet)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
