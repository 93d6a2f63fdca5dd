// Calls into the sinks of one kind, counting every sink call and every return other than S_OK.
// Templates, so a call's captures never need a std::function of their own (no allocation).
#pragma once

#include "mbn/mbn_api.h"
#include "mbnsim/mbnsim.h"
#include "modem.h"
#include "subscriptions.h"

namespace mbnsim {

// mbnsim_set_sink_call_hook: called just before each sink method call made through DeliverTo.
void SetSinkCallHook(mbnsim_sink_call_hook hook, void* context);

// The shared tail: `call(IUnknown*)` once per sink of the kind; counts calls and violations.
void DeliverTo(Modem* modem, SinkKind kind, mbnsim_sink_method method,
               const std::function<HRESULT(IUnknown*)>& call);

// call(IMbnRadioEvents*) -> HRESULT
template <typename Call> void DeliverRadio(Modem* modem, mbnsim_sink_method method, const Call& call) {
    DeliverTo(modem, SinkKind::Radio, method,
              [&call](IUnknown* sink) { return call(static_cast<IMbnRadioEvents*>(sink)); });
}

// call(IMbnDeviceServicesEvents*) -> HRESULT
template <typename Call>
void DeliverDeviceServices(Modem* modem, mbnsim_sink_method method, const Call& call) {
    DeliverTo(modem, SinkKind::DeviceServices, method,
              [&call](IUnknown* sink) { return call(static_cast<IMbnDeviceServicesEvents*>(sink)); });
}

} // namespace mbnsim
