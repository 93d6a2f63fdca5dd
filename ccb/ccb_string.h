// Bounded string copies: the destination is always terminated and never overrun.
#pragma once

#include <cstddef>

#include "host/status_codes.h"
#include "platform/win.h"

// Copies `src` into `dst` of `dst_size` bytes, cut to `dst_size` - 1 characters when longer, always
// terminated. With `dst_size` 0 nothing is written; a null `src` gives an empty string. Returns `dst`.
char* qavo_ccb_strcpy(char* dst, const char* src, size_t dst_size);

// Wide characters of an identifier buffer (interface and device-service ids), terminator included.
inline constexpr size_t QAVO_CCB_WIDE_ID_CHARS = 64;

// Copies `src` into a 64-character buffer. A source of 64 characters or more does not fit: `dst` is
// left empty and QAVO_E_NEED_LARGER_BUFFER returned; a null `src` also empties it
// (QAVO_E_PARAMETER_IS_NULL). QAVO_OK otherwise.
StatusCode qavo_ccb_wcscpy64(WCHAR (&dst)[QAVO_CCB_WIDE_ID_CHARS], const WCHAR* src);
