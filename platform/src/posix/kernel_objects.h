// Kernel objects of the stand-in (events, semaphores, threads) and the handle table that names them.
// One process-wide lock guards the table and every object's state: waits on several objects must see
// and consume their states atomically, and the critical sections are a few instructions long.
#pragma once

#include "platform/win.h"

#include <condition_variable>
#include <mutex>

namespace winplat {
namespace kernel {

enum class Kind { Event, Semaphore, Thread };

struct WaitBlock;

// Links one blocked wait into the waiter list of one object it waits on. Filled in when linked, so a
// wait on few objects does not clear all of its links.
struct WaitLink {
    WaitBlock* block;
    WaitLink* prev;
    WaitLink* next;
};

// One blocked call of WaitForSingleObject/WaitForMultipleObjects; lives on the waiting thread's stack.
struct WaitBlock {
    std::condition_variable wake;
    WaitLink links[MAXIMUM_WAIT_OBJECTS];
};

struct Object {
    explicit Object(Kind k) : kind(k) {}
    virtual ~Object() = default;
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

    const Kind kind;
    // Handles, running waits and a running thread each hold one reference. Guarded by the kernel lock.
    LONG refs = 0;
    WaitLink* waiters = nullptr;
};

struct Event final : Object {
    Event(bool manualReset, bool initialState)
        : Object(Kind::Event), manual(manualReset), signalled(initialState) {}
    const bool manual;
    bool signalled;
};

struct Semaphore final : Object {
    Semaphore(LONG initial, LONG maximum) : Object(Kind::Semaphore), count(initial), max(maximum) {}
    LONG count;
    const LONG max;
};

struct Thread final : Object {
    Thread() : Object(Kind::Thread) {}
    LPTHREAD_START_ROUTINE start = nullptr;
    LPVOID parameter = nullptr;
    DWORD id = 0;
    DWORD suspendCount = 0;
    DWORD exitCode = STILL_ACTIVE;
    bool ended = false;
    std::condition_variable resumed; // waited on with the kernel lock
};

// The lock that guards the handle table and every object's state.
std::mutex& Lock();

// All functions below require the kernel lock to be held.

// Gives the object a new handle, which takes one reference; null when the table is full or out of memory.
HANDLE Insert(Object* object);
// Finds the object a handle names and adds a reference for the caller; null for an invalid handle.
Object* Reference(HANDLE handle);
// Looks the object up without adding a reference; null for an invalid handle.
Object* Find(HANDLE handle);
// Frees the handle and drops its reference; false for an invalid handle.
bool Remove(HANDLE handle);
// Drops one reference; the last one deletes the object.
void Release(Object* object);

// True when a wait on the object would be satisfied now.
bool IsSignalled(const Object& object);
// The side effect of a satisfied wait: an auto-reset event resets, a semaphore's count drops by one.
void Consume(Object& object);
// Wakes every wait blocked on the object so it re-examines its objects.
void WakeWaiters(const Object& object);

// Ids come from one counter for created and adopted threads alike, so they are unique while alive.
DWORD NewThreadId();
// Binds an id to the calling thread before it runs its routine.
void AdoptThreadId(DWORD id);

} // namespace kernel
} // namespace winplat
