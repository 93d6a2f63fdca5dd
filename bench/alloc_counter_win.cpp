// The Windows form of bench/alloc_counter.h. Every allocator of a Windows process ends in the heap
// functions (malloc and operator new in msvcrt's HeapAlloc, CoTaskMemAlloc, SysAllocString and the
// safe arrays of oleaut32 in combase's), and each module calls them through its import table. So the
// import-table entries of HeapAlloc, HeapReAlloc and HeapFree (and their ntdll names) in every loaded
// module are pointed at counters here, which then call ntdll. Calls inside ntdll itself are not seen;
// those are the loader's and the system's own.
//
// Attribution works as on POSIX: the innermost frame of the call stack that lies in the module, the
// simulator or the host program owns the allocation; system DLLs and the run-times are passed over.
#include "bench/alloc_counter.h"
#include "bench/alloc_tally.h"

#include <windows.h>
#include <psapi.h>

#include <atomic>
#include <cstdint>
#include <cstring>

namespace {

using AllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, SIZE_T);
using ReAllocFn = LPVOID(WINAPI*)(HANDLE, DWORD, LPVOID, SIZE_T);
using FreeFn = BOOL(WINAPI*)(HANDLE, DWORD, LPVOID);

AllocFn g_Alloc = nullptr;
ReAllocFn g_ReAlloc = nullptr;
FreeFn g_Free = nullptr;

bench::AllocTally g_Tally;
// Set while this thread walks its stack. A Windows TLS slot, not thread_local: MinGW's emulated TLS
// allocates on a thread's first use, which would come back here.
const DWORD g_InsideSlot = TlsAlloc();

__attribute__((noinline)) void Count() {
    g_Tally.CountCall();
    if (!g_Tally.Attributing() || g_InsideSlot == TLS_OUT_OF_INDEXES || TlsGetValue(g_InsideSlot) != nullptr)
        return;
    TlsSetValue(g_InsideSlot, reinterpret_cast<void*>(1));
    void* frames[48];
    // This function and the hook that called it are not the caller.
    g_Tally.Charge(frames, RtlCaptureStackBackTrace(2, 48, frames, nullptr));
    TlsSetValue(g_InsideSlot, nullptr);
}

__attribute__((noinline)) LPVOID WINAPI CountedAlloc(HANDLE heap, DWORD flags, SIZE_T bytes) {
    Count();
    return g_Alloc(heap, flags, bytes);
}

__attribute__((noinline)) LPVOID WINAPI CountedReAlloc(HANDLE heap, DWORD flags, LPVOID block, SIZE_T bytes) {
    Count();
    return g_ReAlloc(heap, flags, block, bytes);
}

BOOL WINAPI CountedFree(HANDLE heap, DWORD flags, LPVOID block) {
    if (block != nullptr)
        g_Tally.CountFree();
    return g_Free(heap, flags, block);
}

void* HookFor(const char* name) {
    if (std::strcmp(name, "HeapAlloc") == 0 || std::strcmp(name, "RtlAllocateHeap") == 0)
        return reinterpret_cast<void*>(&CountedAlloc);
    if (std::strcmp(name, "HeapReAlloc") == 0 || std::strcmp(name, "RtlReAllocateHeap") == 0)
        return reinterpret_cast<void*>(&CountedReAlloc);
    if (std::strcmp(name, "HeapFree") == 0 || std::strcmp(name, "RtlFreeHeap") == 0)
        return reinterpret_cast<void*>(&CountedFree);
    return nullptr;
}

// Points the module's import-table entries of the heap functions at the counters; entries already
// pointed there are left as they are.
void PatchModule(HMODULE module) {
    auto* base = reinterpret_cast<BYTE*>(module);
    const auto* dos = reinterpret_cast<const IMAGE_DOS_HEADER*>(base);
    if (dos->e_magic != IMAGE_DOS_SIGNATURE)
        return;
    const auto* nt = reinterpret_cast<const IMAGE_NT_HEADERS*>(base + dos->e_lfanew);
    const IMAGE_DATA_DIRECTORY& dir = nt->OptionalHeader.DataDirectory[IMAGE_DIRECTORY_ENTRY_IMPORT];
    if (dir.VirtualAddress == 0)
        return;
    for (auto* desc = reinterpret_cast<IMAGE_IMPORT_DESCRIPTOR*>(base + dir.VirtualAddress); desc->Name != 0;
         ++desc) {
        if (desc->OriginalFirstThunk == 0)
            continue; // no names to match the entries with
        auto* names = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->OriginalFirstThunk);
        auto* slots = reinterpret_cast<IMAGE_THUNK_DATA*>(base + desc->FirstThunk);
        for (; names->u1.AddressOfData != 0; ++names, ++slots) {
            if (IMAGE_SNAP_BY_ORDINAL(names->u1.Ordinal))
                continue;
            const auto* byName =
                reinterpret_cast<const IMAGE_IMPORT_BY_NAME*>(base + names->u1.AddressOfData);
            void* hook = HookFor(reinterpret_cast<const char*>(byName->Name));
            if (hook == nullptr || reinterpret_cast<void*>(slots->u1.Function) == hook)
                continue;
            DWORD old = 0;
            if (VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, PAGE_READWRITE, &old)) {
                slots->u1.Function = reinterpret_cast<ULONG_PTR>(hook);
                VirtualProtect(&slots->u1.Function, sizeof slots->u1.Function, old, &old);
            }
        }
    }
}

void PatchAll() {
    static const bool resolved = [] {
        HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
        g_Alloc =
            reinterpret_cast<AllocFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlAllocateHeap")));
        g_ReAlloc =
            reinterpret_cast<ReAllocFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlReAllocateHeap")));
        g_Free = reinterpret_cast<FreeFn>(reinterpret_cast<void*>(GetProcAddress(ntdll, "RtlFreeHeap")));
        return g_Alloc != nullptr && g_ReAlloc != nullptr && g_Free != nullptr;
    }();
    if (!resolved)
        return;
    HMODULE modules[512];
    DWORD needed = 0;
    if (!K32EnumProcessModules(GetCurrentProcess(), modules, sizeof modules, &needed))
        return;
    const DWORD count = needed / sizeof(HMODULE);
    HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    for (DWORD i = 0; i < count && i < 512; ++i) {
        if (modules[i] != ntdll)
            PatchModule(modules[i]);
    }
}

// Counting starts before main, so that every allocation of the run is seen.
const bool s_Patched = (PatchAll(), true);

void AddRange(HMODULE module, int owner) {
    MODULEINFO info{};
    if (module == nullptr || !K32GetModuleInformation(GetCurrentProcess(), module, &info, sizeof info))
        return;
    const auto start = reinterpret_cast<uintptr_t>(info.lpBaseOfDll);
    g_Tally.AddRange(start, start + info.SizeOfImage, owner);
}

} // namespace

bench::AllocCounts bench::Allocations() {
    return g_Tally.Read();
}

void bench::WatchLoadedModules() {
    (void)s_Patched;
    PatchAll();
}

void bench::StartAttribution() {
    WatchLoadedModules();
    g_Tally.ClearRanges();
    AddRange(GetModuleHandleW(L"dov_wwan.dll"), static_cast<int>(AllocOwner::Module));
    AddRange(GetModuleHandleW(L"mbnsim.dll"), static_cast<int>(AllocOwner::Simulator));
    AddRange(GetModuleHandleW(nullptr), static_cast<int>(AllocOwner::Host));
    g_Tally.StartAttribution();
}

void bench::StopAttribution() {
    g_Tally.StopAttribution();
}
