// One host event as the module raised it, and the one place where the host's SendEvent is called.
//
// An event is often handed to the host later than it is raised (after the raising request has let go
// of the module's locks, or by the delivery thread), so it is captured when raised: its type, the
// context handle current at that moment, and a copy of its data, which the raiser may free as soon as
// it returns.
#pragma once

#include <cstdint>

#include "host/records.h"
#include "host/status_codes.h"

// Data bytes an event can carry; the module's only event with data carries 4.
inline constexpr uint32_t kHostEventDataMax = 16;

struct HostEvent {
    uint64_t sequence; // its place among the events queued for delivery, from 1; 0 until queued
    uint32_t eventType;
    bool raiseForm;             // traced as RaiseQavoEvent traces (no line feeds), else as SendQavoEvent
    void* context;              // g_HostContext when the event was raised
    const wchar_t* refusedLine; // traced at level 1 when the host answers anything but QAVO_OK; or null
    // The host request that raised it while holding the module's locks: not delivered until that
    // request lets it go (host/request_events.h). Null: deliverable at once.
    const void* holder;
    bool hasData;
    TypedBuffer header; // as raised; its Buffer is pointed at `bytes` when the host is called
    uint8_t bytes[kHostEventDataMax];
};

// Fills `event` from what the raiser passed, with the current context handle. False when the data
// does not fit the copy (nothing the module raises).
bool CaptureHostEvent(HostEvent* event, bool raiseForm, uint32_t eventType, const TypedBuffer* eventData,
                      const wchar_t* refusedLine) noexcept;

// Hands the event to the host now, on the calling thread, with the send form's trace lines ("Sending
// ... event to QAVO", "Exit status = ...") and the refusal line. Returns the host's status, or
// QAVO_E_IFACE_DISABLED without a send function.
StatusCode DeliverHostEvent(const HostEvent& event) noexcept;

// Traces, for an event that reaches no host (no instance takes events), what the send would have:
// "Send event pointer not available", the exit status and the refusal line. QAVO_E_IFACE_DISABLED.
StatusCode DropHostEvent(const HostEvent& event) noexcept;
