// Holds a module lock exclusively for one scope, so it is released on every path out of it.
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

} // namespace qavo
