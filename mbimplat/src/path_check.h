// A look at a control device before libmbim opens it. libmbim reads a device for as long as each read
// fills its buffer, inside one dispatch: a device that streams bytes nobody asked for (/dev/zero)
// would hold libmbim's thread for ever, and one that reads as end of file (/dev/null) would wake it
// without end. Neither is an MBIM function, which says nothing until asked.
#pragma once

#include "platform/win.h"

#include <string>

namespace mbimplat {

// S_OK when the path opens and has nothing (or a few stale bytes, which are read away) to say;
// otherwise a failure and, in `why`, one line: the OS's error text, or what the device did.
HRESULT CheckControlDevice(const std::string& path, std::string* why);

} // namespace mbimplat
