// The class objects registered for the two platform managers. They live as long as the process.
#pragma once

#include "platform/win.h"

namespace mbnsim {

IClassFactory* InterfaceManagerFactory();
IClassFactory* DeviceServicesManagerFactory();

} // namespace mbnsim
