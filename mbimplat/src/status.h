// How MBIM outcomes become HRESULTs. One table, so every completion and every refusal says the same.
#pragma once

#include "platform/win.h"

#include <cstdint>

namespace mbimplat {

// Calls on objects of a device that is gone, and requests it never answered.
inline constexpr HRESULT kDeviceGone = HRESULT_FROM_WIN32(1168);   // ERROR_NOT_FOUND
inline constexpr HRESULT kNoSession = HRESULT_FROM_WIN32(5023);    // ERROR_INVALID_STATE
inline constexpr HRESULT kTimedOut = HRESULT_FROM_WIN32(1460);     // ERROR_TIMEOUT
inline constexpr HRESULT kMalformedReply = HRESULT_FROM_WIN32(13); // ERROR_INVALID_DATA
inline constexpr HRESULT kBusy = HRESULT_FROM_WIN32(170);          // ERROR_BUSY
inline constexpr HRESULT kRadioOff = HRESULT_FROM_WIN32(21);       // ERROR_NOT_READY
inline constexpr HRESULT kNotSupported = HRESULT_FROM_WIN32(50);   // ERROR_NOT_SUPPORTED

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

} // namespace mbimplat
