// Calls into the sinks of one kind, counting every sink call.
#pragma once

#include "mbn/mbn_api.h"
#include "modem.h"

#include <functional>

namespace mbnsim {

void DeliverRadio(Modem* modem, const std::function<void(IMbnRadioEvents*)>& call);
void DeliverDeviceServices(Modem* modem, const std::function<void(IMbnDeviceServicesEvents*)>& call);

} // namespace mbnsim
