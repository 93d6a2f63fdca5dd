/*
 * Turns the byte array of a notification into three RF channel records and works out which host
 * events the new records call for. The device keeps two generations of records, current and
 * previous, both under m_RfChannelLock. ParseACTFreqInfo checks and copies the payload, and
 * StoreRfChannelInfo then shifts the generations. NotifyRfChannelChanges only compares them, so it
 * belongs once after each successful parse: a second call with no parse between raises the same
 * events again, and a second parse before it hides the first one's changes.
 */
#include "rf/act_freq_info.h"

#include <cstdint>
#include <cstring>

#include "ccb/lock_hold.h"
#include "device/mbim_device.h"
#include "host/host_events.h"
#include "host/le_bytes.h"
#include "host/trace.h"
#include "mbn/array_range.h"

bool HasByteElements(SAFEARRAY* array) noexcept {
    // A null array reports size 0 and so is refused here as well.
    if (SafeArrayGetElemsize(array) != 1)
        return false;
    // An array made without a recorded type (no FADF_HAVEVARTYPE) still holds one-byte elements:
    // only a type that is known and is not VT_UI1 is refused.
    VARTYPE vartype = VT_EMPTY;
    if (FAILED(SafeArrayGetVartype(array, &vartype)))
        return true;
    return vartype == VT_UI1;
}

// Each failed step yields 0, which ValidateACTFreqInfoLength then refuses as missing data, so
// callers need no error path of their own for unreadable bounds.
LONG ArrayElementCount(SAFEARRAY* array) noexcept {
    ArrayRange range{};
    ArrayRangeStep failed = ArrayRangeStep::None;
    const HRESULT hr = ReadArrayRange(array, &range, &failed);
    if (failed == ArrayRangeStep::Dimensions) {
        TraceMessage(1, L"Act Freq Info array has %d dimensions", SafeArrayGetDim(array));
        return 0;
    }
    if (failed == ArrayRangeStep::LowerBound) {
        TraceMessage(1, L"SafeArrayGetLBound FAILED [%d]", hr);
        return 0;
    }
    if (failed == ArrayRangeStep::UpperBound) {
        TraceMessage(1, L"SafeArrayGetUBound FAILED [%d]", hr);
        return 0;
    }
    // Only the empty array at INT32_MIN spans more than INT32_MAX, and it counts 0.
    return range.count > INT32_MAX ? INT32_MAX : static_cast<LONG>(range.count);
}

HRESULT ValidateACTFreqInfoLength(ULONG length, ULONG capacity) noexcept {
    if (length == 0) {
        TraceMessage(1, L"CACTDeviceServicesEvents::ParseACTFreqInfo:NO data is returned [%d]", 0);
        return E_FAIL;
    }
    if (length > capacity) {
        TraceMessage(1, L"Too much data:notifyReturnBufferValidDataLength [%d]", length);
        return E_FAIL;
    }
    // A record takes (84 - 12) / 3 = 24 bytes, so the minimum of 24 covers the three leading words
    // and the first half of record 0.
    if (length < kActFreqInfoMinimum) {
        TraceMessage(1, L"Too little data:notifyReturnBufferValidDataLength [%d]", length);
        return E_FAIL;
    }
    return S_OK;
}

HRESULT ParseACTFreqInfo(CMbimDeviceInterface* device, SAFEARRAY* p_DeviceServiceData) noexcept {
    ActFreqInfoPayload notifyReturnBuffer;
    // Short payloads rely on this: 36 bytes fill record 0 only, and records 1 and 2 are then
    // stored as zeros.
    std::memset(&notifyReturnBuffer, 0, sizeof notifyReturnBuffer);

    void* data = nullptr;
    // Success locks the array, so every later path must run down to SafeArrayUnaccessData; a lock
    // left behind would make SafeArrayDestroy refuse the array.
    HRESULT status = SafeArrayAccessData(p_DeviceServiceData, &data);
    if (FAILED(status)) {
        TraceMessage(1, L"SafeArrayAccessData FAILED [%d]", status);
        return status;
    }

    if (!HasByteElements(p_DeviceServiceData)) {
        // Not the modem's bytes; wider elements would also make the element count a wrong byte count.
        VARTYPE vartype = VT_EMPTY;
        SafeArrayGetVartype(p_DeviceServiceData, &vartype);
        TraceMessage(1, L"Invalid Act Freq Info element type [%d] size [%d]", vartype,
                     SafeArrayGetElemsize(p_DeviceServiceData));
        status = E_FAIL;
    } else {
        // Read as unsigned, as the checks compare: a negative count is "too much data".
        const ULONG notifyReturnBufferValidDataLength =
            static_cast<ULONG>(ArrayElementCount(p_DeviceServiceData));
        status = ValidateACTFreqInfoLength(notifyReturnBufferValidDataLength, kActFreqInfoCapacity);
        if (FAILED(status)) {
            TraceMessage(1, L"Invalid Act Freq Info Data Length [%d]", status);
        } else {
            // The length check above keeps this copy within the 84-byte buffer.
            std::memcpy(&notifyReturnBuffer, data, notifyReturnBufferValidDataLength);
            // An unexpected count is only traced; all three records are stored regardless.
            if (notifyReturnBuffer.ElementCount != 1)
                TraceMessage(1, L"1 < notifyReturnBuffer.ElementCount [%d]", notifyReturnBuffer.ElementCount);
            for (const RfChannelRecord& record : notifyReturnBuffer.Records) {
                TraceMessage(3, L"  CenterFrequency :  [%d]", static_cast<uint32_t>(record.CenterFrequency));
                TraceMessage(3, L"  FrequencySpread :  [%d]", record.FrequencySpread);
            }
            StoreRfChannelInfo(device, notifyReturnBuffer.Records);
        }
    }

    SafeArrayUnaccessData(p_DeviceServiceData);
    return status;
}

void StoreRfChannelInfo(CMbimDeviceInterface* device,
                        const RfChannelRecord (&records)[kRfChannelCount]) noexcept {
    // Held across the whole loop, so a reader never sees some records shifted and others not.
    const qavo::LockHold hold(&device->m_RfChannelLock);
    for (size_t k = 0; k < kRfChannelCount; ++k) {
        // Must come before the overwrite below, or both generations would hold the new record.
        device->m_PreviousRfChannelInfo[k] = device->m_RfChannelInfo[k];
        device->m_RfChannelInfo[k] = records[k];
    }
}

namespace {

// ConnectionStatus is left out because it is judged separately, so a pure status change does not
// count as a profile change.
bool ProfileDiffers(const RfChannelRecord& a, const RfChannelRecord& b) noexcept {
    return a.CenterFrequency != b.CenterFrequency || a.FrequencySpread != b.FrequencySpread ||
           a.Value12 != b.Value12 || a.Value16 != b.Value16;
}

} // namespace

void NotifyRfChannelChanges(CMbimDeviceInterface* device) noexcept {
    bool statusChanged = false;
    bool profileChanged = false;
    uint32_t newStatus = 0;

    {
        // The block ends the shared hold before any event is raised; a handler leading back to
        // StoreRfChannelInfo would otherwise block on its own thread's lock. The results are
        // copied out for the same reason.
        const qavo::SharedLockHold hold(&device->m_RfChannelLock);
        const RfChannelRecord* current = device->m_RfChannelInfo;
        const RfChannelRecord* previous = device->m_PreviousRfChannelInfo;
        newStatus = current[0].ConnectionStatus;
        // Going from statuses 0, 0, 0 to 2, 2, 2 counts as a change; going to 2, 2, 0 does not, as
        // record 2 disagrees.
        statusChanged = newStatus != previous[0].ConnectionStatus &&
                        current[1].ConnectionStatus == newStatus && current[2].ConnectionStatus == newStatus;
        for (size_t k = 0; k < kRfChannelCount; ++k)
            profileChanged = profileChanged || ProfileDiffers(current[k], previous[k]);
    }

    if (statusChanged) {
        // The host reads the copy only during the call.
        uint8_t value[4];
        // Fixes the byte order the host receives, whatever the order of the machine.
        qavo::StoreLe32(value, newStatus);
        TypedBuffer data{};
        data.Type = QAVO_DATA_UINT32;
        data.Buffer = value;
        data.BufferSize = sizeof value;
        data.DataSize = sizeof value;
        RaiseQavoEvent(QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED, &data);
    }
    // Independent of the status event, so one payload can raise both; a difference in a single
    // record is enough, and no data goes along.
    if (profileChanged)
        RaiseQavoEvent(QAVO_EVENT_RF_PROFILE_CHANGED, nullptr);
}
