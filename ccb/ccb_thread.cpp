/*
 * Starts threads through a heap record that carries function and argument across CreateThread; the
 * new thread frees it, or the creator does when the start fails.
 */
#include "ccb/ccb_thread.h"

#include "ccb/ccb_memory.h"

namespace {

struct StartRecord {
    qavo_ccb_thread_fn function;
    void* argument;
};

DWORD WINAPI StartRoutine(LPVOID parameter) {
    auto* start = static_cast<StartRecord*>(parameter);
    const qavo_ccb_thread_fn function = start->function;
    void* argument = start->argument;
    // Freed before the call, so a function that never returns does not keep the record allocated.
    qavo_ccb_delete(start);
    if (function != nullptr)
        function(argument);
    return 0;
}

} // namespace

StatusCode qavo_ccb_thread_create(HANDLE* thread, qavo_ccb_thread_fn function, void* argument) {
    if (thread == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    auto* start = qavo_ccb_new<StartRecord>();
    if (start == nullptr)
        return QAVO_E_NO_MEMORY;
    start->function = function;
    start->argument = argument;
    // Once this succeeds the record belongs to the new thread and may already be gone.
    const HANDLE created = CreateThread(nullptr, 0, &StartRoutine, start, 0, nullptr);
    if (created == nullptr) {
        qavo_ccb_delete(start);
        return QAVO_E_UNSPECIFIED;
    }
    *thread = created;
    return QAVO_OK;
}
