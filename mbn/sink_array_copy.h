// The sink's copy of a one-dimensional platform array into a fixed destination.
//
// The array stays the platform's: it is only read, never destroyed. Its range comes from
// ReadArrayRange (mbn/array_range.h): when a bound cannot be read, or the array is not
// one-dimensional, the copy stops and returns that failure, and the caller ends its callback without
// status or event. Each element that is read is stored at the next free position, never past the
// capacity; an element that cannot be read is skipped and takes no position. *stored receives the
// number of elements stored: what was not read is not part of the answer, so a waiting command never
// takes the zero fill for data. An array whose elements are not of the size the copy reads (1 byte,
// 4 bytes) is refused like unreadable bounds, with DISP_E_BADVARTYPE.
#pragma once

#include "platform/win.h"

// Bytes, traced at level 4: "\t Response = " (when the array holds elements), "%02X " per byte read,
// then "\n" and "\t NumElements = %d\n" with the array's element count.
HRESULT SinkCopyBytes(SAFEARRAY* array, BYTE* destination, ULONG capacity, ULONG* stored);

// Unsigned 32-bit command ids, each traced at level 4 as "\t ulCommandId= %d\n".
HRESULT SinkCopyCommandIds(SAFEARRAY* array, ULONG* destination, ULONG capacity, ULONG* stored);
