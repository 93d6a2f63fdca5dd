// The one thread that hands the module's events to the host.
//
// Events are raised on platform callback threads, on the detection timer's thread and on host threads
// that hold g_WwanDeviceLock. A host may answer an event with a request on the thread that delivered
// it; done from any of those threads, that request waits for g_WwanDeviceLock while the lock's holder
// waits for the callback (a disconnect's Unadvise) or for the completion that callback still has to
// signal. So, while an instance runs, no raising thread calls the host: each event is queued with a
// copy of its data and delivered, in the order raised, by this module-owned thread, which holds no
// module lock and is no platform thread.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/status_codes.h"

// Starts the delivery thread (ActionCreate). Throws when no thread can be started.
void StartHostEventDelivery();

// Stops accepting events, waits until the event being delivered has returned from the host, drops the
// ones still queued (the host's functions are cleared by then: each is traced as undeliverable) and
// ends the thread (ActionDestroy). From the delivery thread itself (a host destroying the action from
// inside its send function) it cannot wait for itself: the thread then ends after that call returns.
void StopHostEventDelivery() noexcept;

// Waits until every event queued before the call has been handed to the host and has returned
// (ActionDestroy, while the host's functions are still set: what the module raised before the host let
// it go is not lost), for at most `milliseconds` (the platform's INFINITE: no limit). Events raised meanwhile
// are not waited for. True once they all have returned; false after the limit, or at once on the delivery
// thread itself (a host destroying the action from inside its send function).
bool FlushHostEvents(uint32_t milliseconds) noexcept;

// Queues an event for the delivery thread. QAVO_OK once queued; QAVO_E_IFACE_DISABLED when no delivery
// thread runs (the caller then sends it itself); QAVO_E_NO_MEMORY when the copy cannot be made.
StatusCode QueueHostEvent(bool raiseForm, uint32_t eventType, const TypedBuffer* eventData) noexcept;

// Sends one event to the host now, on the calling thread, with the trace lines of SendQavoEvent
// (raiseForm false) or RaiseQavoEvent. Host events (host/host_events.cpp) provides it.
StatusCode DeliverHostEvent(bool raiseForm, uint32_t eventType, TypedBuffer* eventData) noexcept;
