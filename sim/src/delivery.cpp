/*
 * Passes one callback to the subscribed sinks through the subscription table, hands their results
 * to the violation log, then counts the calls made.
 */
#include "delivery.h"

#include "platform_state.h"
#include "violations.h"

namespace mbnsim {

void DeliverTo(Modem* modem, SinkKind kind, mbnsim_sink_method method,
               const std::function<HRESULT(IUnknown*)>& call) {
    Platform& platform = Platform::Get();
    const unsigned calls =
        platform.subscriptions.Deliver(kind, call, [method](HRESULT hr) { NoteSinkResult(method, hr); });
    // Taken after delivery, so a sink may call back into the simulator without deadlock.
    std::lock_guard<std::mutex> lock(platform.mu);
    for (unsigned i = 0; i < calls; ++i) {
        platform.CountLocked(modem, &mbnsim_counters::callbacks);
    }
}

} // namespace mbnsim
