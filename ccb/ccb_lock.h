// The module's lock: exclusive for writers, shared for readers. Every lock of the module is one of
// these. A zero-filled record is a valid unlocked lock; a lock never moves while in use.
//
// Each reader thread takes the SRW lock shared for itself and gives that hold back itself: the
// platform requires a shared hold to be released by the thread that acquired it. A thread that is
// already inside as a reader enters again by count alone, without touching the SRW lock, so it
// cannot queue behind a writer that waits for it (that would deadlock). A writer waits until every
// reader has left; readers of different threads never wait for one another, only for a writer.
//
// The write side is not recursive: a thread holding the lock in either mode must not take it for
// writing, and a writer must not enter as a reader.
#pragma once

#include "platform/win.h"

struct qavo_ccb_lock {
    SRWLOCK lock; // held exclusively by a writer, or shared once per reader thread
};

void qavo_ccb_lock_init(qavo_ccb_lock* lock);
void qavo_ccb_lock_acquire(qavo_ccb_lock* lock);
void qavo_ccb_lock_release(qavo_ccb_lock* lock);
void qavo_ccb_lock_acquire_shared(qavo_ccb_lock* lock);
void qavo_ccb_lock_release_shared(qavo_ccb_lock* lock);
// Nothing to free for an SRW lock; called where a lock's life ends so a port has a place to do so.
void qavo_ccb_lock_uninit(qavo_ccb_lock* lock);
