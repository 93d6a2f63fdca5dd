/*
 * Turns events into queued work: each function captures what a delivery needs, and the queued job
 * builds the COM arguments and hands them to the sinks. The state lock covers just the reading and
 * counting and is released before a sink is called. A notification's session check and default
 * payload are settled at delivery, while radio states and the presented id are fixed at posting.
 */
#include "notifications.h"

#include "data_arrays.h"
#include "delivery.h"
#include "guid_text.h"
#include "objects.h"
#include "platform_state.h"
#include "thermal.h"
#include "violations.h"

namespace mbnsim {

void PostNotification(const ModemPtr& modem, uint32_t eventId,
                      const std::shared_ptr<std::vector<uint8_t>>& payload, const mbnsim_array_shape& shape) {
    Platform& platform = Platform::Get();
    platform.ScheduleEvent(modem, [modem, eventId, payload, shape] {
        Platform& p = Platform::Get();
        std::vector<uint8_t> bytes;
        mbnsim_array_shape chosen = shape;
        {
            std::lock_guard<std::mutex> lock(p.mu);
            // Either session scope lets the notification through. A session closed while the job
            // was queued therefore suppresses it, and it is not counted.
            if (p.choices.notifications_need_session != 0 && !modem->sessionOpen &&
                modem->objectSessions == 0) {
                return;
            }
            // A null pointer asks for the temperature; a pointer to an empty vector is a real,
            // empty payload, which may become a null array below.
            bytes = payload != nullptr ? *payload : TemperaturePayloadLocked(*modem);
            if (bytes.empty() && p.choices.empty_as_null != 0 && chosen.kind == MBNSIM_ARRAY_VECTOR) {
                chosen.kind = MBNSIM_ARRAY_NULL;
            }
            p.CountLocked(modem.get(), &mbnsim_counters::notifications);
        }
        DataArray array(bytes, chosen);
        LentArray lent(array.get(), MBNSIM_SINK_EVENT_NOTIFICATION);
        IMbnDeviceService* service = NewDeviceService(modem);
        DeliverDeviceServices(modem.get(), MBNSIM_SINK_EVENT_NOTIFICATION,
                              [&](IMbnDeviceServicesEvents* sink) {
                                  return sink->OnEventNotification(service, eventId, array.get());
                              });
        if (service != nullptr) {
            service->Release();
        }
    });
}

void PostRadioChange(const ModemPtr& modem) {
    // The object handed over shows the states of this change, however late it is delivered.
    RadioSnapshot snapshot{};
    {
        std::lock_guard<std::mutex> lock(Platform::Get().mu);
        snapshot = SnapshotRadio(*modem);
    }
    Platform::Get().ScheduleEvent(modem, [modem, snapshot] { DeliverRadioChange(modem, snapshot); });
}

void PostInterfaceState(const ModemPtr& modem, MBN_DEVICE_SERVICES_INTERFACE_STATE state) {
    std::wstring id;
    {
        std::lock_guard<std::mutex> lock(Platform::Get().mu);
        id = Platform::Get().PresentedIdLocked(*modem);
    }
    Platform::Get().ScheduleDetached([modem, id, state] {
        // One string serves the whole delivery and is freed after the sinks have returned.
        BSTR text = NewBstr(id);
        DeliverDeviceServices(
            modem.get(), MBNSIM_SINK_INTERFACE_STATE_CHANGE,
            [&](IMbnDeviceServicesEvents* sink) { return sink->OnInterfaceStateChange(text, state); });
        SysFreeString(text);
    });
}

} // namespace mbnsim
