// Calls into the sinks of one kind, counting every sink call and every return other than S_OK.
#pragma once

#include "mbn/mbn_api.h"
#include "mbnsim/mbnsim.h"
#include "modem.h"

#include <functional>

namespace mbnsim {

void DeliverRadio(Modem* modem, mbnsim_sink_method method,
                  const std::function<HRESULT(IMbnRadioEvents*)>& call);
void DeliverDeviceServices(Modem* modem, mbnsim_sink_method method,
                           const std::function<HRESULT(IMbnDeviceServicesEvents*)>& call);

} // namespace mbnsim
