// The one thread that hands the module's unsolicited events to the host.
//
// Thermal and RF notifications and outside radio changes are raised on platform callback threads,
// the detection poll's event on the detection timer's thread. A host may answer an event with a
// request on the thread that delivered it; done on a platform thread, that request could wait for
// g_WwanDeviceLock while the lock's holder waits for that very callback (a disconnect's Unadvise) or
// for a completion it still has to deliver. So those threads never call the host: each event is
// queued (host/host_event_queue.h) and delivered, in the order raised, by this module-owned thread,
// which holds no module lock and is no platform thread. A host request whose events are queued waits
// (bounded) until they are delivered, so that they reach the host before the request returns
// (host/request_events.h): one thread, one order, for every event.
#pragma once

#include <cstdint>

#include "host/host_event.h"
#include "host/status_codes.h"

// Starts the delivery thread for a new instance (ActionCreate). Throws when no thread can be
// started. Called from inside the host's SendEvent on the delivery thread of an instance the host has
// just destroyed there, that thread goes on delivering for the new instance once the call returns, so
// that the host's SendEvent is still entered by one delivery thread at a time.
void StartHostEventDelivery();

// Stops accepting events, drops the ones still queued (an instance's events never reach the next
// instance's host) and ends the thread once the event being delivered has returned from the host
// (ActionDestroy, after the host's functions were cleared; a failed ActionCreate). From the delivery
// thread itself (a host destroying the action from inside its SendEvent) it cannot wait for itself: the
// thread then ends after that call returns, unless a new instance takes it over.
void StopHostEventDelivery() noexcept;

// Waits until every event queued before the call has been handed to the host and has returned
// (ActionDestroy, while the host's functions are still set: what the module raised before the host let
// it go is not lost), for at most `milliseconds` (the platform's INFINITE: no limit). Events raised
// meanwhile are not waited for. True once they all have returned; false after the limit, or at once on
// the delivery thread itself (a host destroying the action from inside its send function).
bool FlushHostEvents(uint32_t milliseconds) noexcept;

// Queues an event for the delivery thread. QAVO_OK once queued (or kept as the latest of its kind),
// with its sequence number in `sequence` (optional); QAVO_E_IFACE_DISABLED when no instance takes
// events.
StatusCode QueueHostEvent(const HostEvent& event, uint64_t* sequence = nullptr) noexcept;

// Lets the events queued with `holder` go to the host (they wait in their place until then).
void ReleaseHostEvents(const void* holder) noexcept;

// Waits until the event queued under `sequence`, and every one before it, has been handed to the host
// and has returned (or was given up for a later one of its kind, or dropped by a stop), for at most
// `milliseconds` (INFINITE: no limit). True when that happened in time; false after the limit, or at
// once on the delivery thread itself, which cannot wait for itself.
bool AwaitHostEventDelivered(uint64_t sequence, uint32_t milliseconds) noexcept;

// True on the delivery thread (a host calling the module from inside its SendEvent).
bool OnHostEventDeliveryThread() noexcept;

// Events given up because the host did not take them in time, since the module was loaded.
uint64_t HostEventsDropped() noexcept;
