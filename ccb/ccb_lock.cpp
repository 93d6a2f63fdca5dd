#include "ccb/ccb_lock.h"

#include <cstddef>
#include <cstdint>

namespace {

// The shared holds of the calling thread: which locks it is inside as a reader, and how deep. A
// thread nests few locks as a reader (the module: one), so a small table does.
struct SharedHold {
    const qavo_ccb_lock* lock;
    uint32_t depth;
};
constexpr size_t kSharedHolds = 8;
thread_local SharedHold t_SharedHolds[kSharedHolds] = {};

SharedHold* FindHold(const qavo_ccb_lock* lock) {
    for (SharedHold& hold : t_SharedHolds) {
        if (hold.depth > 0 && hold.lock == lock) {
            return &hold;
        }
    }
    return nullptr;
}

SharedHold* FreeHold() {
    for (SharedHold& hold : t_SharedHolds) {
        if (hold.depth == 0) {
            return &hold;
        }
    }
    return nullptr;
}

} // namespace

void qavo_ccb_lock_init(qavo_ccb_lock* lock) {
    InitializeSRWLock(&lock->lock);
}

void qavo_ccb_lock_acquire(qavo_ccb_lock* lock) {
    AcquireSRWLockExclusive(&lock->lock);
}

void qavo_ccb_lock_release(qavo_ccb_lock* lock) {
    ReleaseSRWLockExclusive(&lock->lock);
}

void qavo_ccb_lock_acquire_shared(qavo_ccb_lock* lock) {
    SharedHold* hold = FindHold(lock);
    if (hold != nullptr) {
        // Inside already: this thread's hold covers the re-entry, even while a writer waits.
        ++hold->depth;
        return;
    }
    AcquireSRWLockShared(&lock->lock); // waits while a writer holds it
    hold = FreeHold();
    if (hold != nullptr) {
        hold->lock = lock;
        hold->depth = 1;
    }
    // With the table full the entry is not recorded: its release then gives its own hold back, and
    // only a re-entry of that one lock would take a second hold.
}

void qavo_ccb_lock_release_shared(qavo_ccb_lock* lock) {
    SharedHold* hold = FindHold(lock);
    if (hold != nullptr && --hold->depth > 0) {
        return; // an inner entry of this thread: the hold stays for the outer one
    }
    if (hold != nullptr) {
        hold->lock = nullptr;
    }
    ReleaseSRWLockShared(&lock->lock); // this thread's own hold
}

void qavo_ccb_lock_uninit(qavo_ccb_lock* lock) {
    (void)lock;
}
