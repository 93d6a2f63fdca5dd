#include "device/current_device.h"

#include "ccb/ccb_lock.h"
#include "ccb/ccb_waiter.h"
#include "ccb/lock_hold.h"
#include "device/reachable_device.h"

CMbimDeviceInterface* g_WwanDevice = nullptr;

namespace {

// The device platform callbacks may reach, and the guards alive that reached it. The lock is held only
// for a few instructions, never across a callback's work; static storage makes it a valid lock from
// the start, and it needs no destruction at exit, when a platform thread may still pass a guard.
qavo_ccb_lock s_GuardLock = {};
CMbimDeviceInterface* s_Reachable = nullptr;
unsigned s_GuardCount = 0;
// While a device retires with guards alive: its waiter, which the last of those guards opens. One
// device retires at a time (there is one instance).
qavo_ccb_waiter* s_GuardsGone = nullptr;

} // namespace

void PublishWwanDevice(CMbimDeviceInterface* device) {
    const qavo::LockHold hold(&s_GuardLock);
    g_WwanDevice = device;
}

CMbimDeviceInterface* WithdrawWwanDevice() {
    const qavo::LockHold hold(&s_GuardLock);
    CMbimDeviceInterface* device = g_WwanDevice;
    g_WwanDevice = nullptr;
    return device;
}

void MakeDeviceReachable(CMbimDeviceInterface* device) {
    const qavo::LockHold hold(&s_GuardLock);
    s_Reachable = device;
}

void RetireDevice(CMbimDeviceInterface* device) {
    qavo_ccb_waiter guardsGone{};
    {
        const qavo::LockHold hold(&s_GuardLock);
        if (s_Reachable == device) {
            s_Reachable = nullptr;
        }
        // From here on a new guard finds no device; the ones alive finish with the device they found.
        if (s_GuardCount == 0) {
            return;
        }
        qavo_ccb_waiter_init(&guardsGone);
        s_GuardsGone = &guardsGone;
    }
    qavo_ccb_waiter_wait(&guardsGone);
    {
        // The last guard opened the waiter under the lock: once the lock is ours, it is done with it.
        const qavo::LockHold hold(&s_GuardLock);
        s_GuardsGone = nullptr;
    }
    qavo_ccb_waiter_uninit(&guardsGone);
}

CurrentDevice::CurrentDevice() {
    const qavo::LockHold hold(&s_GuardLock);
    m_Device = s_Reachable;
    if (m_Device != nullptr) {
        ++s_GuardCount;
    }
}

CurrentDevice::~CurrentDevice() {
    if (m_Device == nullptr) {
        return;
    }
    const qavo::LockHold hold(&s_GuardLock);
    if (--s_GuardCount == 0 && s_GuardsGone != nullptr) {
        qavo_ccb_waiter_signal(s_GuardsGone);
    }
}
