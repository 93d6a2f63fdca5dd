// The vendor thermal device service's answers to query and set commands.
#pragma once

#include "modem.h"

#include <cstdint>
#include <vector>

namespace mbnsim {

struct CommandAnswer {
    HRESULT status = S_OK;
    bool hasData = false; // false: the completion carries a null array
    std::vector<uint8_t> data;
};

CommandAnswer AnswerQueryLocked(Modem& modem, ULONG commandId);
CommandAnswer AnswerSetLocked(Modem& modem, ULONG commandId, const std::vector<uint8_t>& payload);

} // namespace mbnsim
