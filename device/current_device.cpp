#include "device/current_device.h"

#include <condition_variable>
#include <mutex>

CMbimDeviceInterface* g_WwanDevice = nullptr;

namespace {

// Guards g_WwanDevice against the platform threads and counts the guards alive, so that withdrawing
// can wait for the last one. Held only for a few instructions, never across a callback's work.
std::mutex s_GuardLock;
std::condition_variable s_GuardsGone;
unsigned s_GuardCount = 0;

} // namespace

void PublishWwanDevice(CMbimDeviceInterface* device) {
    std::lock_guard<std::mutex> hold(s_GuardLock);
    g_WwanDevice = device;
}

CMbimDeviceInterface* WithdrawWwanDevice() {
    std::unique_lock<std::mutex> hold(s_GuardLock);
    CMbimDeviceInterface* device = g_WwanDevice;
    // From here on a new guard finds no device; the ones alive finish with the device they found.
    g_WwanDevice = nullptr;
    s_GuardsGone.wait(hold, [] { return s_GuardCount == 0; });
    return device;
}

CurrentDevice::CurrentDevice() {
    std::lock_guard<std::mutex> hold(s_GuardLock);
    m_Device = g_WwanDevice;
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
