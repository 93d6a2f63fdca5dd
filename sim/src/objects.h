// Factories of the simulator's COM objects. Each returns a new object with one reference that the
// caller owns, or null when out of memory.
#pragma once

#include "modem.h"
#include "mbn/mbn_api.h"

namespace mbnsim {

IMbnInterfaceManager* NewInterfaceManager();
IMbnDeviceServicesManager* NewDeviceServicesManager();
IMbnInterface* NewInterface(const ModemPtr& modem);
IMbnRadio* NewRadio(const ModemPtr& modem);
IMbnDeviceServicesContext* NewDeviceServicesContext(const ModemPtr& modem);
IMbnDeviceService* NewDeviceService(const ModemPtr& modem);

} // namespace mbnsim
