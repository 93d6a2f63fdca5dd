#include "ccb/ccb_waiter.h"

#include "ccb/lock_hold.h"

namespace {

constexpr LONG kMaxWaiting = 0x7fffffff;
// How often a waiter without a semaphore looks at its flag.
constexpr DWORD kFallbackPollMs = 1;

// Caller holds the waiter's lock.
void OpenLocked(qavo_ccb_waiter* waiter) {
    waiter->signalled = 1;
    while (waiter->waiting != 0) {
        ReleaseSemaphore(waiter->semaphore.get(), 1, nullptr);
        --waiter->waiting;
    }
}

bool IsOpen(qavo_ccb_waiter* waiter) {
    const qavo::LockHold hold(&waiter->lock);
    return waiter->signalled != 0;
}

} // namespace

void qavo_ccb_waiter_init(qavo_ccb_waiter* waiter) {
    qavo_ccb_lock_init(&waiter->lock);
    waiter->semaphore.reset(CreateSemaphoreW(nullptr, 0, kMaxWaiting, nullptr));
    waiter->waiting = 0;
    waiter->signalled = 0;
}

void qavo_ccb_waiter_signal(qavo_ccb_waiter* waiter) {
    const qavo::LockHold hold(&waiter->lock);
    OpenLocked(waiter);
}

void qavo_ccb_waiter_wait(qavo_ccb_waiter* waiter) {
    HANDLE semaphore = nullptr;
    {
        const qavo::LockHold hold(&waiter->lock);
        if (waiter->signalled != 0)
            return;
        semaphore = waiter->semaphore.get();
        // Registered under the lock: a unit released before we reach the wait stays in the
        // semaphore, so the wake-up cannot be lost.
        if (semaphore != nullptr)
            ++waiter->waiting;
    }
    if (semaphore != nullptr) {
        WaitForSingleObject(semaphore, INFINITE);
        return;
    }

    // No semaphore: returning now would tell the caller the gate opened when it has not (a timer
    // destroy-and-wait would return while the callback still runs). Watch the flag instead.
    for (;;) {
        Sleep(kFallbackPollMs);
        if (IsOpen(waiter))
            return;
    }
}

void qavo_ccb_waiter_uninit(qavo_ccb_waiter* waiter) {
    {
        const qavo::LockHold hold(&waiter->lock);
        OpenLocked(waiter);
        waiter->semaphore.reset();
    }
    qavo_ccb_lock_uninit(&waiter->lock);
}
