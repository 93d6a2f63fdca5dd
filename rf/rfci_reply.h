// The "RFCI" reply: the three RF channel records the modem last reported, as three groups of five
// typed items (180 bytes). Answered from the device's stored records, not from a modem command.
#pragma once

#include <cstddef>
#include <cstdint>

#include "host/records.h"
#include "host/status_codes.h"
#include "rf/rf_channel.h"

class CMbimDeviceInterface;

// Five items per record (CenterFrequency as UINT64, the four 32-bit values as UINT32), 60 bytes each.
inline constexpr uint32_t kRfciGroupSize = 5 * sizeof(TypedItem);
inline constexpr uint32_t kRfciReplySize = kRfChannelCount * kRfciGroupSize;
static_assert(kRfciGroupSize == 60 && kRfciReplySize == 180, "the RFCI reply is three 60-byte groups");

// Copies the device's three current records to freqValPtr as one consistent set (a concurrent
// notification is either wholly before or wholly after). QAVO_E_PARAMETER_IS_NULL (traced) without a
// device or destination.
StatusCode GetRfChannelInfo(CMbimDeviceInterface* device, RfChannelRecord* freqValPtr) noexcept;

// Fills the 180-byte reply from g_WwanDevice at the start of response->Buffer and sets DataSize to 180.
// The caller holds g_WwanDeviceLock. QAVO_E_UNSUPPORTED_REQUEST_DATA_TYPE unless Type is
// QAVO_DATA_BLOCK; QAVO_E_NEED_LARGER_BUFFER (DataSize 180, Buffer untouched) when it does not fit;
// QAVO_E_PARAMETER_IS_NULL without a device, response or Buffer.
StatusCode HandleRfciRequest(TypedBuffer* response) noexcept;
