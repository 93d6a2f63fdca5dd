// Compiled only into the loadable module (libdov_wwan.so / dov_wwan.dll), which otherwise consists of
// dov_wwan_core whole. It holds what the module's binary boundary promises the host.
#include <type_traits>

#include "host/action_interface.h"

// The host resolves this name and calls it with the address of its record; anything else would be a
// different function to the host.
static_assert(std::is_same<decltype(&GetActionInterface), StatusCode (*)(ActionInterfaceRecord*)>::value,
              "GetActionInterface keeps the host's signature");
static_assert(sizeof(StatusCode) == 4, "entry points answer with a 32-bit status");
