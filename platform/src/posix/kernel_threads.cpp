// Threads: CreateThread, ResumeThread, GetExitCodeThread, thread ids.
//
// Each thread runs detached and holds a reference to its own object, so closing the handle never stops
// it and the object lives until the thread has ended and the last handle is gone.
#include "internal.h"
#include "kernel_objects.h"

#include <atomic>
#include <new>
#include <thread>

namespace {

thread_local DWORD t_threadId = 0;

void RunThread(winplat::kernel::Thread* thread) {
    namespace kernel = winplat::kernel;
    kernel::AdoptThreadId(thread->id);
    {
        std::unique_lock<std::mutex> lock(kernel::Lock());
        thread->resumed.wait(lock, [thread] { return thread->suspendCount == 0; });
    }
    const DWORD exitCode = thread->start(thread->parameter);
    std::lock_guard<std::mutex> guard(kernel::Lock());
    thread->exitCode = exitCode;
    thread->ended = true;
    kernel::WakeWaiters(*thread);
    kernel::Release(thread);
}

} // namespace

namespace winplat {
namespace kernel {

DWORD NewThreadId() {
    static std::atomic<DWORD> last{0};
    DWORD id = 0;
    // Windows never hands out id 0; a wrapped counter skips it.
    while (id == 0)
        id = last.fetch_add(1, std::memory_order_relaxed) + 1;
    return id;
}

void AdoptThreadId(DWORD id) {
    t_threadId = id;
}

} // namespace kernel
} // namespace winplat

namespace kernel = winplat::kernel;

extern "C" {

// The stack size is a hint only: the C++ runtime's default stack is used.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                           LPVOID parameter, DWORD flags, LPDWORD threadId) {
    HRESULT fault = S_OK;
    if (winplat::FaultHit(winplat::FaultPoint::CreateThread, &fault)) {
        winplat::SetLastErrorFromFault(fault);
        return nullptr;
    }
    if (start == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto* thread = new (std::nothrow) kernel::Thread;
    if (thread == nullptr) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    thread->start = start;
    thread->parameter = parameter;
    thread->id = kernel::NewThreadId();
    thread->suspendCount = (flags & CREATE_SUSPENDED) != 0 ? 1 : 0;
    const DWORD id = thread->id;

    HANDLE handle = nullptr;
    {
        std::lock_guard<std::mutex> guard(kernel::Lock());
        handle = kernel::Insert(thread);
        if (handle == nullptr) {
            delete thread;
            SetLastError(ERROR_NOT_ENOUGH_MEMORY);
            return nullptr;
        }
        ++thread->refs; // the running thread's own reference
    }
    try {
        std::thread(RunThread, thread).detach();
    } catch (...) { // std::system_error or std::bad_alloc: no thread was started
        std::lock_guard<std::mutex> guard(kernel::Lock());
        --thread->refs;
        kernel::Remove(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    if (threadId != nullptr)
        *threadId = id;
    return handle;
}

DWORD WINAPI ResumeThread(HANDLE handle) {
    std::lock_guard<std::mutex> guard(kernel::Lock());
    kernel::Object* object = kernel::Find(handle);
    if (object == nullptr || object->kind != kernel::Kind::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    auto* thread = static_cast<kernel::Thread*>(object);
    const DWORD previous = thread->suspendCount;
    if (previous > 0 && --thread->suspendCount == 0)
        thread->resumed.notify_one();
    return previous;
}

BOOL WINAPI GetExitCodeThread(HANDLE handle, LPDWORD exitCode) {
    std::lock_guard<std::mutex> guard(kernel::Lock());
    kernel::Object* object = kernel::Find(handle);
    if (object == nullptr || object->kind != kernel::Kind::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (exitCode == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    *exitCode = static_cast<kernel::Thread*>(object)->exitCode;
    return TRUE;
}

DWORD WINAPI GetThreadId(HANDLE handle) {
    std::lock_guard<std::mutex> guard(kernel::Lock());
    kernel::Object* object = kernel::Find(handle);
    if (object == nullptr || object->kind != kernel::Kind::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return 0;
    }
    return static_cast<kernel::Thread*>(object)->id;
}

DWORD WINAPI GetCurrentThreadId(void) {
    if (t_threadId == 0)
        t_threadId = kernel::NewThreadId();
    return t_threadId;
}
}
