// How code outside the device object reaches the one device instance.
//
// Module start-up publishes the instance and shutdown withdraws it. Host requests reach it under
// g_WwanDeviceLock, which start-up and shutdown never race with. Platform callbacks, however, arrive
// on platform threads at any time, also while shutdown destroys the device: they must enter through
// CurrentDevice, which either finds no device or keeps the device alive until the guard ends. They
// never read g_WwanDevice.
#pragma once

class CMbimDeviceInterface;

// The published instance, or null. Written only by PublishWwanDevice and WithdrawWwanDevice.
// Host-thread code holding g_WwanDeviceLock may read it directly; platform callbacks must not.
extern CMbimDeviceInterface* g_WwanDevice;

// Makes `device` the current instance (module start-up). The caller's reference is handed over.
void PublishWwanDevice(CMbimDeviceInterface* device);

// Unpublishes the current instance and returns the reference that PublishWwanDevice took over (null
// when none was published). Module shutdown then releases it. Platform callbacks still reach the
// device while its destruction disconnects it from the platform; the destructor then waits until no
// CurrentDevice guard uses it any more (device/reachable_device.h). Must not be called from inside a
// platform callback.
CMbimDeviceInterface* WithdrawWwanDevice();

// Scoped access for platform callbacks: finds the device that talks to the platform (from its creation
// until its destructor has disconnected it), or none; while the guard lives, that device stays valid.
class CurrentDevice {
  public:
    CurrentDevice();
    ~CurrentDevice();
    CurrentDevice(const CurrentDevice&) = delete;
    CurrentDevice& operator=(const CurrentDevice&) = delete;

    CMbimDeviceInterface* get() const { return m_Device; }
    CMbimDeviceInterface* operator->() const { return m_Device; }
    explicit operator bool() const { return m_Device != nullptr; }

  private:
    CMbimDeviceInterface* m_Device;
};
