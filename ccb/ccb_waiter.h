// A one-shot gate: any number of threads block on it until another thread opens it, and once open it
// stays open (never re-armed). Used by value, typically a local of the thread that waits.
#pragma once

#include <cstdint>

#include "ccb/ccb_lock.h"
#include "host/unique_any.h"

struct qavo_ccb_waiter {
    qavo_ccb_lock lock;           // guards the two fields below
    uint8_t signalled;            // 0 until signalled or torn down, then 1 for good
    uint32_t waiting;             // threads registered to block and not yet released
    qavo::UniqueHandle semaphore; // count 0, maximum 0x7fffffff: one unit per registered thread
};

// Creating the semaphore may fail; that is not reported. Such a waiter still blocks its waiters until
// it is signalled, by checking the flag at short intervals instead of sleeping on the semaphore.
void qavo_ccb_waiter_init(qavo_ccb_waiter* waiter);
// Opens the gate and releases every thread blocked on it. Any thread, any number of times.
void qavo_ccb_waiter_signal(qavo_ccb_waiter* waiter);
// Returns at once when the gate is open, otherwise blocks (no time-out) until it opens.
void qavo_ccb_waiter_wait(qavo_ccb_waiter* waiter);
// Opens the gate, releases every blocked thread and closes the semaphore. Call it once every thread
// that waits on this waiter has returned from its wait.
void qavo_ccb_waiter_uninit(qavo_ccb_waiter* waiter);
