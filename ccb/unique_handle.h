// One owner per kernel handle: the handle is closed when its owner goes, and closing also nulls it,
// so a handle can never be closed twice or used after its close.
#pragma once

#include "platform/win.h"

namespace qavo {

class UniqueHandle {
  public:
    UniqueHandle() noexcept = default;
    explicit UniqueHandle(HANDLE handle) noexcept : m_Handle(handle) {}
    ~UniqueHandle() { reset(); }

    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    UniqueHandle(UniqueHandle&& other) noexcept : m_Handle(other.release()) {}
    UniqueHandle& operator=(UniqueHandle&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    HANDLE get() const noexcept { return m_Handle; }
    explicit operator bool() const noexcept { return m_Handle != nullptr; }

    // Gives the handle up without closing it.
    HANDLE release() noexcept {
        HANDLE handle = m_Handle;
        m_Handle = nullptr;
        return handle;
    }

    // Closes the current handle (if any) and takes `handle` in its place.
    void reset(HANDLE handle = nullptr) noexcept {
        HANDLE old = m_Handle;
        m_Handle = handle;
        if (old != nullptr)
            CloseHandle(old);
    }

    // For APIs that return a handle through an out parameter: closes the current one first.
    HANDLE* put() noexcept {
        reset();
        return &m_Handle;
    }

  private:
    HANDLE m_Handle = nullptr;
};

} // namespace qavo
