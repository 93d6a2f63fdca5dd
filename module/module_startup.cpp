#include "module/module_startup.h"

#include "ccb/lock_hold.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "host/trace.h"

qavo_ccb_lock g_WwanDeviceLock = {};
qavo_ccb_lock g_DetectionTimerLock = {};
uint8_t g_MtaUsageAcquired = 0;
CO_MTA_USAGE_COOKIE g_MtaUsageCookie = nullptr;

StatusCode AcquireComMta() noexcept {
    // S_FALSE (already in the MTA) is a success and is balanced by the CoUninitialize below as well.
    if (FAILED(CoInitializeEx(nullptr, COINIT_MULTITHREADED)))
        return QAVO_E_API_ERROR;
    if (FAILED(CoIncrementMTAUsage(&g_MtaUsageCookie))) {
        g_MtaUsageCookie = nullptr;
        CoUninitialize();
        return QAVO_E_API_ERROR;
    }
    g_MtaUsageAcquired = 1;
    CoUninitialize();
    return QAVO_OK;
}

void ReleaseComMta() noexcept {
    if (g_MtaUsageAcquired != 1)
        return;
    CoDecrementMTAUsage(g_MtaUsageCookie);
    g_MtaUsageCookie = nullptr;
    g_MtaUsageAcquired = 0;
}

bool ModuleIsStarted() noexcept {
    return g_MtaUsageAcquired == 1;
}

bool ModuleStartup() {
    // Holding the apartment means a start-up has not been shut down yet: re-initialising the locks or
    // taking a second usage would corrupt the running instance.
    if (ModuleIsStarted())
        return false;
    if (AcquireComMta() != QAVO_OK)
        return false;

    qavo_ccb_lock_init(&g_DetectionTimerLock);
    qavo_ccb_lock_init(&g_WwanDeviceLock);

    CMbimDeviceInterface* device = nullptr;
    const HRESULT hr = CMbimDeviceInterface::CreateInstance(&device);
    if (FAILED(hr)) {
        TraceMessage(1, L"\n CreateInstance failed 0x%x.\n", static_cast<uint32_t>(hr));
        return false;
    }
    qavo_ccb_lock_init(&device->m_RfChannelLock);
    PublishWwanDevice(device);
    return true;
}

bool ModuleShutdown() {
    // Disconnect while the device is still published: closing its command sessions waits for
    // completions that the platform delivers through the published device. Once withdrawn, those
    // would find no device, and every close would wait out its full time-out.
    if (g_WwanDevice != nullptr) {
        const qavo::LockHold hold(&g_WwanDeviceLock);
        g_WwanDevice->DisconnectInterface();
    }
    // Withdrawing waits until no platform callback still uses the device; only then is it released,
    // and its destruction finds nothing left to disconnect.
    CMbimDeviceInterface* const device = WithdrawWwanDevice();
    if (device != nullptr) {
        qavo_ccb_lock_uninit(&device->m_RfChannelLock);
        device->Release();
    }
    ReleaseComMta();
    qavo_ccb_lock_uninit(&g_DetectionTimerLock);
    qavo_ccb_lock_uninit(&g_WwanDeviceLock);
    return true;
}
