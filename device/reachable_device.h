// The device object's side of the CurrentDevice guard (device/current_device.h).
//
// Platform callbacks must reach the device for as long as it talks to the platform, and that includes
// its own destruction: closing the command sessions and ending the subscriptions wait for completions.
// So a device is reachable from its creation until its destructor has disconnected it, independent of
// g_WwanDevice (which only tells host threads where the device is). Retiring it then waits for every
// guard still alive, so no callback touches a freed object or a closed event.
#pragma once

class CMbimDeviceInterface;

// The device callbacks reach from now on (CreateInstance).
void MakeDeviceReachable(CMbimDeviceInterface* device);

// No callback reaches `device` any more; returns once the last guard that found it has ended.
// Must not be called from inside a platform callback.
void RetireDevice(CMbimDeviceInterface* device);
