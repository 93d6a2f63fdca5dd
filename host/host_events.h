// Event exchange with the host: registering for an event type, and sending events for the module's
// domain. Every event goes out for the domain identifier 12356 with the context handle that the latest
// get or set had stored when the event was raised.
//
// The send operations run on any thread and never call the host from where they are raised: every
// event goes to the module's delivery thread (host/host_event_delivery.h), which hands them to the host
// one at a time in the order raised. An event a host request raises (on the requesting thread, or the
// report of the request's own radio switch on a platform thread) is noted for that request, which
// waits for it before it returns (host/request_events.h). The send operations answer QAVO_OK once the
// event is queued; the host's status shows in the delivery's "Exit status" line (and the refusal line,
// where the caller gives one). Without an instance that takes events, they answer QAVO_E_IFACE_DISABLED
// with the "Send event pointer not available" line. Nothing is retried: an event that cannot be
// delivered is lost.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/status_codes.h"

class RequestEvents;

// Registers the module for `eventType` through the host's register function. QAVO_E_UNSPECIFIED when
// the host gave none; otherwise the host's status, unchanged.
StatusCode RegisterQavoEvent(uint32_t actionType, uint32_t eventType) noexcept;

// The same with the flag 0.
StatusCode UnregisterQavoEvent(uint32_t actionType, uint32_t eventType) noexcept;

// Sends one event; `eventData` may be null.
StatusCode SendQavoEvent(uint32_t eventType, TypedBuffer* eventData) noexcept;

// SendQavoEvent whose refusal by the host is traced at level 1 with `refusedLine`, wherever the host's
// status becomes known (the event may reach the host only after this has returned).
StatusCode SendQavoEventTracingRefusal(uint32_t eventType, TypedBuffer* eventData,
                                       const wchar_t* refusedLine) noexcept;

// SendQavoEvent for an event raised on behalf of `request` on another thread (a platform thread
// reporting the request's own radio switch); the caller keeps `request` alive for the call.
StatusCode SendQavoEventFor(RequestEvents* request, uint32_t eventType, TypedBuffer* eventData) noexcept;

// SendQavoEvent for callers that have no use for the result; its trace lines end without a line feed.
void RaiseQavoEvent(uint32_t eventType, TypedBuffer* eventData) noexcept;
