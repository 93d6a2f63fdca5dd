// CMbnSinks::OnEventNotification: the vendor device service's unsolicited notifications. A crossed
// threshold becomes QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED; ACT frequency info is decoded into the
// device's RF channel records and the host is told what changed.
#include <cstdint>
#include <cstring>

#include "ccb/ccb_lock.h"
#include "device/callback_gate.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "device/vendor_service.h"
#include "host/host_events.h"
#include "host/trace.h"
#include "mbn/mbn_sinks.h"
#include "rf/act_freq_info.h"

namespace {

// Notifications may overlap on the platform's threads; this keeps the sink's copy of the latest
// payload whole. Held only for the copy, never while tracing or sending.
qavo_ccb_lock s_NotificationLock = {};

void StoreNotification(CMbnSinks* sink, const BYTE* payload, ULONG length) noexcept {
    qavo_ccb_lock_acquire(&s_NotificationLock);
    if (length > 0)
        std::memcpy(sink->m_NotificationData, payload, length);
    sink->m_NotificationLength = length;
    qavo_ccb_lock_release(&s_NotificationLock);
}

// The parser's status, or `status` unchanged when no device is published (around shutdown).
HRESULT HandleActFreqInfo(SAFEARRAY* deviceServiceData, HRESULT status) noexcept {
    CurrentDevice device;
    if (!device)
        return status;
    status = ParseACTFreqInfo(device.get(), deviceServiceData);
    if (FAILED(status)) {
        TraceMessage(1, L"\tError in parsing ACT Frequency Info. ACT Event not Sent\n");
        return status;
    }
    NotifyRfChannelChanges(device.get());
    return status;
}

// Nobody waits on this event; it is set for symmetry with the other callbacks.
void SignalNotificationEvent() noexcept {
    CurrentDevice device;
    if (device && device->m_EventOnEventNotification.get() != nullptr)
        SetEvent(device->m_EventOnEventNotification.get());
}

} // namespace

HRESULT STDMETHODCALLTYPE CMbnSinks::OnEventNotification(IMbnDeviceService* /*deviceService*/, ULONG eventID,
                                                         SAFEARRAY* deviceServiceData) {
    const qavo::CallbackGate gate;
    HRESULT status = S_OK;
    StoreNotification(this, nullptr, 0);
    TraceMessage(4, L"\t *****Received OnEventNotification Event\n");

    if (deviceServiceData != nullptr) {
        LONG lower = 0;
        LONG upper = 0;
        if (FAILED(SafeArrayGetLBound(deviceServiceData, 1, &lower)) ||
            FAILED(SafeArrayGetUBound(deviceServiceData, 1, &upper)))
            return S_OK;

        const long long span = static_cast<long long>(upper) - lower + 1;
        // A span of 2^32 is an empty array whose lower bound is INT32_MIN (its upper bound wrapped to
        // INT32_MAX), not 4 billion elements to try one by one.
        const LONG count =
            span <= 0 || span > UINT32_MAX ? 0 : (span > INT32_MAX ? INT32_MAX : static_cast<LONG>(span));
        BYTE payload[kNotificationDataSize];
        ULONG stored = 0;
        if (count > 0) {
            if (!HasByteElements(deviceServiceData)) {
                // A wider element would overrun the one-byte read: leave such a payload unread.
                TraceMessage(2, L"\t Notification elements are not bytes: payload not read\n");
            } else {
                TraceMessage(4, L"\t Response = ");
                // In 64 bits: near the top of the index range lower + count does not fit a LONG.
                const long long end = static_cast<long long>(lower) + count;
                for (long long i = lower; i < end; ++i) {
                    LONG index = static_cast<LONG>(i);
                    BYTE value = 0;
                    status = SafeArrayGetElement(deviceServiceData, &index, &value);
                    if (FAILED(status))
                        continue;
                    TraceMessage(4, L"%02X ", value);
                    if (stored < kNotificationDataSize)
                        payload[stored++] = value;
                }
            }
        }
        TraceMessage(4, L"\n");
        TraceMessage(4, L"\t NumElements = %d\n", count);
        // The count, as the platform gave it, capped at the store; skipped elements leave zeros' room.
        const ULONG length = static_cast<ULONG>(count) < kNotificationDataSize ? static_cast<ULONG>(count)
                                                                               : kNotificationDataSize;
        std::memset(payload + stored, 0, kNotificationDataSize - stored);
        StoreNotification(this, payload, length);

        if (eventID == ThermalCommandId) {
            if (SendQavoEvent(QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED, nullptr) != QAVO_OK)
                TraceMessage(1, L"\tError in sending the Thermal Event\n");
        } else if (eventID == ActFreqInfoCommandId) {
            status = HandleActFreqInfo(deviceServiceData, status);
        }
    }

    SignalNotificationEvent();
    return status;
}
