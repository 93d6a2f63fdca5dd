#include "module/detection_timer.h"

#include "ccb/lock_hold.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "device/vendor_service.h"
#include "host/host_events.h"
#include "host/opcodes.h"
#include "host/records.h"
#include "host/trace.h"
#include "module/module_startup.h"

qavo_ccb_timer_handle g_DetectionTimer = 0;
std::atomic<uint32_t> g_DetectionTimerStarted{0};

namespace {

// The poll's device request: the same "_TMP" get a host would make. The value read is not used.
// QAVO_E_UNSPECIFIED stands for "no device object", which ends the detection instead of re-arming.
StatusCode PollDevice(bool* deviceMissing) noexcept {
    uint32_t value = 0;
    TypedBuffer reply{};
    reply.Type = QAVO_DATA_UINT32;
    reply.Buffer = reinterpret_cast<uint8_t*>(&value);
    reply.BufferSize = sizeof value;
    reply.DataSize = sizeof value;

    const qavo::LockHold hold(&g_WwanDeviceLock);
    CMbimDeviceInterface* const device = g_WwanDevice;
    *deviceMissing = device == nullptr;
    if (device == nullptr)
        return QAVO_OK;
    try {
        return device->ExecuteMBIMCommands(QAVO_ACTION_GET, QAVO_OPCODE_TMP, ThermalCommandId, nullptr,
                                           &reply);
    } catch (...) {
        return QAVO_E_UNSPECIFIED;
    }
}

} // namespace

StatusCode CreateDetectionTimer() noexcept {
    const qavo::LockHold hold(&g_DetectionTimerLock);
    if (g_DetectionTimerStarted.load() == 1) {
        TraceMessage(4, L"Timer Already Started\n");
        return QAVO_OK;
    }
    // A poll that has just ended its own timer may still be finishing on that timer's thread. Wait for
    // it before the handle is overwritten, so that at most one detection thread exists and
    // StopDetectionTimer, which knows only the latest handle, has every poll to wait for.
    if (g_DetectionTimer != 0)
        qavo_ccb_timer_destroy_and_wait(&g_DetectionTimer);
    StatusCode status = qavo_ccb_timer_init(&g_DetectionTimer, &DeviceDetectionPollingThread, nullptr);
    if (status != QAVO_OK) {
        TraceMessage(1, L"CreateDetectionTimer:  qavo_ccb_timer_init() failed with status : %d.",
                     static_cast<int32_t>(status));
        return status;
    }
    status = qavo_ccb_timer_arm(&g_DetectionTimer, kDetectionIntervalMs);
    if (status != QAVO_OK) {
        qavo_ccb_timer_destroy(&g_DetectionTimer);
        TraceMessage(1, L"Error with setting detection timer: %d\n", static_cast<int32_t>(status));
        return status;
    }
    g_DetectionTimerStarted.store(1);
    return QAVO_OK;
}

void StopDetectionTimer() noexcept {
    const qavo::LockHold hold(&g_DetectionTimerLock);
    // Also when the flag is already 0: a poll that has just ended its own timer may still be running
    // (sending its event); waiting on the handle keeps it from outliving ActionDestroy. A handle whose
    // timer is gone answers at once.
    if (g_DetectionTimerStarted.load() == 1 || g_DetectionTimer != 0)
        qavo_ccb_timer_destroy_and_wait(&g_DetectionTimer);
    g_DetectionTimer = 0;
    g_DetectionTimerStarted.store(0);
}

void EndDetectionTimer() noexcept {
    qavo_ccb_timer_destroy(&g_DetectionTimer);
    g_DetectionTimerStarted.store(0);
}

void DeviceDetectionPollingThread(void* context) noexcept {
    (void)context;
    StatusCode pollStatus = QAVO_OK;
    bool deviceMissing = false;
    const StatusCode deviceStatus = PollDevice(&deviceMissing);

    if (deviceMissing) {
        EndDetectionTimer();
    } else if (deviceStatus != QAVO_OK) {
        TraceMessage(3, L"DeviceDetectionPollingThread:  ConfigureWirelessDevices() failed, starting "
                        L"re-connection process.\n");
        pollStatus = qavo_ccb_timer_arm(&g_DetectionTimer, kDetectionIntervalMs);
        if (pollStatus != QAVO_OK) {
            TraceMessage(1, L"Error setting detection timer: %d\n", static_cast<int32_t>(pollStatus));
            EndDetectionTimer();
        }
    } else {
        pollStatus = deviceStatus;
        EndDetectionTimer();
        SendQavoEvent(QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED, nullptr);
    }
    TraceMessage(3, L"DeviceDetectionPollingThread exit status: %d.\n", static_cast<int32_t>(pollStatus));
}
