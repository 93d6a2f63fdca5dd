// The module's global set-up and tear-down, run by ActionCreate and ActionDestroy: the COM
// multithreaded apartment kept alive for the module's lifetime, the two global locks, and the one
// device object (published as g_WwanDevice, device/current_device.h).
//
// Both run on the host thread of ActionCreate / ActionDestroy and take no lock: the host makes no
// other call meanwhile, and ActionDestroy stops the detection timer before shutting down.
#pragma once

#include <cstdint>

#include "ccb/ccb_lock.h"
#include "host/status_codes.h"
#include "platform/win.h"

// Serialises every call into g_WwanDevice, for the whole request including its waits.
extern qavo_ccb_lock g_WwanDeviceLock;
// Guards creating, arming and stopping the detection timer. Never taken while g_WwanDeviceLock is held.
extern qavo_ccb_lock g_DetectionTimerLock;
// 1 while the module holds g_MtaUsageCookie.
extern uint8_t g_MtaUsageAcquired;
extern CO_MTA_USAGE_COOKIE g_MtaUsageCookie;

// Keeps the MTA alive for the module's threads and the platform's callbacks, and leaves the calling
// thread's COM state as it found it. QAVO_E_API_ERROR when the thread is in a single-threaded
// apartment or the usage cannot be taken.
StatusCode AcquireComMta() noexcept;
// Gives the usage back, once; nothing when none is held.
void ReleaseComMta() noexcept;

// True from a start-up that took the apartment until ModuleShutdown: an instance exists.
bool ModuleIsStarted() noexcept;

// Apartment, locks, device object. False when the apartment cannot be had, when the device object
// cannot be created (the apartment and the locks then stay until ModuleShutdown), or when the module
// is already started (a second ActionCreate without ActionDestroy changes nothing).
bool ModuleStartup();
// Releases the device object (its destruction disconnects it from the platform, so it runs while the
// apartment is still held), then the apartment, then ends the locks. Any number of times.
bool ModuleShutdown();
