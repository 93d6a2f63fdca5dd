// Unsolicited deliveries: device-service notifications, radio state changes, interface arrival and
// removal.
#pragma once

#include "mbnsim/mbnsim.h"
#include "modem.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace mbnsim {

// payload null: the thermal notification's payload (the temperature at delivery time).
void PostNotification(const ModemPtr& modem, uint32_t eventId,
                      const std::shared_ptr<std::vector<uint8_t>>& payload, const mbnsim_array_shape& shape);
void PostRadioChange(const ModemPtr& modem);
void PostInterfaceState(const ModemPtr& modem, MBN_DEVICE_SERVICES_INTERFACE_STATE state);

} // namespace mbnsim
