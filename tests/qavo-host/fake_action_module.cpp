// A stand-in action module for the harness's own tests: it honours the host contract with canned
// answers, so the harness can be checked without a modem, and it can break the contract on request.
#include <cstdlib>
#include <cstring>
#include <thread>

#include "tools/qavo-host/host_abi.h"

#ifdef _WIN32
#define FAKE_EXPORT extern "C" __declspec(dllexport)
#else
#define FAKE_EXPORT extern "C" __attribute__((visibility("default")))
#endif

using namespace qavo::harness;

namespace {

// The three callbacks are set by FakeCreate and cleared by FakeDestroy, so the entry points that
// log or send events rely on running between the two. They are globals and the handle stays null:
// a second create would replace the first one's callbacks.
HostSendEventFn g_Send = nullptr;
HostWriteLogFn g_Log = nullptr;
HostRegisterEventFn g_Register = nullptr;
// Context of the latest get or set request; events raised by FakeSet carry it back to the host.
void* g_Context = nullptr;
uint32_t g_Verbosity = 1;

// Writes the low byte first whatever the machine's byte order, and byte by byte, so the target
// needs no alignment.
void Put32(uint8_t* at, uint32_t v) {
    for (int i = 0; i < 4; ++i) {
        at[i] = static_cast<uint8_t>(v >> (8 * i));
    }
}

void Put64(uint8_t* at, uint64_t v) {
    Put32(at, static_cast<uint32_t>(v));
    Put32(at + 4, static_cast<uint32_t>(v >> 32));
}

uint32_t Get32(const void* p) {
    const auto* b = static_cast<const uint8_t*>(p);
    return static_cast<uint32_t>(b[0]) | static_cast<uint32_t>(b[1]) << 8 |
           static_cast<uint32_t>(b[2]) << 16 | static_cast<uint32_t>(b[3]) << 24;
}

void Trace(uint32_t level, const char* text) {
    if (g_Log == nullptr || level > g_Verbosity) {
        return;
    }
    // The zeroed array and the limit of 1023 characters keep a terminator even when the text is
    // cut. Both sizes in the record give the full 1024 bytes, not the text length.
    char line[1024] = {};
    std::strncpy(line, text, sizeof(line) - 1);
    TypedBuffer record{kDataString, line, 1024, 1024};
    g_Log(&record, level);
}

// The array reference accepts only a literal of four characters plus its NUL, so an opcode of
// another length does not compile.
bool Want(const TypedBuffer* opcode, const char (&name)[5]) {
    return Get32(opcode->Buffer) == OpcodeValue(name);
}

StatusCode Reply32(TypedBuffer* response, uint32_t value) {
    if (response->BufferSize < 4) {
        response->DataSize = 4;
        return 1300;
    }
    Put32(static_cast<uint8_t*>(response->Buffer), value);
    response->DataSize = 4;
    return 0;
}

StatusCode ReplyRfci(TypedBuffer* response) {
    if (response->Type != kDataBlock) {
        return 1203;
    }
    // Set before the size check, so a 1300 answer also tells the caller how much to allocate. The
    // size is 3 groups of 5 items, each a 4-byte tag and an 8-byte value: 3 * 5 * 12 = 180.
    response->DataSize = 180;
    if (response->BufferSize < 180) {
        return 1300;
    }
    auto* at = static_cast<uint8_t*>(response->Buffer);
    for (size_t group = 0; group < 3; ++group) {
        // Group 0 starts with a value wider than 32 bits; a reader that keeps only the low half
        // would get 2.
        const uint64_t values[5] = {group == 0 ? 0x0000000100000002ULL : 1000 + group, 20 + group, 7, 8, 1};
        for (size_t item = 0; item < 5; ++item) {
            Put32(at + group * 60 + item * 12, item == 0 ? kDataUInt64 : kDataUInt32);
            Put64(at + group * 60 + item * 12 + 4, values[item]);
        }
    }
    return 0;
}

StatusCode ReplyPpss(TypedBuffer* response) {
    if (response->Type != kDataTable) {
        return 1204;
    }
    // Two entries of 102 bytes: six numeric items (72), the text item (12 + 6) and a last numeric
    // item (12).
    response->DataSize = 204;
    if (response->BufferSize < 204) {
        return 1300;
    }
    auto* at = static_cast<uint8_t*>(response->Buffer);
    const uint64_t fields[2][7] = {{100, 100, 0, 1, 0, 0, 0}, {0, 0, 0, 1, 1, 1, 0}};
    for (size_t entry = 0; entry < 2; ++entry) {
        uint8_t* e = at + entry * 102;
        for (size_t f = 0; f < 6; ++f) {
            Put32(e + f * 12, kDataUInt64);
            Put64(e + f * 12 + 4, fields[entry][f]);
        }
        Put32(e + 72, kDataString);
        // The length counts the NUL, so "State" gives 6. The text begins 12 bytes into its item,
        // at 84, which puts the next item at 84 + 6 = 90.
        Put32(e + 76, 6);
        std::memcpy(e + 84, "State", 6);
        Put32(e + 90, kDataUInt64);
        Put64(e + 94, fields[entry][6]);
    }
    return 0;
}

extern "C" StatusCode FakeCreate(ActionInterfaceRecord* record, void** handle) {
    g_Send = record->SendEvent;
    g_Log = record->WriteLog;
    g_Register = record->RegisterEvent;
    g_Verbosity = record->TraceLevel;
    *handle = nullptr;
    g_Register(50, kEventLogVerbosityChanged, 1);
    return 0;
}

extern "C" StatusCode FakeDestroy(void*) {
    // Undoes the registration made in FakeCreate, and has to come before g_Register is cleared.
    g_Register(50, kEventLogVerbosityChanged, 0);
    g_Send = nullptr;
    g_Log = nullptr;
    g_Register = nullptr;
    return 0;
}

extern "C" StatusCode FakeGet(void*, void* context, void*, TypedBuffer* opcode, void*, void*, void*, void*,
                              TypedBuffer*, TypedBuffer* response) {
    g_Context = context;
    Trace(3, "\nActionExecuteGet opcode received\n");
    if (Want(opcode, "_TMP")) {
        return Reply32(response, 42);
    }
    if (Want(opcode, "PPPS")) {
        return Reply32(response, 1);
    }
    if (Want(opcode, "RFCI")) {
        return ReplyRfci(response);
    }
    if (Want(opcode, "PPSS")) {
        return ReplyPpss(response);
    }
    if (Want(opcode, "NOVL")) {
        return 0; // success without a value, as a module does while its modem is missing
    }
    Trace(2, "Invalid Opcode returning 0\n");
    return 1000;
}

extern "C" StatusCode FakeSet(void*, void* context, void*, TypedBuffer* opcode, void*, void*, void*, void*,
                              TypedBuffer* request) {
    g_Context = context;
    // Read before the opcode is looked at, so even an unknown opcode needs a request buffer of at
    // least four bytes.
    const uint32_t value = Get32(request->Buffer);
    if (Want(opcode, "SPPC")) {
        // Events come from a platform thread in the real module; so they do here.
        const EventType event = value == 0 ? 6 : 5;
        // The join means the event has been delivered before the set returns. The host's callback
        // therefore runs on another thread while its own call is still in progress, and must not
        // wait for that call to end.
        std::thread([event] { g_Send(g_Context, event, kDomainId, nullptr); }).join();
        return 0;
    }
    if (Want(opcode, "PAT0") || Want(opcode, "PAT1")) {
        Trace(3, "SetThreshold: Successfully Set thresholds!\n");
        uint8_t bytes[4];
        Put32(bytes, value);
        // The payload lives on this stack frame, so the host has to copy what it wants to keep
        // before g_Send returns. Unlike SPPC, this event is sent on the calling thread.
        TypedBuffer data{kDataUInt32, bytes, 4, 4};
        g_Send(g_Context, 33, kDomainId, &data);
        return 0;
    }
    return 1000;
}

extern "C" StatusCode FakeReceiveEvent(void*, void*, EventType event, uint16_t, TypedBuffer* data) {
    if (event != kEventLogVerbosityChanged) {
        return 0;
    }
    if (data == nullptr || data->Buffer == nullptr) {
        return 2300;
    }
    g_Verbosity = Get32(data->Buffer);
    // Traced after the change, so the new level decides: a change to 3 shows this line, a change
    // to 2 hides it.
    Trace(3, "Trace verbosity changed\n");
    return 0;
}

} // namespace

FAKE_EXPORT StatusCode GetActionInterface(ActionInterfaceRecord* record) {
    if (record == nullptr || record->InterfaceType != kInterfaceType ||
        record->InterfaceSize < kInterfaceRecordSize) {
        return 1002;
    }
    record->InterfaceVersion = kInterfaceVersion;
    record->InterfaceSize = kInterfaceRecordSize;
    record->ActionType = 50;
    std::strncpy(record->Name, "FAKE", sizeof(record->Name));
    std::strncpy(record->Description, "Harness test module", sizeof(record->Description));
    record->ActionAttribute = 2;
    record->Create = &FakeCreate;
    record->Destroy = &FakeDestroy;
    record->ExecuteGet = &FakeGet;
    record->ExecuteSet = &FakeSet;
    record->ReceiveEvent = &FakeReceiveEvent;
    // Only the variable's presence counts, not its value. Without it the reserved fields stay as
    // the host filled them.
    if (std::getenv("FAKE_MODULE_BREAK_RECORD") != nullptr) {
        std::memset(record->HostReserved12, 0, sizeof(record->HostReserved12));
    }
    return 0;
}
