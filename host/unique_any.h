// One owner per platform resource: the resource is freed when its owner goes, and freeing nulls the
// owner first, so a resource can never be freed twice or used after it was freed. It sits in the host
// base, the layer every other one may include, so that the host base's own thread has an owner too.
#pragma once

#include "platform/win.h"

namespace qavo {

// `Deleter` is a stateless function object that frees one non-null T.
template <typename T, typename Deleter> class UniqueAny {
  public:
    UniqueAny() noexcept = default;
    explicit UniqueAny(T value) noexcept : m_Value(value) {}
    ~UniqueAny() { reset(); }

    UniqueAny(const UniqueAny&) = delete;
    UniqueAny& operator=(const UniqueAny&) = delete;
    UniqueAny(UniqueAny&& other) noexcept : m_Value(other.release()) {}
    UniqueAny& operator=(UniqueAny&& other) noexcept {
        if (this != &other)
            reset(other.release());
        return *this;
    }

    T get() const noexcept { return m_Value; }
    explicit operator bool() const noexcept { return m_Value != nullptr; }

    // Gives the resource up without freeing it.
    T release() noexcept {
        T value = m_Value;
        m_Value = nullptr;
        return value;
    }

    // Frees the current resource (if any) and takes `value` in its place.
    void reset(T value = nullptr) noexcept {
        T old = m_Value;
        m_Value = value;
        if (old != nullptr)
            Deleter{}(old);
    }

    // For APIs that return the resource through an out parameter: frees the current one first.
    T* put() noexcept {
        reset();
        return &m_Value;
    }

  private:
    T m_Value = nullptr;
};

struct CloseHandleDeleter {
    void operator()(HANDLE handle) const noexcept { CloseHandle(handle); }
};
struct SysFreeStringDeleter {
    void operator()(BSTR text) const noexcept { SysFreeString(text); }
};
struct SafeArrayDestroyDeleter {
    void operator()(SAFEARRAY* array) const noexcept { SafeArrayDestroy(array); }
};
struct CoTaskMemFreeDeleter {
    void operator()(void* memory) const noexcept { CoTaskMemFree(memory); }
};

using UniqueHandle = UniqueAny<HANDLE, CloseHandleDeleter>;
using UniqueBstr = UniqueAny<BSTR, SysFreeStringDeleter>;
using UniqueSafeArray = UniqueAny<SAFEARRAY*, SafeArrayDestroyDeleter>;
template <typename T> using UniqueCoTaskMem = UniqueAny<T*, CoTaskMemFreeDeleter>;

} // namespace qavo
