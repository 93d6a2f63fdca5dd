#include "device/current_device.h"

#include <condition_variable>
#include <mutex>

#include "device/reachable_device.h"

CMbimDeviceInterface* g_WwanDevice = nullptr;

namespace {

// The device platform callbacks may reach, and the guards alive that reached it. Held only for a few
// instructions, never across a callback's work.
std::mutex s_GuardLock;
std::condition_variable s_GuardsGone;
CMbimDeviceInterface* s_Reachable = nullptr;
unsigned s_GuardCount = 0;

} // namespace

void PublishWwanDevice(CMbimDeviceInterface* device) {
    std::lock_guard<std::mutex> hold(s_GuardLock);
    g_WwanDevice = device;
}

CMbimDeviceInterface* WithdrawWwanDevice() {
    std::lock_guard<std::mutex> hold(s_GuardLock);
    CMbimDeviceInterface* device = g_WwanDevice;
    g_WwanDevice = nullptr;
    return device;
}

void MakeDeviceReachable(CMbimDeviceInterface* device) {
    std::lock_guard<std::mutex> hold(s_GuardLock);
    s_Reachable = device;
}

void RetireDevice(CMbimDeviceInterface* device) {
    std::unique_lock<std::mutex> hold(s_GuardLock);
    if (s_Reachable == device) {
        s_Reachable = nullptr;
    }
    // From here on a new guard finds no device; the ones alive finish with the device they found.
    s_GuardsGone.wait(hold, [] { return s_GuardCount == 0; });
}

CurrentDevice::CurrentDevice() {
    std::lock_guard<std::mutex> hold(s_GuardLock);
    m_Device = s_Reachable;
    if (m_Device != nullptr) {
        ++s_GuardCount;
    }
}

CurrentDevice::~CurrentDevice() {
    if (m_Device == nullptr) {
        return;
    }
    std::lock_guard<std::mutex> hold(s_GuardLock);
    if (--s_GuardCount == 0) {
        s_GuardsGone.notify_all();
    }
}
