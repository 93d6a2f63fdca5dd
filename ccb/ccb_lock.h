// The module's lock: exclusive for writers, shared for a group of readers. Every lock of the module is
// one of these. A zero-filled record is a valid unlocked lock; a lock never moves while in use.
//
// Readers form a group: the first reader takes the SRW lock shared on behalf of the group, later
// readers join by count alone, and the last reader to leave gives the hold back (possibly from another
// thread than the one that took it). So readers inside never wait for one another, a reader may enter
// again while it is inside (even while a writer waits), and a writer waits for the last reader.
//
// The write side is not recursive: a thread holding the lock in either mode must not take it for
// writing, and a writer must not enter as a reader.
#pragma once

#include <atomic>
#include <cstdint>

#include "platform/win.h"

struct qavo_ccb_lock {
    SRWLOCK lock;               // held exclusively by a writer, or shared once by the reader group
    std::atomic<uint64_t> spin; // guards readers: 0 free, 1 held; only ever exchanged
    uint32_t readers;           // readers currently inside
};

void qavo_ccb_lock_init(qavo_ccb_lock* lock);
void qavo_ccb_lock_acquire(qavo_ccb_lock* lock);
void qavo_ccb_lock_release(qavo_ccb_lock* lock);
void qavo_ccb_lock_acquire_shared(qavo_ccb_lock* lock);
void qavo_ccb_lock_release_shared(qavo_ccb_lock* lock);
// Nothing to free for an SRW lock; called where a lock's life ends so a port has a place to do so.
void qavo_ccb_lock_uninit(qavo_ccb_lock* lock);
