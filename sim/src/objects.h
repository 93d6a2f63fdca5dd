// Factories of the simulator's COM objects. Each returns a new object with one reference that the
// caller owns, or null when out of memory.
#pragma once

#include "modem.h"
#include "mbn/mbn_api.h"

namespace mbnsim {

IMbnInterfaceManager* NewInterfaceManager();
IMbnDeviceServicesManager* NewDeviceServicesManager();
// The radio states a functional object reports (taken under the platform's state lock).
struct RadioSnapshot {
    MBN_RADIO software;
    MBN_RADIO hardware;
};
RadioSnapshot SnapshotRadio(const Modem& modem);

// These take the state lock for their snapshot unless one is given: call them without it.
IMbnInterface* NewInterface(const ModemPtr& modem);
IMbnRadio* NewRadio(const ModemPtr& modem, const RadioSnapshot* snapshot = nullptr);

// Radio deliveries to every radio sink, each with a new radio object.
void DeliverRadioChange(const ModemPtr& modem, const RadioSnapshot& snapshot);
void DeliverRadioSetComplete(const ModemPtr& modem, ULONG request, HRESULT status);
IMbnDeviceServicesContext* NewDeviceServicesContext(const ModemPtr& modem);
IMbnDeviceService* NewDeviceService(const ModemPtr& modem);

} // namespace mbnsim
