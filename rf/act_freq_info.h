// Decoding the modem's ACT frequency info notification into the device's three RF channel records,
// and telling the host what changed.
//
// Payload (little-endian, 24 to 84 bytes): ElementCount (expected 1), two unused words, then up to
// three RfChannelRecords. A shorter payload reads as if zero-filled to 84 bytes.
#pragma once

#include <cstddef>
#include <cstdint>

#include "platform/win.h"
#include "rf/rf_channel.h"

class CMbimDeviceInterface;

#pragma pack(push, 1)
struct ActFreqInfoPayload {
    uint32_t ElementCount;
    uint32_t Unused4;
    uint32_t Unused8;
    RfChannelRecord Records[kRfChannelCount];
};
#pragma pack(pop)

static_assert(offsetof(ActFreqInfoPayload, ElementCount) == 0, "ActFreqInfoPayload.ElementCount");
static_assert(offsetof(ActFreqInfoPayload, Unused4) == 4, "ActFreqInfoPayload word at 4");
static_assert(offsetof(ActFreqInfoPayload, Unused8) == 8, "ActFreqInfoPayload word at 8");
static_assert(offsetof(ActFreqInfoPayload, Records) == 12, "ActFreqInfoPayload.Records");
static_assert(sizeof(ActFreqInfoPayload) == 84, "ActFreqInfoPayload is 84 bytes");

// Largest and smallest payload accepted.
inline constexpr ULONG kActFreqInfoCapacity = sizeof(ActFreqInfoPayload);
inline constexpr ULONG kActFreqInfoMinimum = 24;

// True when the array's elements are single bytes, the only payload the module decodes: an element of
// any other size would overrun the one-byte reads and would not be the modem's bytes. A recorded
// element type other than VT_UI1 is refused too.
bool HasByteElements(SAFEARRAY* array) noexcept;

// Checks, decodes and stores the payload in `p_DeviceServiceData` (never null) as the device's current
// records; the former current records become the previous ones. S_OK, or the failure with which the
// payload was refused (nothing stored then).
HRESULT ParseACTFreqInfo(CMbimDeviceInterface* device, SAFEARRAY* p_DeviceServiceData) noexcept;

// Element count of dimension 1; 0 when a bound cannot be read.
LONG ArrayElementCount(SAFEARRAY* array) noexcept;

// S_OK when 24 <= length <= capacity; E_FAIL otherwise (traced).
HRESULT ValidateACTFreqInfoLength(ULONG length, ULONG capacity) noexcept;

// Shifts the current records into the previous ones and stores `records` as current, under the
// device's m_RfChannelLock for writing.
void StoreRfChannelInfo(CMbimDeviceInterface* device,
                        const RfChannelRecord (&records)[kRfChannelCount]) noexcept;

// Compares the current records with the previous ones and sends, in this order,
// QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED (record 0's status changed and all three agree on it) and
// QAVO_EVENT_RF_PROFILE_CHANGED (any field but ConnectionStatus changed). No lock is held while sending.
void NotifyRfChannelChanges(CMbimDeviceInterface* device) noexcept;
