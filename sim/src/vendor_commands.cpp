/*
 * Builds the answer to a vendor command from the modem's state. Queries only read; a set hands its
 * payload to the threshold code. A refused command carries a failure status and leaves hasData
 * false.
 */
#include "vendor_commands.h"

#include "thermal.h"

namespace mbnsim {

CommandAnswer AnswerQueryLocked(Modem& modem, ULONG commandId) {
    CommandAnswer answer;
    switch (commandId) {
    case MBNSIM_THERMAL_ID:
        answer.hasData = true;
        TemperaturePayloadLocked(modem, &answer.data);
        break;
    case MBNSIM_ACT_FREQ_INFO_ID:
        answer.hasData = true;
        answer.data.assign(modem.actInfo.data(), modem.actInfo.size());
        break;
    default:
        answer.status = MBNSIM_E_NOT_SUPPORTED;
        break;
    }
    return answer;
}

CommandAnswer AnswerSetLocked(Modem& modem, ULONG commandId, const Bytes& payload) {
    CommandAnswer answer;
    if (commandId != MBNSIM_THERMAL_ID) {
        answer.status = MBNSIM_E_NOT_SUPPORTED;
        return answer;
    }
    // This must precede ProgramThresholdsLocked, which reads both entries without a length. A
    // payload one byte short is refused with the old thresholds intact.
    if (payload.size() != MBNSIM_THRESHOLD_PAYLOAD_SIZE) {
        answer.status = E_INVALIDARG;
        return answer;
    }
    ProgramThresholdsLocked(modem, payload.data());
    answer.hasData = true;
    answer.data = payload; // the modem confirms by echoing what it took
    return answer;
}

} // namespace mbnsim
