#include "ccb/ccb_lock.h"

namespace {

// The spin word is held for a few instructions only, never across a blocking call.
void TakeSpin(qavo_ccb_lock* lock) {
    while (lock->spin.exchange(1, std::memory_order_acquire) == 1) {
        while (lock->spin.load(std::memory_order_relaxed) == 1) {
        }
    }
}

void DropSpin(qavo_ccb_lock* lock) {
    lock->spin.exchange(0, std::memory_order_release);
}

} // namespace

void qavo_ccb_lock_init(qavo_ccb_lock* lock) {
    InitializeSRWLock(&lock->lock);
    lock->spin.store(0, std::memory_order_relaxed);
    lock->readers = 0;
}

void qavo_ccb_lock_acquire(qavo_ccb_lock* lock) {
    AcquireSRWLockExclusive(&lock->lock);
}

void qavo_ccb_lock_release(qavo_ccb_lock* lock) {
    ReleaseSRWLockExclusive(&lock->lock);
}

void qavo_ccb_lock_acquire_shared(qavo_ccb_lock* lock) {
    TakeSpin(lock);
    if (lock->readers > 0) {
        // The group already holds the SRW lock: join it without touching the lock.
        ++lock->readers;
        DropSpin(lock);
        return;
    }
    DropSpin(lock);

    AcquireSRWLockShared(&lock->lock); // waits while a writer holds it

    TakeSpin(lock);
    const uint32_t readers = ++lock->readers;
    DropSpin(lock);
    if (readers > 1) {
        // Another reader got in first and its hold covers the group: ours is surplus.
        ReleaseSRWLockShared(&lock->lock);
    }
}

// The group's shared hold may go back on another thread than the one that took it. SRW locks keep no
// owner, on Windows, under Wine and in our stand-in, so that is safe for them.
void qavo_ccb_lock_release_shared(qavo_ccb_lock* lock) {
    TakeSpin(lock);
    const uint32_t readers = --lock->readers;
    DropSpin(lock);
    if (readers == 0)
        ReleaseSRWLockShared(&lock->lock); // the group's hold, whoever took it
}

void qavo_ccb_lock_uninit(qavo_ccb_lock* /*lock*/) {}
