// The points the platform's documentation leaves open, as chosen by a test (mbnsim_choices).
#pragma once

#include "mbnsim/mbnsim.h"

namespace mbnsim {

mbnsim_choices DefaultChoices();
bool ChoicesValid(const mbnsim_choices& choices);
mbnsim_choices SeededChoices(uint64_t seed);

} // namespace mbnsim
