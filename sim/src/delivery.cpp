#include "delivery.h"

#include "platform_state.h"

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

void DeliverRadio(Modem* modem, const std::function<void(IMbnRadioEvents*)>& call) {
    const unsigned calls = Platform::Get().subscriptions.Deliver(
        SinkKind::Radio, [&](IUnknown* sink) { call(static_cast<IMbnRadioEvents*>(sink)); });
    CountCalls(modem, calls);
}

void DeliverDeviceServices(Modem* modem, const std::function<void(IMbnDeviceServicesEvents*)>& call) {
    const unsigned calls =
        Platform::Get().subscriptions.Deliver(SinkKind::DeviceServices, [&](IUnknown* sink) {
            call(static_cast<IMbnDeviceServicesEvents*>(sink));
        });
    CountCalls(modem, calls);
}

} // namespace mbnsim
