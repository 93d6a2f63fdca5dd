// Events and semaphores: creation, SetEvent/ResetEvent, ReleaseSemaphore, and what a wait sees of them.
#include "internal.h"
#include "kernel_objects.h"

#include <new>

namespace kernel = winplat::kernel;

namespace {

// Hands a new object its first handle, or deletes it and reports why there is none.
HANDLE Publish(kernel::Object* object) {
    // The creators allocate with new (std::nothrow), so running out of memory arrives here as
    // null, not as an exception.
    if (object == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    HANDLE handle = nullptr;
    {
        // The object is private to this thread until Insert gives it a handle, so building it
        // needs no lock. For the same reason the delete below can run after the lock is dropped.
        std::lock_guard<std::mutex> guard(kernel::Lock());
        handle = kernel::Insert(object);
    }
    if (handle == nullptr) {
        delete object;
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    }
    return handle;
}

// Named objects are shared between processes on Windows; nothing here needs them.
bool RefuseName(LPCWSTR name) {
    if (name == nullptr)
        return false;
    SetLastError(ERROR_NOT_SUPPORTED);
    return true;
}

// Call with kernel::Lock() held and keep holding it while using the result: no reference is taken,
// so the lock is what keeps the object in place.
template <typename T> T* FindAs(HANDLE handle, kernel::Kind kind) {
    kernel::Object* object = kernel::Find(handle);
    // The kind is checked before the cast, so a semaphore handle passed to SetEvent fails with
    // ERROR_INVALID_HANDLE instead of being read as an event.
    if (object == nullptr || object->kind != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    return static_cast<T*>(object);
}

} // namespace

namespace winplat {
namespace kernel {

// A pure test that takes nothing, so a wait for several objects can check them all before it
// commits to any.
bool IsSignalled(const Object& object) {
    switch (object.kind) {
    case Kind::Event:
        return static_cast<const Event&>(object).signalled;
    case Kind::Semaphore:
        return static_cast<const Semaphore&>(object).count > 0;
    case Kind::Thread:
        return static_cast<const Thread&>(object).ended;
    }
    return false;
}

// Call after IsSignalled returned true, under the same hold of the lock; otherwise a semaphore at
// 0 would drop to -1. Manual-reset events and threads are left as they are, so they go on
// satisfying later waits.
void Consume(Object& object) {
    if (object.kind == Kind::Event) {
        auto& event = static_cast<Event&>(object);
        if (!event.manual)
            event.signalled = false;
    } else if (object.kind == Kind::Semaphore) {
        --static_cast<Semaphore&>(object).count;
    }
}

} // namespace kernel
} // namespace winplat

extern "C" {

HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState,
                           LPCWSTR name) {
    HRESULT fault = S_OK;
    if (winplat::FaultHit(winplat::FaultPoint::CreateEventW, &fault)) {
        winplat::SetLastErrorFromFault(fault);
        return nullptr;
    }
    if (RefuseName(name))
        return nullptr;
    return Publish(new (std::nothrow) kernel::Event(manualReset != FALSE, initialState != FALSE));
}

BOOL WINAPI SetEvent(HANDLE event) {
    std::lock_guard<std::mutex> guard(kernel::Lock());
    auto* object = FindAs<kernel::Event>(event, kernel::Kind::Event);
    if (object == nullptr)
        return FALSE;
    // Signals do not add up: two SetEvent calls on an auto-reset event before a wait let one wait
    // through, not two.
    if (!object->signalled) {
        object->signalled = true;
        kernel::WakeWaiters(*object);
    }
    return TRUE;
}

BOOL WINAPI ResetEvent(HANDLE event) {
    std::lock_guard<std::mutex> guard(kernel::Lock());
    auto* object = FindAs<kernel::Event>(event, kernel::Kind::Event);
    if (object == nullptr)
        return FALSE;
    object->signalled = false;
    return TRUE;
}

HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount,
                               LPCWSTR name) {
    HRESULT fault = S_OK;
    if (winplat::FaultHit(winplat::FaultPoint::CreateSemaphoreW, &fault)) {
        winplat::SetLastErrorFromFault(fault);
        return nullptr;
    }
    // Establishes 0 <= count <= max, which the subtraction in ReleaseSemaphore relies on.
    if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    if (RefuseName(name))
        return nullptr;
    return Publish(new (std::nothrow) kernel::Semaphore(initialCount, maximumCount));
}

BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount) {
    std::lock_guard<std::mutex> guard(kernel::Lock());
    auto* object = FindAs<kernel::Semaphore>(semaphore, kernel::Kind::Semaphore);
    if (object == nullptr)
        return FALSE;
    if (releaseCount <= 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Compared as a difference so a large release cannot overflow the count.
    if (releaseCount > object->max - object->count) {
        SetLastError(ERROR_TOO_MANY_POSTS);
        return FALSE;
    }
    // Written after the checks have passed, so a refused release leaves the caller's variable
    // untouched.
    if (previousCount != nullptr)
        *previousCount = object->count;
    // A wake is needed just on the step up from zero, because it notifies every waiter. With three
    // waiters, a release of 2 from 0 wakes all three; two take a unit and the third blocks again.
    const bool wasZero = object->count == 0;
    object->count += releaseCount;
    if (wasZero)
        kernel::WakeWaiters(*object);
    return TRUE;
}
}
