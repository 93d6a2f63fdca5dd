// How MBIM outcomes become HRESULTs. One table, so every completion and every refusal says the same.
#pragma once

#include "platform/win.h"

#include <libmbim-glib.h>

#include <cstdint>
#include <string>

namespace mbimplat {

// Calls on objects of a device that is gone, and requests it never answered.
inline constexpr HRESULT kDeviceGone = HRESULT_FROM_WIN32(1168);   // ERROR_NOT_FOUND
inline constexpr HRESULT kNoSession = HRESULT_FROM_WIN32(5023);    // ERROR_INVALID_STATE
inline constexpr HRESULT kTimedOut = HRESULT_FROM_WIN32(1460);     // ERROR_TIMEOUT
inline constexpr HRESULT kMalformedReply = HRESULT_FROM_WIN32(13); // ERROR_INVALID_DATA
inline constexpr HRESULT kBusy = HRESULT_FROM_WIN32(170);          // ERROR_BUSY
inline constexpr HRESULT kRadioOff = HRESULT_FROM_WIN32(21);       // ERROR_NOT_READY
inline constexpr HRESULT kNotSupported = HRESULT_FROM_WIN32(50);   // ERROR_NOT_SUPPORTED
// The function answered FUNCTION_ERROR NotOpened: its MBIM session is gone (a firmware reset).
inline constexpr HRESULT kSessionLost = HRESULT_FROM_WIN32(1236); // ERROR_CONNECTION_ABORTED

// MBIM status of a COMMAND_DONE: success S_OK; busy, radio off, unsupported and bad parameters by
// kind; every other status E_FAIL.
inline HRESULT FromMbimStatus(uint32_t status) {
    switch (status) {
    case 0:
        return S_OK;
    case 1:
        return kBusy;
    case 9:
        return E_NOTIMPL;
    case 20:
        return kRadioOff;
    case 21:
        return E_INVALIDARG;
    default:
        return E_FAIL;
    }
}

// MBIM's own name of a status ("Busy", "NoDeviceSupport"), or its number.
inline std::string MbimStatusName(uint32_t status) {
    const gchar* name = mbim_status_error_get_string(static_cast<MbimStatusError>(status));
    return name != nullptr ? name : "status " + std::to_string(status);
}

// MBIM's own name of a FUNCTION_ERROR ("NotOpened", "LengthMismatch"), or its number.
inline std::string MbimProtocolErrorName(uint32_t error) {
    const gchar* name = mbim_protocol_error_get_string(static_cast<MbimProtocolError>(error));
    return name != nullptr ? name : "error " + std::to_string(error);
}

} // namespace mbimplat
