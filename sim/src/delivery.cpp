#include "delivery.h"

#include "platform_state.h"
#include "violations.h"

namespace mbnsim {
namespace {

void CountCalls(Modem* modem, unsigned calls) {
    Platform& platform = Platform::Get();
    std::lock_guard<std::mutex> lock(platform.mu);
    for (unsigned i = 0; i < calls; ++i) {
        platform.CountLocked(modem, &mbnsim_counters::callbacks);
    }
}

} // namespace

void DeliverRadio(Modem* modem, mbnsim_sink_method method,
                  const std::function<HRESULT(IMbnRadioEvents*)>& call) {
    const unsigned calls = Platform::Get().subscriptions.Deliver(
        SinkKind::Radio, [&](IUnknown* sink) { return call(static_cast<IMbnRadioEvents*>(sink)); },
        [method](HRESULT hr) { NoteSinkResult(method, hr); });
    CountCalls(modem, calls);
}

void DeliverDeviceServices(Modem* modem, mbnsim_sink_method method,
                           const std::function<HRESULT(IMbnDeviceServicesEvents*)>& call) {
    const unsigned calls = Platform::Get().subscriptions.Deliver(
        SinkKind::DeviceServices,
        [&](IUnknown* sink) { return call(static_cast<IMbnDeviceServicesEvents*>(sink)); },
        [method](HRESULT hr) { NoteSinkResult(method, hr); });
    CountCalls(modem, calls);
}

} // namespace mbnsim
