// Event exchange with the host: registering for an event type, and sending events for the module's
// domain. Every event goes out for the domain identifier 12356 with the host's latest context handle.
//
// The send operations run on any thread (platform notification threads, the detection timer, host
// threads inside a request). While an instance runs they queue the event with a copy of its data for
// the module's delivery thread (host/host_event_delivery.h), so that no such thread calls into the
// host, and answer QAVO_OK once it is queued; the host's status then appears only in the delivery's
// "Exit status" line. Without a running instance they call the host at once. Nothing is retried: an
// event that cannot be delivered is lost.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/status_codes.h"

// Registers the module for `eventType` through the host's register function. QAVO_E_UNSPECIFIED when
// the host gave none; otherwise the host's status, unchanged.
StatusCode RegisterQavoEvent(uint32_t actionType, uint32_t eventType) noexcept;

// The same with the flag 0.
StatusCode UnregisterQavoEvent(uint32_t actionType, uint32_t eventType) noexcept;

// Sends one event; `eventData` may be null. QAVO_E_IFACE_DISABLED when the host gave no send function;
// QAVO_OK once queued; sent at once (no instance running), the host's status.
StatusCode SendQavoEvent(uint32_t eventType, TypedBuffer* eventData) noexcept;

// SendQavoEvent for callers that have no use for the result; its trace lines end without a line feed.
void RaiseQavoEvent(uint32_t eventType, TypedBuffer* eventData) noexcept;
