// The one header through which module code sees the operating system.
// On Windows it is the SDK itself; elsewhere it is our POSIX stand-in, which keeps the Windows names,
// widths and semantics so the module's sources compile unchanged on both targets.
#pragma once

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#include <objbase.h>
#include <oleauto.h>
#include <ocidl.h>
#else
#include "platform/posix/win_types.h"
#include "platform/posix/win_kernel.h"
#include "platform/posix/win_com.h"
#include "platform/posix/win_oleauto.h"
#endif
