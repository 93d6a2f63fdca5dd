#include "notifications.h"

#include "data_arrays.h"
#include "delivery.h"
#include "guid_text.h"
#include "objects.h"
#include "platform_state.h"
#include "thermal.h"

namespace mbnsim {

void PostNotification(const ModemPtr& modem, uint32_t eventId,
                      const std::shared_ptr<std::vector<uint8_t>>& payload, const mbnsim_array_shape& shape) {
    Platform& platform = Platform::Get();
    platform.ScheduleEvent(modem, [modem, eventId, payload, shape] {
        std::vector<uint8_t> bytes;
        {
            std::lock_guard<std::mutex> lock(Platform::Get().mu);
            bytes = payload != nullptr ? *payload : TemperaturePayloadLocked(*modem);
            Platform::Get().CountLocked(modem.get(), &mbnsim_counters::notifications);
        }
        DataArray array(bytes, shape);
        IMbnDeviceService* service = NewDeviceService(modem);
        DeliverDeviceServices(modem.get(), [&](IMbnDeviceServicesEvents* sink) {
            sink->OnEventNotification(service, eventId, array.get());
        });
        if (service != nullptr) {
            service->Release();
        }
    });
}

void PostRadioChange(const ModemPtr& modem) {
    Platform::Get().ScheduleEvent(modem, [modem] {
        {
            std::lock_guard<std::mutex> lock(Platform::Get().mu);
            Platform::Get().CountLocked(modem.get(), &mbnsim_counters::radio_changes);
        }
        IMbnRadio* radio = NewRadio(modem);
        DeliverRadio(modem.get(), [&](IMbnRadioEvents* sink) { sink->OnRadioStateChange(radio); });
        if (radio != nullptr) {
            radio->Release();
        }
    });
}

void PostInterfaceState(const ModemPtr& modem, MBN_DEVICE_SERVICES_INTERFACE_STATE state) {
    const std::wstring id = modem->id; // fixed at creation: no lock needed
    Platform::Get().ScheduleDetached([modem, id, state] {
        BSTR text = NewBstr(id);
        DeliverDeviceServices(
            modem.get(), [&](IMbnDeviceServicesEvents* sink) { sink->OnInterfaceStateChange(text, state); });
        SysFreeString(text);
    });
}

} // namespace mbnsim
