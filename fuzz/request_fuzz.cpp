// Host requests into the five entry points of the loaded module: opcode records of any size and
// content, TypedBuffers of any type, capacity, size and content (null ones too), events of any type,
// and interface records with any header, in any order. Every buffer is allocated with exactly the
// capacity its record claims, so that a read or write past it is caught.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "fuzz/fuzz_host.h"

namespace {

const uint32_t kOpcodes[] = {0x504D545F /* _TMP */,
                             0x53505050 /* PPPS */,
                             0x49434652 /* RFCI */,
                             0x53535050 /* PPSS */,
                             0x30544150 /* PAT0 */,
                             0x31544150 /* PAT1 */,
                             0x43505053 /* SPPC */};
const uint32_t kTypes[] = {3, 4, 7, 8, 32};

// A host buffer owned by the input, of exactly `capacity` bytes.
struct Buffer {
    std::unique_ptr<uint8_t[]> bytes;
    ith::HostBuffer record{};
    bool null = false;

    void Fill(fuzzhost::Input& in, uint32_t capacity) {
        const uint8_t flags = in.Byte();
        record.Type = flags & 0x80 ? in.U32() : kTypes[flags % 5];
        bytes.reset(new uint8_t[capacity == 0 ? 1 : capacity]);
        size_t taken = 0;
        const uint8_t* content = in.Take(capacity, &taken);
        std::memset(bytes.get(), 0, capacity == 0 ? 1 : capacity);
        std::memcpy(bytes.get(), content, taken);
        record.Buffer = flags & 0x40 ? nullptr : bytes.get();
        record.BufferSize = capacity;
        record.DataSize = in.U32();
        null = (flags & 0x20) != 0;
    }
    ith::HostBuffer* get() { return null ? nullptr : &record; }
};

uint32_t Opcode(fuzzhost::Input& in) {
    const uint8_t pick = in.Byte();
    return pick < 224 ? kOpcodes[pick % 7] : in.U32();
}

void Get(stress::StressAction& action, fuzzhost::Input& in) {
    Buffer opcode;
    const uint32_t value = Opcode(in);
    opcode.Fill(in, in.Byte() % 8);
    if (opcode.record.Buffer != nullptr && opcode.record.BufferSize >= 4)
        std::memcpy(opcode.bytes.get(), &value, 4);
    Buffer response;
    response.Fill(in, in.Byte() | (static_cast<uint32_t>(in.Byte() & 1) << 8));
    action.GetRaw(opcode.get(), response.get());
}

void Set(stress::StressAction& action, fuzzhost::Input& in) {
    Buffer opcode;
    const uint32_t value = Opcode(in);
    opcode.Fill(in, in.Byte() % 8);
    if (opcode.record.Buffer != nullptr && opcode.record.BufferSize >= 4)
        std::memcpy(opcode.bytes.get(), &value, 4);
    Buffer request;
    request.Fill(in, in.Byte() % 12);
    action.SetRaw(opcode.get(), request.get());
}

void Event(stress::StressAction& action, fuzzhost::Input& in) {
    const uint8_t pick = in.Byte();
    const uint32_t type = pick < 160 ? ith::kEventLogVerbosityChanged : in.U32();
    Buffer data;
    data.Fill(in, in.Byte() % 8);
    action.ReceiveEvent(type, data.get());
}

// An interface record with any header, handed to GetActionInterface only: the live instance stays.
void Record(fuzzhost::Input& in) {
    const uint32_t size = 222 + in.Byte();
    std::vector<uint8_t> record(size);
    size_t taken = 0;
    const uint8_t* head = in.Take(16, &taken);
    std::memcpy(record.data(), head, taken);
    if (in.Byte() & 1)
        std::memcpy(record.data(), "\x02\x00\x00\x00", 4);
    ith::LoadedModule::Get().GetActionInterface()(in.Byte() == 0 ? nullptr : record.data());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    stress::StressAction& action = fuzzhost::Action();
    fuzzhost::Input in(data, size);
    for (int step = 0; step < 16 && in.Remaining() > 0; ++step) {
        switch (in.Byte() % 5) {
        case 0:
            Get(action, in);
            break;
        case 1:
            Set(action, in);
            break;
        case 2:
            Event(action, in);
            break;
        case 3:
            Record(in);
            break;
        default: {
            // A destroy and create cycle, the new record's verbosity from the input.
            const uint32_t level = in.Byte() % 5;
            action.Destroy();
            stress::StressHost::Get().Close();
            stress::StressHost::Get().Open();
            if (action.Create(level) != ith::kOk)
                __builtin_trap();
            break;
        }
        }
    }
    fuzzhost::CheckHost();
    return 0;
}
