#include "rf/ppss_reply.h"

#include <cstring>

#include "ccb/ccb_string.h"
#include "host/le_bytes.h"
#include "rf/rf_channel.h"

const PerformanceStateEntry g_PerformanceStates[kPerformanceStateCount] = {
    {100, 100, 0, 1, 0, 0, "State", 0}, // radio on
    {0, 0, 0, 1, 1, 1, "State", 0},     // radio off
};

namespace {

using qavo::StoreLe32;
using qavo::rf::StoreTypedItem;

// Six numeric items, the text item's tag, length and reserved words and the text's NUL, and the
// numeric item after the text.
constexpr uint32_t kEntryFixedBytes = 6 * 12 + 12 + 1 + 12; // 97, plus the name's characters
static_assert(kEntryFixedBytes == 97, "a performance-state entry is 97 bytes plus its name");

uint32_t NameLength(const PerformanceStateEntry& entry) noexcept {
    return static_cast<uint32_t>(strnlen(entry.StateName, sizeof entry.StateName));
}

uint32_t ReplySize() noexcept {
    uint32_t size = 0;
    for (const PerformanceStateEntry& entry : g_PerformanceStates)
        size += kEntryFixedBytes + NameLength(entry);
    return size;
}

uint8_t* StoreEntry(uint8_t* at, const PerformanceStateEntry& entry) noexcept {
    at = StoreTypedItem(at, QAVO_DATA_UINT64, entry.Field1);
    at = StoreTypedItem(at, QAVO_DATA_UINT64, entry.Field2);
    at = StoreTypedItem(at, QAVO_DATA_UINT64, entry.Field3);
    at = StoreTypedItem(at, QAVO_DATA_UINT64, entry.Field4);
    at = StoreTypedItem(at, QAVO_DATA_UINT64, entry.Field5);
    at = StoreTypedItem(at, QAVO_DATA_UINT64, entry.Field6);

    // Text item: tag, length with the NUL, four reserved bytes the host owns, then the text unpadded.
    const uint32_t n = NameLength(entry);
    StoreLe32(at, QAVO_DATA_STRING);
    StoreLe32(at + 4, n + 1);
    qavo_ccb_strcpy(reinterpret_cast<char*>(at + 12), entry.StateName, n + 1);
    at += 12 + n + 1;

    return StoreTypedItem(at, QAVO_DATA_UINT64, entry.Field8);
}

} // namespace

StatusCode ActionGetPpss(TypedBuffer* response) noexcept {
    if (response == nullptr || response->Buffer == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    if (response->Type != QAVO_DATA_TABLE)
        return QAVO_E_UNSUPPORTED_RESULT_DATA_TYPE;

    const uint32_t size = ReplySize();
    response->DataSize = size;
    if (response->BufferSize < size)
        return QAVO_E_NEED_LARGER_BUFFER;

    uint8_t* at = response->Buffer;
    for (const PerformanceStateEntry& entry : g_PerformanceStates)
        at = StoreEntry(at, entry);
    return QAVO_OK;
}
