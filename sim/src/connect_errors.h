// The connection-point HRESULTs. Windows declares them apart from the headers platform/win.h pulls in.
#pragma once

#include "platform/win.h"

#ifdef _WIN32
#include <olectl.h>
#endif
