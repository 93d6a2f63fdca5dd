// Identifier comparison for the module's QueryInterface implementations: equal when all 16 bytes are.
#pragma once

#include "platform/win.h"

#include <cstring>

// Integer form: 1 when equal, 0 otherwise.
inline int GuidEqual(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0 ? 1 : 0;
}

// Boolean form.
inline bool GuidIsEqual(REFGUID a, REFGUID b) {
    return std::memcmp(&a, &b, sizeof(GUID)) == 0;
}
