// One owner for one Win32 handle: closed by its holder only, and nulled before it is closed.
#pragma once

#include "platform/win.h"

class UniqueHandle {
  public:
    UniqueHandle() = default;
    explicit UniqueHandle(HANDLE handle) : m_Handle(handle) {}
    ~UniqueHandle() { reset(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_Handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other) {
            reset(other.release());
        }
        return *this;
    }

    HANDLE get() const { return m_Handle; }
    // Lets the handle go straight into SetEvent, ResetEvent and waits, and into null tests.
    operator HANDLE() const { return m_Handle; }

    void reset(HANDLE handle = nullptr) {
        HANDLE old = m_Handle;
        m_Handle = handle;
        if (old != nullptr) {
            CloseHandle(old);
        }
    }
    HANDLE release() {
        HANDLE h = m_Handle;
        m_Handle = nullptr;
        return h;
    }

  private:
    HANDLE m_Handle = nullptr;
};
