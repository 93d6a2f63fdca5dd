// Threads of the runtime: the one place that starts an operating-system thread.
#pragma once

#include "host/status_codes.h"
#include "platform/win.h"

typedef void (*qavo_ccb_thread_fn)(void* argument);

// Starts a thread that runs `function(argument)` (nothing, when `function` is null) and ends.
// The thread's handle goes to `*thread`; the caller owns it. QAVO_E_NO_MEMORY when the start record
// cannot be allocated, QAVO_E_UNSPECIFIED when the thread cannot be created, QAVO_E_PARAMETER_IS_NULL
// for a null `thread`.
StatusCode qavo_ccb_thread_create(HANDLE* thread, qavo_ccb_thread_fn function, void* argument);
