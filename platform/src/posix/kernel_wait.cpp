// WaitForSingleObject, WaitForMultipleObjects, Sleep, GetTickCount64.
#include "internal.h"
#include "kernel_objects.h"

#include <chrono>
#include <thread>

namespace kernel = winplat::kernel;

namespace {

using Clock = std::chrono::steady_clock;

// Pushes at the head of the object's list. The link is storage inside the waiter's WaitBlock, so
// nothing is allocated; the kernel lock must be held.
void Link(kernel::Object& object, kernel::WaitLink& link) {
    link.prev = nullptr;
    link.next = object.waiters;
    if (object.waiters != nullptr)
        object.waiters->prev = &link;
    object.waiters = &link;
}

// Works from any position without a search. A link with no predecessor is the head, so the
// object's own pointer has to move instead.
void Unlink(kernel::Object& object, kernel::WaitLink& link) {
    if (link.prev != nullptr)
        link.prev->next = link.next;
    else
        object.waiters = link.next;
    if (link.next != nullptr)
        link.next->prev = link.prev;
    link.prev = link.next = nullptr;
}

// Returns the wait result if the wait can be satisfied now, consuming what it takes; WAIT_TIMEOUT otherwise.
DWORD TrySatisfy(kernel::Object* const* objects, DWORD count, bool waitAll) {
    // The lowest signalled index wins and nothing else is consumed: if objects 1 and 2 are both
    // signalled, the result is WAIT_OBJECT_0 + 1 and object 2 stays signalled.
    if (!waitAll) {
        for (DWORD i = 0; i < count; ++i) {
            if (kernel::IsSignalled(*objects[i])) {
                kernel::Consume(*objects[i]);
                return WAIT_OBJECT_0 + i;
            }
        }
        return WAIT_TIMEOUT;
    }
    // Test everything first, consume afterwards, so a wait-all that fails has taken nothing from
    // the objects that were ready.
    for (DWORD i = 0; i < count; ++i) {
        if (!kernel::IsSignalled(*objects[i]))
            return WAIT_TIMEOUT;
    }
    for (DWORD i = 0; i < count; ++i)
        kernel::Consume(*objects[i]);
    return WAIT_OBJECT_0;
}

// Compares objects, not handles, so two handles to one object count as duplicates. A semaphore
// with count 1 listed twice would pass both tests and then be consumed down to -1.
bool HasDuplicates(kernel::Object* const* objects, DWORD count) {
    for (DWORD i = 0; i < count; ++i) {
        for (DWORD j = i + 1; j < count; ++j) {
            if (objects[i] == objects[j])
                return true;
        }
    }
    return false;
}

// Blocks, with the kernel lock held on entry and exit, until the wait is satisfied or the deadline passes.
DWORD Block(std::unique_lock<std::mutex>& lock, kernel::Object* const* objects, DWORD count, bool waitAll,
            DWORD milliseconds) {
    DWORD result = TrySatisfy(objects, count, waitAll);
    if (result != WAIT_TIMEOUT || milliseconds == 0)
        return result;
    // Fixed once, so wakes that come to nothing do not lengthen the wait.
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(milliseconds);
    kernel::WaitBlock block;
    // The lock has been held since the failed try above, so no signal can slip in between that
    // test and the linking. Each entry has its own link, which lets a wait-any list the same
    // object twice.
    for (DWORD i = 0; i < count; ++i) {
        block.links[i].block = &block;
        Link(*objects[i], block.links[i]);
    }
    std::atomic<LONG>& blocked = winplat::GetCounters().blocked_waits;
    blocked.fetch_add(1, std::memory_order_relaxed);
    for (;;) {
        if (milliseconds == INFINITE) {
            block.wake.wait(lock);
        } else if (block.wake.wait_until(lock, deadline) == std::cv_status::timeout) {
            // A signal may have come in before this thread got the lock back, so try once more
            // before reporting a timeout.
            result = TrySatisfy(objects, count, waitAll);
            break;
        }
        result = TrySatisfy(objects, count, waitAll);
        // A wake is just a hint: it may be spurious, or another waiter may have consumed the
        // signal first.
        if (result != WAIT_TIMEOUT)
            break;
    }
    blocked.fetch_sub(1, std::memory_order_relaxed);
    // The lists point into this stack frame, so the links must come out before it returns and
    // while the lock is still held.
    for (DWORD i = 0; i < count; ++i)
        Unlink(*objects[i], block.links[i]);
    return result;
}

} // namespace

namespace winplat {
namespace kernel {

// Call with the kernel lock held, so that no link leaves the list during the walk. One thread
// sleeps on each block, so notify_one is enough; it retests once it gets the lock.
void WakeWaiters(const Object& object) {
    for (WaitLink* link = object.waiters; link != nullptr; link = link->next)
        link->block->wake.notify_one();
}

} // namespace kernel
} // namespace winplat

extern "C" {

DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
    if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || handles == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return WAIT_FAILED;
    }
    kernel::Object* objects[MAXIMUM_WAIT_OBJECTS] = {};
    std::unique_lock<std::mutex> lock(kernel::Lock());
    // The wait's own references keep every object alive even if another thread closes its handle.
    for (DWORD i = 0; i < count; ++i) {
        objects[i] = kernel::Reference(handles[i]);
        // If handle 2 is bad, the references already taken on objects 0 and 1 are given back
        // before failing.
        if (objects[i] == nullptr) {
            for (DWORD j = 0; j < i; ++j)
                kernel::Release(objects[j]);
            SetLastError(ERROR_INVALID_HANDLE);
            return WAIT_FAILED;
        }
    }
    DWORD result = WAIT_FAILED;
    // Waiting for all of one object twice could never be consumed consistently; Windows refuses it too.
    if (waitAll != FALSE && HasDuplicates(objects, count))
        SetLastError(ERROR_INVALID_PARAMETER);
    else
        result = Block(lock, objects, count, waitAll != FALSE, milliseconds);
    for (DWORD i = 0; i < count; ++i)
        kernel::Release(objects[i]);
    return result;
}

DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

void WINAPI Sleep(DWORD milliseconds) {
    if (milliseconds == 0) {
        std::this_thread::yield();
        return;
    }
    // Taken as a number, INFINITE would end after about 49.7 days, so it gets a loop that never
    // returns.
    if (milliseconds == INFINITE) {
        for (;;)
            std::this_thread::sleep_for(std::chrono::hours(24));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG WINAPI GetTickCount64(void) {
    // A steady clock is unaffected by changes to the system time.
    const auto since = Clock::now().time_since_epoch();
    return static_cast<ULONGLONG>(std::chrono::duration_cast<std::chrono::milliseconds>(since).count());
}
}
