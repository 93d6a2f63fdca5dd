// The modem's thermal functions behind ThermalCommandId: the temperature query, the 56-byte
// threshold set with its echo check, unit conversions, and the wrappers every vendor command uses.
#include <cstring>

#include "device/mbim_device.h"
#include "host/le_bytes.h"
#include "host/trace.h"

namespace {

// One ThresholdEntry: seven little-endian words.
constexpr ULONG kThresholdEntryWords = 7;
constexpr ULONG kThresholdEntrySize = kThresholdEntryWords * 4;
// 7 words of 4 bytes make 28 per entry, and two entries make 56. SetThreshold relies on this to
// fill its payload completely.
static_assert(2 * kThresholdEntrySize == kThresholdPayloadSize, "two entries make the threshold payload");
constexpr ULONG kHysteresisTenths = 20;

// Entries are numbered from 0 here but from 1 in the payload, and only entry 0 has 1 in its last
// word. For number 1 and threshold 850 the words are 1, 0, 2, 850, 20, 1000, 0. The caller must
// provide 28 writable bytes.
void PackThresholdEntry(BYTE* entry, ULONG number, LONG threshold) {
    const ULONG words[kThresholdEntryWords] = {
        1, 0, number + 1, static_cast<ULONG>(threshold), kHysteresisTenths, 1000, number == 0 ? 1u : 0u};
    for (size_t i = 0; i < kThresholdEntryWords; ++i) {
        PackUInt32LE(words[i], entry + size_t{4} * i);
    }
}

// memcmp's order, pinned to -1/0/1 and unsigned bytes.
int CompareBytes(const BYTE* a, const BYTE* b, size_t length) {
    for (size_t i = 0; i < length; ++i) {
        if (a[i] != b[i]) {
            return a[i] < b[i] ? -1 : 1;
        }
    }
    return 0;
}

} // namespace

// Always returns TRUE and checks nothing, so the caller must make sure that four bytes can be
// written. UnpackUInt32LE likewise needs four readable bytes.
BOOL PackUInt32LE(ULONG value, BYTE* destination) {
    qavo::StoreLe32(destination, value);
    return TRUE;
}

BOOL UnpackUInt32LE(ULONG* destination, const BYTE* source) {
    *destination = qavo::LoadLe32(source);
    return TRUE;
}

// Gives the width in bytes of a host data type. An unlisted type gives 0, and a minimum-size check
// against 0 would let even an empty buffer pass.
ULONG DataTypeSize(ULONG type) {
    switch (type) {
    case 1:
    case 11:
    case 27:
        return 1;
    case 2:
    case 12:
    case 28:
    case 30:
        return 2;
    case 3:
    case 6:
    case 13:
    case 16:
    case 19:
    case 26:
    case 29:
    case 31:
    case 39:
    case 41:
        return 4;
    case 4:
    case 14:
    case 15:
    case 18:
    case 40:
        return 8;
    case 5:
    case 17:
        return 16;
    default:
        return 0;
    }
}

// The payload must hold kProbePayloadSize bytes, since that length is sent whatever the command.
BOOL CMbimDeviceInterface::ExecuteQueryCommand(const WCHAR* interfaceId, ULONG commandId, const BYTE* payload,
                                               BYTE* response, ULONG responseCapacity, ULONG* delivered) {
    // Goes in as the capacity of the response buffer and comes back as the length that is reported
    // in delivered.
    ULONG length = responseCapacity;
    const BOOL ok = QueryCommand(interfaceId, VendorDeviceServiceId, commandId, kProbePayloadSize, payload,
                                 &length, response);
    TraceMessage(3, L"\n QueryCommand %s for interface %s\n", ok ? L"SUCESS" : L"FAILED", interfaceId);
    // A failed query reports 0 bytes, so a caller looking only at the length does not take the
    // buffer for an answer.
    if (delivered != nullptr)
        *delivered = ok ? length : 0;
    return ok;
}

// Sends exactly kThresholdPayloadSize bytes under ThermalCommandId. The response length is not
// handed back, so the caller has to judge the answer by its contents.
BOOL CMbimDeviceInterface::ExecuteSetCommand(const WCHAR* interfaceId, const BYTE* payload, BYTE* response,
                                             ULONG responseCapacity) {
    ULONG length = responseCapacity;
    const BOOL ok = SetCommand(interfaceId, VendorDeviceServiceId, ThermalCommandId, kThresholdPayloadSize,
                               payload, &length, response);
    TraceMessage(3, L"\n SetCommand %s for interface %s\n", ok ? L"SUCESS" : L"FAILED", interfaceId);
    return ok;
}

BOOL CMbimDeviceInterface::GetTemperature(TypedBuffer* response) {
    if (response->BufferSize < DataTypeSize(QAVO_DATA_UINT32)) {
        TraceMessage(1, L"Buffer length is small\n");
        // Tells the caller how many bytes the temperature needs.
        response->DataSize = 4;
        return FALSE;
    }
    BYTE payload[kProbePayloadSize];
    PackUInt32LE(0, payload);
    BYTE reply[kProbeResponseSize] = {};
    ULONG delivered = 0;
    if (!ExecuteQueryCommand(m_ConfiguredInterfaceId, ThermalCommandId, payload, reply, kProbeResponseSize,
                             &delivered)) {
        TraceMessage(2, L"ExecuteQueryCommand Failed\n");
        return FALSE;
    }
    // An answer without the four bytes of a temperature is no temperature: reading the zero fill as
    // 0 degrees would report a made-up value as current.
    if (delivered < sizeof(ULONG)) {
        TraceMessage(2, L"Temperature response too short: %u bytes\n", delivered);
        return FALSE;
    }
    ULONG raw = 0;
    // Reply bytes 7B 01 00 00 give 379 tenths, and (379 + 5) / 10 is 38 degrees; 374 would give
    // 37.
    UnpackUInt32LE(&raw, reply);
    // Tenths to whole degrees, halves up, in unsigned arithmetic: the top bit is not a sign.
    const ULONG degrees = (raw + 5) / 10;
    PackUInt32LE(degrees, response->Buffer);
    response->DataSize = 4;
    TraceMessage(3, L"CurrentTemperatureValue = %d = %d C\n", raw, degrees);
    return TRUE;
}

// Every command carries both thresholds, so the one not being set is filled in from its member.
// Index 0 selects the first and any other index the second. With index 0 and value 85, the first
// entry carries 850 tenths, stored as 52 03 00 00 at byte 12.
BOOL CMbimDeviceInterface::SetThreshold(ULONG index, LONG value) {
    // Degrees to tenths in 32-bit arithmetic that wraps rather than overflows.
    const LONG tenths = static_cast<LONG>(static_cast<ULONG>(value) * 10u);
    LONG aux0 = m_Aux0Threshold;
    LONG aux1 = m_Aux1Threshold;
    if (index == 0) {
        aux0 = tenths;
        // Kept before the command is sent, so this value also goes into later payloads when the
        // command fails.
        m_Aux0Threshold = tenths;
    } else {
        aux1 = tenths;
        m_Aux1Threshold = tenths;
    }
    BYTE payload[kThresholdPayloadSize];
    PackThresholdEntry(payload, 0, aux0);
    PackThresholdEntry(payload + kThresholdEntrySize, 1, aux1);
    // The zero fill cannot pass for an echo: the payload begins with a 1, so an untouched buffer
    // already differs at byte 0.
    BYTE echo[kThresholdPayloadSize] = {};
    TraceMessage(4, L"Set Aux 0 to %d, hyst %d\n", aux0, kHysteresisTenths);
    TraceMessage(4, L"Set Aux 1 to %d, hyst %d\n", aux1, kHysteresisTenths);

    if (ExecuteSetCommand(m_ConfiguredInterfaceId, payload, echo, kThresholdPayloadSize) != TRUE) {
        TraceMessage(2, L"SetThreshold: Failed to start command to set temperature thresholds \n");
        return FALSE;
    }
    // A command that succeeds is not enough; the thresholds count as set only if the modem returns
    // the same 56 bytes.
    const int compareResult = CompareBytes(payload, echo, kThresholdPayloadSize);
    if (compareResult != 0) {
        // The result is traced unsigned, so an echo that is larger at the first difference shows
        // as 4294967295, a smaller one as 1.
        TraceMessage(1,
                     L"SetThreshold:  Failed to properly set thresholds on WWAN device (compareResult=%u) \n",
                     static_cast<ULONG>(compareResult));
        return FALSE;
    }
    TraceMessage(3, L"SetThreshold: Successfully Set thresholds!\n");
    return TRUE;
}
