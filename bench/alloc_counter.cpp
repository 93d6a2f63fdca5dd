/*
 * Replaces the C allocation functions of the process with hooks that update one shared tally and
 * then forward to glibc's __libc_ entry points. While attribution is on, an allocating hook also
 * captures its call stack, and the tally matches the frames against code ranges. StartAttribution
 * builds those ranges from the objects loaded at that moment, so a library loaded later has none.
 */
#include "bench/alloc_counter.h"
#include "bench/alloc_tally.h"

#include <execinfo.h>
#include <link.h>

#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>

extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void* __libc_memalign(size_t alignment, size_t size);
void __libc_free(void* block);
}

// The counting code lives in a section of its own, so the walk of the stack can pass over it.
#define QAVO_ALLOC_HOOK __attribute__((section("qavo_alloc_hooks"), used, noinline))

namespace {

bench::AllocTally g_Tally;
thread_local bool t_Inside = false; // this thread is already walking its stack

int OwnerOf(const char* path, bool mainProgram) {
    if (mainProgram)
        return static_cast<int>(bench::AllocOwner::Host);
    if (std::strstr(path, "dov_wwan") != nullptr)
        return static_cast<int>(bench::AllocOwner::Module);
    if (std::strstr(path, "mbnsim") != nullptr)
        return static_cast<int>(bench::AllocOwner::Simulator);
    return -1; // the platform stand-in, the run-times, the loader
}

int AddObject(dl_phdr_info* info, size_t, void*) {
    const bool mainProgram = info->dlpi_name == nullptr || info->dlpi_name[0] == 0;
    const int owner = OwnerOf(info->dlpi_name != nullptr ? info->dlpi_name : "", mainProgram);
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const ElfW(Phdr)& header = info->dlpi_phdr[i];
        // Frames hold return addresses, so only executable segments can match.
        if (header.p_type != PT_LOAD || (header.p_flags & PF_X) == 0)
            continue;
        // p_vaddr is relative to the load base: base 0x70000000, p_vaddr 0x1000 and p_memsz 0x500
        // give 0x70001000 up to, not including, 0x70001500.
        const uintptr_t start = info->dlpi_addr + header.p_vaddr;
        g_Tally.AddRange(start, start + header.p_memsz, owner);
    }
    // A nonzero return would end dl_iterate_phdr before the remaining objects.
    return 0;
}

// The linker defines these bounds from the section's name, so renaming the section means renaming
// both.
extern "C" const char __start_qavo_alloc_hooks[];
extern "C" const char __stop_qavo_alloc_hooks[];

// If backtrace allocates, the hook re-enters here: t_Inside stops the recursion, and that nested
// call is counted but charged to no owner.
QAVO_ALLOC_HOOK void Count() {
    g_Tally.CountCall();
    if (!g_Tally.Attributing() || t_Inside)
        return;
    t_Inside = true;
    void* frames[48];
    g_Tally.Charge(frames, backtrace(frames, 48));
    t_Inside = false;
}

} // namespace

extern "C" {
QAVO_ALLOC_HOOK void* malloc(size_t size) {
    Count();
    return __libc_malloc(size);
}
QAVO_ALLOC_HOOK void* calloc(size_t count, size_t size) {
    Count();
    return __libc_calloc(count, size);
}
QAVO_ALLOC_HOOK void* realloc(void* block, size_t size) {
    // One call whether the block moves or not; the old block never adds to the frees.
    Count();
    return __libc_realloc(block, size);
}
QAVO_ALLOC_HOOK void* memalign(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
QAVO_ALLOC_HOOK void* aligned_alloc(size_t alignment, size_t size) {
    Count();
    return __libc_memalign(alignment, size);
}
QAVO_ALLOC_HOOK int posix_memalign(void** out, size_t alignment, size_t size) {
    Count();
    void* block = __libc_memalign(alignment, size);
    // On failure *out is left untouched.
    if (block == nullptr)
        return ENOMEM;
    *out = block;
    return 0;
}
QAVO_ALLOC_HOOK void free(void* block) {
    if (block != nullptr)
        g_Tally.CountFree();
    __libc_free(block);
}
}

bench::AllocCounts bench::Allocations() {
    return g_Tally.Read();
}

void bench::WatchLoadedModules() {}

void bench::StartAttribution() {
    void* warm[4];
    backtrace(warm, 4); // loads the unwinder now, not inside a counted allocation
    g_Tally.ClearRanges();
    // The counting code itself first: it lies inside the program's own range.
    g_Tally.AddRange(reinterpret_cast<uintptr_t>(__start_qavo_alloc_hooks),
                     reinterpret_cast<uintptr_t>(__stop_qavo_alloc_hooks), -1);
    dl_iterate_phdr(&AddObject, nullptr);
    // Comes last, because this store publishes the finished ranges to threads that load the flag
    // with acquire.
    g_Tally.StartAttribution();
}

void bench::StopAttribution() {
    g_Tally.StopAttribution();
}
