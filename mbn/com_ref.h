// One owner for one COM reference: the field that holds it releases it, and release and null happen in
// one step, so no path can release a reference twice or use one already given back.
#pragma once

#include <cstddef>

template <typename T> class ComRef {
  public:
    ComRef() = default;
    ComRef(std::nullptr_t) {}
    ~ComRef() { reset(); }
    ComRef(const ComRef&) = delete;
    ComRef& operator=(const ComRef&) = delete;
    ComRef(ComRef&& other) noexcept : m_Ptr(other.detach()) {}
    ComRef& operator=(ComRef&& other) noexcept {
        if (this != &other) {
            attach(other.detach());
        }
        return *this;
    }

    T* get() const { return m_Ptr; }
    T* operator->() const { return m_Ptr; }
    explicit operator bool() const { return m_Ptr != nullptr; }
    bool operator==(std::nullptr_t) const { return m_Ptr == nullptr; }
    bool operator!=(std::nullptr_t) const { return m_Ptr != nullptr; }

    // Gives the reference back; the field is null before Release runs, so a re-entrant look sees none.
    void reset() {
        T* old = m_Ptr;
        m_Ptr = nullptr;
        if (old != nullptr) {
            old->Release();
        }
    }
    // Takes over a reference the caller owns (no AddRef).
    void attach(T* p) {
        reset();
        m_Ptr = p;
    }
    // Hands the reference to the caller, who then owns it.
    T* detach() {
        T* p = m_Ptr;
        m_Ptr = nullptr;
        return p;
    }
    // Out parameter of a platform call: whatever was held is released first.
    T** put() {
        reset();
        return &m_Ptr;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }

  private:
    T* m_Ptr = nullptr;
};
