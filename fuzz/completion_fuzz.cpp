// Completion data into the sink's callbacks, the way the platform would hand it over: random arrays
// (any element type, lower bound, length, or a descriptor without bounds), any status and request id,
// with or without a command of that kind waiting, and with a set command's response buffer of any
// capacity. Whatever arrives, nothing is written past a buffer and no length exceeds its capacity.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "ccb/ccb_lock.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "fuzz/fuzz_host.h"
#include "host/module_globals.h"
#include "mbn/mbn_sinks.h"

namespace {

StatusCode DiscardLine(TypedBuffer* message, uint32_t level) {
    (void)message;
    (void)level;
    return QAVO_OK;
}

CMbimDeviceInterface* Device() {
    static CMbimDeviceInterface* device = [] {
        CMbimDeviceInterface* created = nullptr;
        if (FAILED(CMbimDeviceInterface::CreateInstance(&created))) {
            std::fprintf(stderr, "CreateInstance failed\n");
            std::abort();
        }
        qavo_ccb_lock_init(&created->m_RfChannelLock);
        PublishWwanDevice(created);
        g_HostWriteLog = &DiscardLine; // formats every line, so the trace of each byte runs too
        return created;
    }();
    return device;
}

// An array as the platform might deliver it; it stays ours (the platform's) whatever the sink does.
struct Array {
    SAFEARRAY* array = nullptr;
    SAFEARRAY handMade{};
    std::unique_ptr<uint8_t[]> storage;
    bool owned = false;

    void Build(fuzzhost::Input& in) {
        const uint8_t shape = in.Byte();
        static const VARTYPE kTypes[] = {VT_UI1, VT_UI1, VT_UI4, VT_UNKNOWN, VT_I2};
        const VARTYPE vt = kTypes[shape % 5];
        const LONG lower = (shape & 0x80) ? static_cast<LONG>(in.U32()) : static_cast<LONG>(in.Byte() % 4);
        size_t length = 0;
        const uint8_t* bytes = in.Take(in.Byte() | (static_cast<size_t>(in.Byte() & 0x1F) << 8), &length);
        if ((shape & 0x70) == 0x70) {
            // A descriptor without dimensions: its bounds cannot be read.
            storage.reset(new uint8_t[length + 1]);
            std::memcpy(storage.get(), bytes, length);
            handMade.cDims = 0;
            handMade.fFeatures = FADF_STATIC | FADF_FIXEDSIZE;
            handMade.cbElements = 1;
            handMade.pvData = storage.get();
            array = &handMade;
            return;
        }
        if ((shape & 0x70) == 0x60)
            return; // a null array
        const ULONG size = vt == VT_UI1 ? 1 : vt == VT_I2 ? 2 : vt == VT_UI4 ? 4 : sizeof(void*);
        const ULONG elements = static_cast<ULONG>(length / size);
        array = SafeArrayCreateVector(vt, lower, elements);
        if (array == nullptr)
            return;
        owned = true;
        if (vt != VT_UNKNOWN) // interface elements stay null: the sink must not take them as bytes
            std::memcpy(array->pvData, bytes, static_cast<size_t>(elements) * size);
    }
    ~Array() {
        if (owned)
            SafeArrayDestroy(array);
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    CMbimDeviceInterface* device = Device();
    CMbnSinks* sink = device->m_MbnSinks.get();
    fuzzhost::Input in(data, size);
    const uint8_t which = in.Byte();
    const uint8_t waiting = in.Byte();
    g_TraceVerbosity = static_cast<int32_t>(waiting >> 5) % 5;
    const HRESULT status = (which & 0x80) ? static_cast<HRESULT>(in.U32()) : S_OK;
    const ULONG requestId = in.Byte() % 4;
    const ULONG setCapacity = in.Byte();

    static const CompletionKind kKinds[] = {CompletionKind::Query, CompletionKind::Set,
                                            CompletionKind::OpenSession, CompletionKind::CloseSession};
    const CompletionKind kind = kKinds[which % 4];
    // The caller's set-response buffer, exactly as large as it says.
    std::unique_ptr<BYTE[]> response(new BYTE[setCapacity + 1]);
    if (waiting & 1) {
        device->BeginCompletion(kind);
        if (kind == CompletionKind::Set) {
            device->m_ScMax = setCapacity;
            device->m_ScLength = 0;
            device->m_ScBuffer = response.get();
        }
        device->m_QcLength = 0;
        if (waiting & 2)
            device->ClaimCompletion(kind, (waiting & 4) ? requestId : requestId + 1);
    }

    Array array;
    array.Build(in);
    switch ((which >> 2) % 6) {
    case 0:
        sink->OnQueryCommandComplete(nullptr, 0, array.array, status, requestId);
        break;
    case 1:
        sink->OnSetCommandComplete(nullptr, 0, array.array, status, requestId);
        break;
    case 2:
        sink->OnQuerySupportedCommandsComplete(nullptr, array.array, status, requestId);
        break;
    case 3:
        sink->OnEventNotification(nullptr, (which & 0x40) ? 0x2000010 : in.U32(), array.array);
        break;
    case 4:
        sink->OnOpenCommandSessionComplete(nullptr, status, requestId);
        break;
    default:
        sink->OnCloseCommandSessionComplete(nullptr, status, requestId);
        break;
    }
    if (waiting & 8)
        device->ClaimCompletion(kind, requestId); // the id learned only after the completion came
    HRESULT accepted = S_OK;
    device->EndCompletion(kind, &accepted);

    if (device->m_QcLength > kQcBufferSize || device->m_ScLength > setCapacity ||
        device->m_NumberOfSupportedCommands > kMaxSupportedCommands ||
        sink->m_NotificationLength > kNotificationDataSize) {
        std::fprintf(stderr, "a length beyond its buffer: qc %lu sc %lu/%lu ids %lu notification %lu\n",
                     static_cast<unsigned long>(device->m_QcLength),
                     static_cast<unsigned long>(device->m_ScLength), static_cast<unsigned long>(setCapacity),
                     static_cast<unsigned long>(device->m_NumberOfSupportedCommands),
                     static_cast<unsigned long>(sink->m_NotificationLength));
        std::abort();
    }
    device->m_ScLength = 0;
    if (device->m_ScBuffer != nullptr) {
        std::fprintf(stderr, "the set-response buffer outlived its command\n");
        std::abort();
    }
    return 0;
}
