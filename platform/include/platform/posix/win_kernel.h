// Win32 kernel subset of the POSIX stand-in: handles, events, semaphores, threads, waits,
// slim reader/writer locks, interlocked operations, last-error, the process heap.
#pragma once

#include "platform/posix/win_types.h"

// Gives code written for the Win32 kernel API its handles, waits, threads, locks and heap on
// POSIX. Events, semaphores and threads are all plain HANDLE values, so one set of wait, duplicate
// and close calls serves them, and each handle obtained is owed a CloseHandle. SRW locks are
// caller-owned memory passed by pointer and have no handle. Most calls are only declared here with
// C linkage; the interlocked operations are defined inline on the compiler's __atomic builtins.
typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);
// The structure is only named here, not defined, so code using this header can pass null or hand
// on a pointer but cannot fill one in.
typedef struct _SECURITY_ATTRIBUTES* LPSECURITY_ATTRIBUTES;

#define INFINITE 0xFFFFFFFFu
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED 0x00000080u
#define WAIT_TIMEOUT 0x00000102u
// Has the same bits as INFINITE, but this one is a wait result and INFINITE is a timeout argument.
#define WAIT_FAILED 0xFFFFFFFFu
// A thread that returns 259 (0x103) itself cannot be told from a running one by its exit code;
// wait on the handle instead.
#define STILL_ACTIVE 0x00000103u
// Indexes 0 to 63 added to WAIT_OBJECT_0 stay below WAIT_ABANDONED (128), so the result ranges
// cannot overlap.
#define MAXIMUM_WAIT_OBJECTS 64

// The cast through LONG_PTR sets all pointer bits. This is not null, and the create calls here
// report failure with null, so test them against null.
#define INVALID_HANDLE_VALUE ((HANDLE)(LONG_PTR)-1)

// Access rights are accepted and not enforced: every handle may do what its object supports.
#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x00000002u
#define EVENT_ALL_ACCESS 0x001F0003u
#define SEMAPHORE_MODIFY_STATE 0x00000002u
#define SEMAPHORE_ALL_ACCESS 0x001F0003u

#define DUPLICATE_CLOSE_SOURCE 0x00000001u
#define DUPLICATE_SAME_ACCESS 0x00000002u
#define CREATE_SUSPENDED 0x00000004u

#define HEAP_NO_SERIALIZE 0x00000001u
#define HEAP_GENERATE_EXCEPTIONS 0x00000004u
#define HEAP_ZERO_MEMORY 0x00000008u

// Pointer-sized and zero-initialised like the Windows lock: no init or destroy call is required.
struct SRWLOCK {
    // Null is the unlocked state. Waiters know the lock by its address, so do not copy or move it
    // while it is in use.
    PVOID Ptr;
};
typedef SRWLOCK* PSRWLOCK;
#define SRWLOCK_INIT                                                                                         \
    { nullptr }

extern "C" {
// Read it straight after the failing call, since a later call may overwrite the value.
QAVO_WINPLAT_API DWORD WINAPI GetLastError(void);
QAVO_WINPLAT_API void WINAPI SetLastError(DWORD error);

QAVO_WINPLAT_API BOOL WINAPI CloseHandle(HANDLE handle);
QAVO_WINPLAT_API HANDLE WINAPI GetCurrentProcess(void);
QAVO_WINPLAT_API BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess,
                                             LPHANDLE target, DWORD access, BOOL inherit, DWORD options);

// With manualReset TRUE the event stays signalled until ResetEvent; with FALSE a satisfied wait
// resets it, so one SetEvent lets one waiter through.
QAVO_WINPLAT_API HANDLE WINAPI CreateEventW(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset,
                                            BOOL initialState, LPCWSTR name);
QAVO_WINPLAT_API BOOL WINAPI SetEvent(HANDLE event);
QAVO_WINPLAT_API BOOL WINAPI ResetEvent(HANDLE event);

QAVO_WINPLAT_API HANDLE WINAPI CreateSemaphoreW(LPSECURITY_ATTRIBUTES attributes, LONG initialCount,
                                                LONG maximumCount, LPCWSTR name);
// A release that would pass the maximum fails and adds nothing: at count 1 of 2, releasing 2
// leaves the count at 1.
QAVO_WINPLAT_API BOOL WINAPI ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LONG* previousCount);

// With CREATE_SUSPENDED the start routine does not run until ResumeThread. Closing the returned
// handle does not end the thread.
QAVO_WINPLAT_API HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize,
                                            LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD flags,
                                            LPDWORD threadId);
QAVO_WINPLAT_API DWORD WINAPI ResumeThread(HANDLE thread);
QAVO_WINPLAT_API BOOL WINAPI GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
QAVO_WINPLAT_API DWORD WINAPI GetCurrentThreadId(void);
QAVO_WINPLAT_API DWORD WINAPI GetThreadId(HANDLE thread);

// Modules: only the form that finds the module holding an address. With the pin flag the module stays
// loaded until the process ends, whatever unloads it later.
#define GET_MODULE_HANDLE_EX_FLAG_PIN 0x00000001
#define GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT 0x00000002
#define GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS 0x00000004
// With the FROM_ADDRESS flag, moduleName is not text but any address inside the module, cast to
// LPCWSTR.
QAVO_WINPLAT_API BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module);

QAVO_WINPLAT_API DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds);
QAVO_WINPLAT_API DWORD WINAPI WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll,
                                                     DWORD milliseconds);
QAVO_WINPLAT_API void WINAPI Sleep(DWORD milliseconds);
QAVO_WINPLAT_API ULONGLONG WINAPI GetTickCount64(void);

QAVO_WINPLAT_API void WINAPI InitializeSRWLock(PSRWLOCK lock);
QAVO_WINPLAT_API void WINAPI AcquireSRWLockExclusive(PSRWLOCK lock);
// Release in the mode that was acquired. The lock is not recursive: a thread that acquires it
// exclusively twice blocks itself.
QAVO_WINPLAT_API void WINAPI ReleaseSRWLockExclusive(PSRWLOCK lock);
QAVO_WINPLAT_API void WINAPI AcquireSRWLockShared(PSRWLOCK lock);
QAVO_WINPLAT_API void WINAPI ReleaseSRWLockShared(PSRWLOCK lock);
QAVO_WINPLAT_API BOOL WINAPI TryAcquireSRWLockExclusive(PSRWLOCK lock);
QAVO_WINPLAT_API BOOL WINAPI TryAcquireSRWLockShared(PSRWLOCK lock);

QAVO_WINPLAT_API HANDLE WINAPI GetProcessHeap(void);
QAVO_WINPLAT_API LPVOID WINAPI HeapAlloc(HANDLE heap, DWORD flags, SIZE_T bytes);
QAVO_WINPLAT_API BOOL WINAPI HeapFree(HANDLE heap, DWORD flags, LPVOID memory);
}

// Interlocked operations: full barriers, as on Windows.
inline LONG InterlockedIncrement(LONG volatile* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedDecrement(LONG volatile* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedExchange(LONG volatile* target, LONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Unlike InterlockedIncrement this returns the old value: adding 3 to 5 returns 5 and leaves 8.
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value) {
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand) {
    // On a mismatch the builtin writes the value it found into comparand; on a match comparand
    // already equals it. Either way comparand ends as the old value: with target 7, comparand 5
    // returns 7 and stores nothing. The false asks for the strong form, as a spurious failure
    // would return comparand and look like a successful swap.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline LONGLONG InterlockedIncrement64(LONGLONG volatile* target) {
    return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedDecrement64(LONGLONG volatile* target) {
    return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedExchange64(LONGLONG volatile* target, LONGLONG value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline LONGLONG InterlockedCompareExchange64(LONGLONG volatile* target, LONGLONG exchange,
                                             LONGLONG comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value) {
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// The swap took place exactly when the returned pointer equals the comparand passed in.
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand) {
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
