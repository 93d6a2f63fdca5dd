#include "mbn/callback_gate.h"

#include <atomic>

#include "ccb/ccb_lock.h"
#include "ccb/lock_hold.h"
#include "host/unique_any.h"
#include "platform/win.h"

namespace {

// Guards the two below; static storage makes it a valid lock from the start.
qavo_ccb_lock s_GateLock = {};
unsigned s_Inside = 0;
// Made by a drain that finds callbacks inside, set by the last of them to leave, closed by the drain.
qavo::UniqueHandle s_GateEmpty;

std::atomic<bool> s_PinTried{false};
std::atomic<bool> s_Pinned{false};

// Any address inside this module names it.
void PinModule() noexcept {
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
    const qavo::LockHold hold(&s_GateLock);
    ++s_Inside;
}

CallbackGate::~CallbackGate() {
    const qavo::LockHold hold(&s_GateLock);
    if (--s_Inside == 0 && s_GateEmpty)
        SetEvent(s_GateEmpty.get());
}

} // namespace qavo

void DrainModuleCallbacks() noexcept {
    for (;;) {
        HANDLE empty = nullptr;
        {
            const qavo::LockHold hold(&s_GateLock);
            if (s_Inside == 0) {
                s_GateEmpty.reset();
                return;
            }
            if (!s_GateEmpty)
                s_GateEmpty.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
            empty = s_GateEmpty.get();
        }
        if (empty != nullptr) {
            WaitForSingleObject(empty, INFINITE);
        } else {
            Sleep(1); // no event to be had: look again shortly
        }
    }
}

bool ModuleIsPinned() noexcept {
    return s_Pinned.load();
}
