#include "delivery.h"

#include "platform_state.h"
#include "violations.h"

#include <atomic>

namespace mbnsim {

namespace {

// Set and read as a pair by benchmarks only: a call that races a change may see the old context.
std::atomic<mbnsim_sink_call_hook> g_Hook{nullptr};
std::atomic<void*> g_HookContext{nullptr};

} // namespace

void SetSinkCallHook(mbnsim_sink_call_hook hook, void* context) {
    g_HookContext.store(context);
    g_Hook.store(hook);
}

void DeliverTo(Modem* modem, SinkKind kind, mbnsim_sink_method method,
               const std::function<HRESULT(IUnknown*)>& call) {
    Platform& platform = Platform::Get();
    const auto noted = [method](HRESULT hr) { NoteSinkResult(method, hr); };
    unsigned calls = 0;
    const mbnsim_sink_call_hook hook = g_Hook.load();
    if (hook == nullptr) {
        calls = platform.subscriptions.Deliver(kind, call, noted);
    } else {
        // One pointer captured, so the function object needs no block of its own.
        struct Hooked {
            mbnsim_sink_call_hook hook;
            void* context;
            int method;
            const std::function<HRESULT(IUnknown*)>* call;
        } hooked{hook, g_HookContext.load(), method, &call};
        calls = platform.subscriptions.Deliver(
            kind,
            [h = &hooked](IUnknown* sink) {
                h->hook(h->method, h->context);
                return (*h->call)(sink);
            },
            noted);
    }
    std::lock_guard<std::mutex> lock(platform.mu);
    for (unsigned i = 0; i < calls; ++i) {
        platform.CountLocked(modem, &mbnsim_counters::callbacks);
    }
}

} // namespace mbnsim
