// Holds a module lock for one scope, exclusively or shared, so it is released on every path out of it.
#pragma once

#include "ccb/ccb_lock.h"

namespace qavo {

class LockHold {
  public:
    explicit LockHold(qavo_ccb_lock* lock) noexcept : m_Lock(lock) { qavo_ccb_lock_acquire(m_Lock); }
    ~LockHold() { qavo_ccb_lock_release(m_Lock); }
    LockHold(const LockHold&) = delete;
    LockHold& operator=(const LockHold&) = delete;

  private:
    qavo_ccb_lock* m_Lock;
};

// A reader's hold: released on the thread that took it, as the lock requires, since a scope never
// changes threads.
class SharedLockHold {
  public:
    explicit SharedLockHold(qavo_ccb_lock* lock) noexcept : m_Lock(lock) {
        qavo_ccb_lock_acquire_shared(m_Lock);
    }
    ~SharedLockHold() { qavo_ccb_lock_release_shared(m_Lock); }
    SharedLockHold(const SharedLockHold&) = delete;
    SharedLockHold& operator=(const SharedLockHold&) = delete;

  private:
    qavo_ccb_lock* m_Lock;
};

} // namespace qavo
