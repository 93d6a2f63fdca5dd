#include "ccb/ccb_waiter.h"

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

} // namespace

void qavo_ccb_waiter_init(qavo_ccb_waiter* waiter) {
    qavo_ccb_lock_init(&waiter->lock);
    waiter->semaphore.reset(CreateSemaphoreW(nullptr, 0, kMaxWaiting, nullptr));
    waiter->waiting = 0;
    waiter->signalled = 0;
}

void qavo_ccb_waiter_signal(qavo_ccb_waiter* waiter) {
    qavo_ccb_lock_acquire(&waiter->lock);
    OpenLocked(waiter);
    qavo_ccb_lock_release(&waiter->lock);
}

void qavo_ccb_waiter_wait(qavo_ccb_waiter* waiter) {
    qavo_ccb_lock_acquire(&waiter->lock);
    if (waiter->signalled != 0) {
        qavo_ccb_lock_release(&waiter->lock);
        return;
    }
    const HANDLE semaphore = waiter->semaphore.get();
    if (semaphore != nullptr) {
        // Registered under the lock: a unit released before we reach the wait stays in the
        // semaphore, so the wake-up cannot be lost.
        ++waiter->waiting;
        qavo_ccb_lock_release(&waiter->lock);
        WaitForSingleObject(semaphore, INFINITE);
        return;
    }
    qavo_ccb_lock_release(&waiter->lock);

    // No semaphore: returning now would tell the caller the gate opened when it has not (a timer
    // destroy-and-wait would return while the callback still runs). Watch the flag instead.
    for (;;) {
        Sleep(kFallbackPollMs);
        qavo_ccb_lock_acquire(&waiter->lock);
        const bool open = waiter->signalled != 0;
        qavo_ccb_lock_release(&waiter->lock);
        if (open)
            return;
    }
}

void qavo_ccb_waiter_uninit(qavo_ccb_waiter* waiter) {
    qavo_ccb_lock_acquire(&waiter->lock);
    OpenLocked(waiter);
    waiter->semaphore.reset();
    qavo_ccb_lock_release(&waiter->lock);
    qavo_ccb_lock_uninit(&waiter->lock);
}
