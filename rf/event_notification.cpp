// CMbnSinks::OnEventNotification: the vendor device service's unsolicited notifications. A crossed
// threshold becomes QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED; ACT frequency info is decoded into the
// device's RF channel records and the host is told what changed.
#include <cstdint>
#include <cstring>

#include "ccb/lock_hold.h"
#include "mbn/callback_gate.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "device/vendor_service.h"
#include "host/host_events.h"
#include "host/trace.h"
#include "mbn/array_range.h"
#include "mbn/mbn_sinks.h"
#include "rf/act_freq_info.h"

namespace {

void StoreNotification(CMbnSinks* sink, const BYTE* payload, ULONG length) noexcept {
    const qavo::LockHold hold(&sink->m_NotificationLock);
    if (length > 0)
        std::memcpy(sink->m_NotificationData, payload, length);
    sink->m_NotificationLength = length;
}

// Decodes and stores the payload while a device is published (not around shutdown).
void HandleActFreqInfo(SAFEARRAY* deviceServiceData) noexcept {
    CurrentDevice device;
    if (!device)
        return;
    if (FAILED(ParseACTFreqInfo(device.get(), deviceServiceData))) {
        TraceMessage(1, L"\tError in parsing ACT Frequency Info. ACT Event not Sent\n");
        return;
    }
    NotifyRfChannelChanges(device.get());
}

// The payload bytes into `payload`, each traced; an element that cannot be read is skipped. Returns
// how many were stored.
ULONG ReadPayloadBytes(SAFEARRAY* deviceServiceData, const ArrayRange& range, BYTE* payload) noexcept {
    if (!HasByteElements(deviceServiceData)) {
        // A wider element would overrun the one-byte read: leave such a payload unread.
        TraceMessage(2, L"\t Notification elements are not bytes: payload not read\n");
        return 0;
    }
    TraceMessage(4, L"\t Response = ");
    ULONG stored = 0;
    for (ULONG offset = 0; offset < range.count; ++offset) {
        LONG index = ArrayIndex(range, offset);
        BYTE value = 0;
        if (FAILED(SafeArrayGetElement(deviceServiceData, &index, &value)))
            continue;
        TraceMessage(4, L"%02X ", value);
        if (stored < kNotificationDataSize)
            payload[stored++] = value;
    }
    return stored;
}

// What the event id asks for once the payload is stored.
void DispatchNotification(ULONG eventID, SAFEARRAY* deviceServiceData) noexcept {
    if (eventID == ThermalCommandId) {
        // The host's answer may come after this callback has returned: the line goes with the event.
        SendQavoEventTracingRefusal(QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED, nullptr,
                                    L"\tError in sending the Thermal Event\n");
    } else if (eventID == ActFreqInfoCommandId) {
        HandleActFreqInfo(deviceServiceData);
    }
}

// Stores the payload and acts on the event; false when the array's shape cannot be read at all (the
// notification is then dropped).
bool HandlePayload(CMbnSinks* sink, ULONG eventID, SAFEARRAY* deviceServiceData) noexcept {
    ArrayRange range{};
    ArrayRangeStep refused = ArrayRangeStep::None;
    const HRESULT shape = ReadArrayRange(deviceServiceData, &range, &refused);
    // Told apart by the step, not the code: a bound read may fail with the very code that stands for
    // "not one-dimensional".
    const bool notOneDimensional = refused == ArrayRangeStep::Dimensions && shape == kArrayNotOneDimensional;
    if (FAILED(shape) && !notOneDimensional)
        return false;

    BYTE payload[kNotificationDataSize];
    ULONG stored = 0;
    if (notOneDimensional) {
        // One index would not name an element of it: the payload stays unread, the event id counts.
        TraceMessage(2, L"\t Notification payload is not one-dimensional: payload not read\n");
    } else if (range.count > 0) {
        stored = ReadPayloadBytes(deviceServiceData, range, payload);
    }
    TraceMessage(4, L"\n");
    TraceMessage(4, L"\t NumElements = %d\n", range.count);
    // The count, as the platform gave it, capped at the store; skipped elements leave zeros' room.
    const ULONG length = range.count < kNotificationDataSize ? range.count : kNotificationDataSize;
    std::memset(payload + stored, 0, kNotificationDataSize - stored);
    StoreNotification(sink, payload, length);
    DispatchNotification(eventID, deviceServiceData);
    return true;
}

// Nobody waits on this event; it is set for symmetry with the other callbacks.
void SignalNotificationEvent() noexcept {
    CurrentDevice device;
    if (device && device->m_EventOnEventNotification.get() != nullptr)
        SetEvent(device->m_EventOnEventNotification.get());
}

} // namespace

HRESULT STDMETHODCALLTYPE CMbnSinks::OnEventNotification(IMbnDeviceService* deviceService, ULONG eventID,
                                                         SAFEARRAY* deviceServiceData) {
    const qavo::CallbackGate gate;
    (void)deviceService;
    StoreNotification(this, nullptr, 0);
    TraceMessage(4, L"\t *****Received OnEventNotification Event\n");

    if (deviceServiceData != nullptr && !HandlePayload(this, eventID, deviceServiceData))
        return S_OK;

    SignalNotificationEvent();
    // The platform requires S_OK whatever became of the payload; failures are in the trace.
    return S_OK;
}
