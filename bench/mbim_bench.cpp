// Over MBIM: a "_TMP" get through the loaded module, the MBIM platform, libmbim and a pty to the
// emulated modem, beside a bare MBIM query of the same command on the same pty from this thread (raw
// bytes out, COMMAND_DONE back, no COM and no libmbim) for scale: both are dominated by the pty's
// round trip through the kernel and the emulator's thread.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include "mbim_emulator/emulator.h"
#include "mbimplat/mbimplat.h"
#include "tests/integration/test_host.h"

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
        for (auto _ : state) {
            ith::HostData reply(ith::kDataUInt32, 4);
            if (action.Get("_TMP", reply) != ith::kOk || reply.record.DataSize != 4) {
                state.SkipWithError("_TMP get failed");
                break;
            }
        }
        action.Destroy();
    }
    mbimplat_remove_device(Modem().SlavePath().c_str());
    mbimplat_uninstall();
}
BENCHMARK(BM_MbimTmpGet)->UseRealTime();

} // namespace

BENCHMARK_MAIN();
