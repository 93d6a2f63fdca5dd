// One-shot timers identified by numeric handles. A timer calls its callback once, on a thread of its
// own, when the time-out of its latest arming expires, then stays idle until armed again. The callback
// runs with no runtime lock held, so it may arm or destroy its own timer (with the non-waiting
// destroy; qavo_ccb_timer_destroy_and_wait from its own callback would wait for itself).
//
// Each timer costs one thread and one event; an idle timer blocks without time-out (no polling).
// Callers keep the handle in a variable and pass the variable's address to every operation.
#pragma once

#include <cstdint>

#include "host/status_codes.h"

typedef uint64_t qavo_ccb_timer_handle;
typedef void (*qavo_ccb_timer_callback)(void* context);

// Creates an idle timer and writes its handle (the first ever is 1). QAVO_E_PARAMETER_IS_NULL for a
// null address or callback; QAVO_E_UNSPECIFIED while manager exit runs, when the thread cannot be
// created or no free handle is found; QAVO_E_API_ERROR when the wake event cannot be created or
// duplicated; QAVO_E_NO_MEMORY when a record cannot be allocated. On failure no timer, thread or
// handle is left, whatever the handle variable holds.
StatusCode qavo_ccb_timer_init(qavo_ccb_timer_handle* handle, qavo_ccb_timer_callback callback,
                               void* context);

// Starts (or restarts) the countdown: the callback runs once, `timeout_ms` after the latest arming;
// an earlier arming still counting down never fires. Armed during its own callback, the countdown
// starts when the callback returns. Time-outs of 2^32 - 1 ms (about 49.7 days) and more never expire.
// QAVO_E_PARAMETER_IS_NULL, QAVO_E_REQUEST_DATA_OUT_OF_BOUNDS for 0, QAVO_E_UNSPECIFIED before the
// first creation, QAVO_E_INVALID_HANDLE for an unknown handle or one whose destruction was requested.
StatusCode qavo_ccb_timer_arm(qavo_ccb_timer_handle* handle, uint64_t timeout_ms);

// Destroys the timer: at once when no callback runs (a callback not yet started never runs), or
// right after the running callback returns. QAVO_E_PARAMETER_IS_NULL, QAVO_E_UNSPECIFIED before the
// first creation, QAVO_E_INVALID_HANDLE for an unknown handle.
StatusCode qavo_ccb_timer_destroy(qavo_ccb_timer_handle* handle);

// As qavo_ccb_timer_destroy, but on QAVO_OK returns only once a running callback has returned, the
// timer is gone and its thread has ended, so the caller may free what the callback uses (or unload
// the module). A timer torn down already (QAVO_E_INVALID_HANDLE) whose thread is still ending is
// waited for as well. Called on the timer's own thread (from its callback) it waits for nothing.
StatusCode qavo_ccb_timer_destroy_and_wait(qavo_ccb_timer_handle* handle);

// Destroys every timer (waiting for running callbacks) and resets the manager. Not from a callback.
void qavo_ccb_timer_manager_exit();
