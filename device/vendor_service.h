// The modem's vendor thermal device service: its id, its command ids (also its notification ids), and
// the HRESULT the module gives an id string that does not fit its 64-character buffers.
#pragma once

#include <cstdint>

#include "platform/win.h"

// The only device service the module connects to.
inline constexpr const WCHAR* VendorDeviceServiceId = L"{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}";

// Temperature query, threshold set, and the notification of a crossed threshold.
inline constexpr ULONG ThermalCommandId = 0x2000100;
// ACT frequency info: its notification, and the probe before an "RFCI" request.
inline constexpr ULONG ActFreqInfoCommandId = 0x2000010;

// Every id string (interface, device service) lives in a buffer of this many wide characters,
// terminator included; a longer id is refused.
inline constexpr size_t kIdChars = 64;

// An id of kIdChars characters or more. The host sees this exact code on every target: the SDKs name
// 0x800401F3 CO_E_CLASSSTRING, so the module keeps its own constant rather than the platform's macro.
inline constexpr HRESULT kIdStringTooLong = static_cast<HRESULT>(0x800401F4);

// A command payload larger than the device service's MaxCommandSize: refused, never sent.
inline constexpr HRESULT kCommandTooLarge = static_cast<HRESULT>(0x80070057); // E_INVALIDARG

// Completion waits, in milliseconds.
inline constexpr ULONG kCompletionWaitMs = 5000;
