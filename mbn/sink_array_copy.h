// The sink's copy of a one-dimensional platform array into a fixed destination.
//
// Bounds first: when either cannot be read the copy stops and returns that failure, and the caller
// ends its callback without status or event. The element count is upper - lower + 1 (0 when not
// positive). Each element read is stored at the next free position, never past the capacity; an
// element that cannot be read is skipped and takes no position. *count receives the element count, not
// the number of elements read; the caller caps it at its capacity. An array whose elements are not of
// the size the copy reads (1 byte, 4 bytes) is refused like unreadable bounds, with DISP_E_BADVARTYPE.
#pragma once

#include "platform/win.h"

// Bytes, traced at level 4: "\t Response = " (when the count is positive), "%02X " per byte read, then
// "\n" and "\t NumElements = %d\n".
HRESULT SinkCopyBytes(SAFEARRAY* array, BYTE* destination, ULONG capacity, ULONG* count);

// Unsigned 32-bit command ids, each traced at level 4 as "\t ulCommandId= %d\n".
HRESULT SinkCopyCommandIds(SAFEARRAY* array, ULONG* destination, ULONG capacity, ULONG* count);
