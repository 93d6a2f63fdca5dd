// The platform's MBN_RADIO as the 32-bit number it really is. The platform may report a state other
// than off (0) and on (1); such a value is not one of the enumeration's, so it is only ever copied and
// compared as a number, never loaded as an MBN_RADIO.
#pragma once

#include <cstring>

#include "mbn/mbn_api.h"

inline ULONG RadioStateValue(const MBN_RADIO* state) {
    ULONG value = 0;
    std::memcpy(&value, state, sizeof value);
    return value;
}

inline void SetRadioStateValue(MBN_RADIO* state, ULONG value) {
    std::memcpy(state, &value, sizeof value);
}

static_assert(sizeof(MBN_RADIO) == sizeof(ULONG), "MBN_RADIO is a 32-bit value");
