// Device-service notifications into the loaded module: any event id (biased toward the thermal and
// ACT ids the module decodes), any payload and length, any lower bound, element type and array shape,
// delivered by the simulated platform on its own thread. After each, "RFCI" must still answer a whole
// reply, and the host must have seen nothing out of place.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "fuzz/fuzz_host.h"
#include "mbnsim/mbnsim.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stress::StressAction& action = fuzzhost::Action();
    static bool configured = [&] {
        // The first request configures the device, which subscribes its sink.
        uint8_t bytes[4] = {};
        ith::HostBuffer reply{ith::kDataUInt32, bytes, 4, 0};
        return action.Get(0x504D545F, &reply, nullptr) == ith::kOk && reply.DataSize == 4;
    }();
    if (!configured) {
        std::fprintf(stderr, "the modem did not configure\n");
        std::abort();
    }

    fuzzhost::Input in(data, size);
    const uint8_t selector = in.Byte();
    const uint32_t rawId = in.U32();
    const uint32_t eventId = selector % 3 == 0   ? MBNSIM_THERMAL_ID
                             : selector % 3 == 1 ? MBNSIM_ACT_FREQ_INFO_ID
                                                 : rawId;
    mbnsim_array_shape shape{};
    shape.kind = in.Byte() % 4;
    static const uint16_t kTypes[] = {0, 17 /* VT_UI1 */, 19 /* VT_UI4 */};
    shape.vartype = kTypes[in.Byte() % 3];
    shape.lower_bound = static_cast<int32_t>(in.U32());
    uint32_t verbosity = in.Byte() % 5;
    ith::HostBuffer level{ith::kDataUInt32, reinterpret_cast<uint8_t*>(&verbosity), 4, 4};
    action.ReceiveEvent(ith::kEventLogVerbosityChanged, &level);

    size_t length = 0;
    const uint8_t* payload = in.Take(in.Remaining(), &length);
    mbnsim_notify(fuzzhost::Modem(), eventId, payload, static_cast<uint32_t>(length), &shape);
    if (mbnsim_wait_idle(10000) != 1) {
        std::fprintf(stderr, "the notification was never delivered\n");
        std::abort();
    }

    std::vector<uint8_t> channels(180, 0xAA);
    ith::HostBuffer reply{ith::kDataBlock, channels.data(), 180, 0};
    if (action.Get(0x49434652, &reply, nullptr) != ith::kOk || reply.DataSize != 180) {
        std::fprintf(stderr, "RFCI failed after a notification\n");
        std::abort();
    }
    fuzzhost::CheckHost();
    return 0;
}
