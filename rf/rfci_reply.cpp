/*
 * Answers the host's "RFCI" request by copying the device's channel records under a shared lock,
 * then laying them out in a local buffer that is copied to the host last, once size and pointer
 * have passed.
 */
#include "rf/rfci_reply.h"

#include <cstring>

#include "ccb/lock_hold.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "host/trace.h"

StatusCode GetRfChannelInfo(CMbimDeviceInterface* device, RfChannelRecord* freqValPtr) noexcept {
    if (device == nullptr || freqValPtr == nullptr) {
        TraceMessage(1, L"g_WwanDevice/freqValPtr == NULL\n");
        return QAVO_E_PARAMETER_IS_NULL;
    }
    const qavo::SharedLockHold hold(&device->m_RfChannelLock);
    // The byte count comes from the device's array, so freqValPtr must have room for all of it.
    std::memcpy(freqValPtr, device->m_RfChannelInfo, sizeof device->m_RfChannelInfo);
    return QAVO_OK;
}

StatusCode HandleRfciRequest(TypedBuffer* response) noexcept {
    if (response == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    if (response->Type != QAVO_DATA_BLOCK)
        return QAVO_E_UNSUPPORTED_REQUEST_DATA_TYPE;

    // Under g_WwanDeviceLock, held by the caller: the device cannot go away meanwhile.
    RfChannelRecord records[kRfChannelCount];
    // A null g_WwanDevice is caught inside this call.
    const StatusCode status = GetRfChannelInfo(g_WwanDevice, records);
    if (status != QAVO_OK)
        return status;

    uint8_t reply[kRfciReplySize];
    uint8_t* at = reply;
    // Each pass advances 5 * 12 = 60 bytes, so groups start at 0, 60 and 120 and the last ends
    // exactly at 180.
    for (const RfChannelRecord& record : records) {
        at = qavo::rf::StoreTypedItem(at, QAVO_DATA_UINT64, record.CenterFrequency);
        at = qavo::rf::StoreTypedItem(at, QAVO_DATA_UINT32, record.FrequencySpread);
        at = qavo::rf::StoreTypedItem(at, QAVO_DATA_UINT32, record.Value12);
        at = qavo::rf::StoreTypedItem(at, QAVO_DATA_UINT32, record.Value16);
        at = qavo::rf::StoreTypedItem(at, QAVO_DATA_UINT32, record.ConnectionStatus);
    }

    response->DataSize = kRfciReplySize;
    if (response->BufferSize < kRfciReplySize)
        return QAVO_E_NEED_LARGER_BUFFER;
    // Checked after the size, so a null Buffer with BufferSize 0 yields QAVO_E_NEED_LARGER_BUFFER
    // and the needed DataSize.
    if (response->Buffer == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    std::memcpy(response->Buffer, reply, kRfciReplySize);
    return QAVO_OK;
}
