// The vendor thermal device service's answers to query and set commands.
#pragma once

#include "bytes.h"
#include "modem.h"

#include <cstdint>

namespace mbnsim {

struct CommandAnswer {
    HRESULT status = S_OK;
    bool hasData = false; // false: the completion carries a null array
    Bytes data;
};

CommandAnswer AnswerQueryLocked(Modem& modem, ULONG commandId);
CommandAnswer AnswerSetLocked(Modem& modem, ULONG commandId, const Bytes& payload);

} // namespace mbnsim
