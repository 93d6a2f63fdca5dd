// Test-only control of the POSIX stand-in: fault injection and live-resource counters.
// Not available in the Windows build; tests that use it are POSIX-only.
#pragma once

#include "platform/win.h"

#ifdef _WIN32
#error "platform/testing.h is part of the POSIX stand-in only"
#endif

extern "C" {

// Fault points, by the name of the call that fails:
//   "CreateEventW" "CreateSemaphoreW" "CreateThread" "DuplicateHandle" "HeapAlloc" "CoTaskMemAlloc"
//   "SafeArrayCreate" "SafeArrayCreateVector" "SafeArrayPutElement" "SafeArrayGetElement"
//   "SafeArrayGetLBound" "SafeArrayGetUBound" "SafeArrayAccessData" "CoInitializeEx"
//   "CoIncrementMTAUsage" "StringFromIID" "IIDFromString" "SysAllocString"
// Calls that return an HRESULT return `result`; calls that return a handle, pointer or BOOL fail the
// Windows way (null, FALSE) and leave `result` as the last error: a Win32 error wrapped by
// HRESULT_FROM_WIN32 (0x8007xxxx) is stored as its low 16 bits, so
// HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY) gives GetLastError() == ERROR_NOT_ENOUGH_MEMORY; any other
// value is stored unchanged. A failed DuplicateHandle still closes its source when asked to with
// DUPLICATE_CLOSE_SOURCE, as Windows does; it counts only calls whose source handle is valid.
//
// Arms the point so that the `nth` call from now (1 = the next one) fails, and the `count` - 1 calls
// after it too (count 0: every call from the nth on). Re-arming a point replaces its earlier setting.
// Returns FALSE for an unknown name or nth 0.
QAVO_WINPLAT_API BOOL qavo_fault_arm(const char* point, ULONG nth, ULONG count, HRESULT result);
// Disarms every point and zeroes every call counter.
QAVO_WINPLAT_API void qavo_fault_reset(void);
// Calls made of a fault point since the last reset (failed ones included).
QAVO_WINPLAT_API ULONG qavo_fault_calls(const char* point);
// Calls of a fault point that were made to fail since the last reset.
QAVO_WINPLAT_API ULONG qavo_fault_failures(const char* point);

// Live-resource counters, for leak checks in tests and allocation counts in benchmarks.
struct qavo_platform_stats {
    LONG live_handles;       // kernel handles open (events, semaphores, threads, duplicates)
    LONG live_heap_blocks;   // HeapAlloc blocks not yet freed
    LONG live_task_blocks;   // CoTaskMemAlloc blocks not yet freed
    LONG live_bstrs;         // BSTRs not yet freed
    LONG live_safearrays;    // safe arrays not yet destroyed
    LONGLONG heap_allocs;    // HeapAlloc calls that succeeded, ever
    LONGLONG task_allocs;    // CoTaskMemAlloc calls that succeeded, ever
    LONG registered_classes; // class objects registered with CoRegisterClassObject
    LONG mta_usage;          // outstanding CoIncrementMTAUsage cookies plus MTA-initialised threads
    // Threads blocked right now, so a test can tell that a thread has really started to wait before it
    // acts, without sleeping.
    LONG blocked_waits; // in WaitForSingleObject/WaitForMultipleObjects with a wait that is not satisfied
    LONG parked_srw;    // in an SRW lock acquisition that has to wait for the lock
};
QAVO_WINPLAT_API void qavo_platform_get_stats(qavo_platform_stats* stats);

// Called (on the destroying thread) whenever SafeArrayDestroy refuses an array because it is locked,
// so a lender that keeps its arrays locked while a borrower holds them can tell the borrower tried to
// free one. Null removes the hook.
typedef void (*qavo_locked_destroy_hook)(SAFEARRAY* array);
QAVO_WINPLAT_API void qavo_set_locked_destroy_hook(qavo_locked_destroy_hook hook);
}
