/*
 * Counts the callbacks inside the module, so that a drain can block until the count is zero, and
 * asks the platform to pin the module when the first guard is built.
 */
#include "device/callback_gate.h"

#include <atomic>
#include <condition_variable>
#include <mutex>

#include "platform/win.h"

namespace {

std::mutex s_GateLock;
std::condition_variable s_GateEmpty;
unsigned s_Inside = 0;

std::atomic<bool> s_PinTried{false};
std::atomic<bool> s_Pinned{false};

// Any address inside this module names it.
void PinModule() noexcept {
    // The exchange lets a single thread try; a failed pin is not retried.
    if (s_PinTried.exchange(true))
        return;
    HMODULE self = nullptr;
    const BOOL pinned =
        GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_PIN | GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS,
                           reinterpret_cast<LPCWSTR>(&s_PinTried), &self);
    s_Pinned.store(pinned != FALSE);
}

} // namespace

namespace qavo {

CallbackGate::CallbackGate() noexcept {
    PinModule();
    std::lock_guard<std::mutex> hold(s_GateLock);
    ++s_Inside;
}

CallbackGate::~CallbackGate() {
    std::lock_guard<std::mutex> hold(s_GateLock);
    if (--s_Inside == 0)
        s_GateEmpty.notify_all();
}

} // namespace qavo

void DrainModuleCallbacks() noexcept {
    std::unique_lock<std::mutex> hold(s_GateLock);
    // Zero holds only at return: a callback entering later is not waited for.
    s_GateEmpty.wait(hold, [] { return s_Inside == 0; });
}

bool ModuleIsPinned() noexcept {
    return s_Pinned.load();
}
