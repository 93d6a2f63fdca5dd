// The detection timer: while no modem answers, a failed host request starts it, and every 10000 ms
// its callback tries to read the modem's temperature. When that succeeds the timer ends and the host
// is told (QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED) so that it reads the values again. At most one
// detection timer exists at a time.
//
// Locks: CreateDetectionTimer and StopDetectionTimer hold g_DetectionTimerLock; the callback takes
// g_WwanDeviceLock around its device call only and never g_DetectionTimerLock, because
// StopDetectionTimer holds that lock while it waits for a running callback.
#pragma once

#include <atomic>
#include <cstdint>

#include "ccb/ccb_timer.h"
#include "host/status_codes.h"

// The product's detection interval, for the first expiry and every re-arming.
inline constexpr uint64_t kDetectionIntervalMs = 10000;

// The current detection timer; valid while g_DetectionTimerStarted is 1.
extern qavo_ccb_timer_handle g_DetectionTimer;
// 1 from a successful first arming until the timer is ended. Written under g_DetectionTimerLock by
// the host side and without it by the callback's EndDetectionTimer, hence atomic.
extern std::atomic<uint32_t> g_DetectionTimerStarted;

// Starts the timer unless it runs already ("Timer Already Started\n", QAVO_OK). Otherwise the status of
// creating or arming it; a timer that cannot be armed is destroyed again.
StatusCode CreateDetectionTimer() noexcept;

// Stops the timer and waits until a poll that is running has finished. From ActionDestroy, after the
// host's functions have been cleared.
void StopDetectionTimer() noexcept;

// Ends the timer from inside its own callback (no wait, no lock).
void EndDetectionTimer() noexcept;

// The timer's callback; the context is always null.
void DeviceDetectionPollingThread(void* context) noexcept;
