#include "job.h"

#include "live_counts.h"

#include <mutex>

namespace mbnsim {
namespace {

// Blocks of a job's size rounded up to kGrain; larger jobs come from the heap and go back to it.
constexpr size_t kGrain = 64;
constexpr size_t kClasses = 8;
// Blocks kept per size: more than ever wait in the queue at once in ordinary use.
constexpr size_t kKept = 64;
// Blocks made at once for a size's first job: the few a stream of commands has alive at a time (its
// own, and the last one's while that platform thread finishes), so that the number of blocks alive
// settles with the first job and does not move later, when one command happens to overlap another.
constexpr size_t kFirstBlocks = 4;

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MBNSIM_KEEP_JOB_BLOCKS 0
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define MBNSIM_KEEP_JOB_BLOCKS 0
#endif
#endif
#ifndef MBNSIM_KEEP_JOB_BLOCKS
// Under the sanitizers every job is a heap block of its own, so a job used after it is gone is found.
#define MBNSIM_KEEP_JOB_BLOCKS 1
#endif

struct FreeBlock {
    FreeBlock* next;
};

struct SizeClass {
    std::mutex mu;
    FreeBlock* head = nullptr;
    size_t count = 0;
    bool started = false; // the first blocks were made
};

// Never destroyed: platform threads may end jobs while the process exits.
SizeClass* Classes() {
    static SizeClass* classes = new SizeClass[kClasses];
    return classes;
}

size_t ClassOf(size_t size) {
    return size == 0 ? 0 : (size - 1) / kGrain;
}

} // namespace

void* Job::operator new(size_t size, const std::nothrow_t&) noexcept {
    void* block = TakeBlock(size);
    if (block != nullptr) {
        Live().jobs.fetch_add(1);
    }
    return block;
}

void Job::operator delete(void* block, size_t size) noexcept {
    if (block == nullptr) {
        return;
    }
    GiveBackBlock(block, size);
    // Last: every member of the job (a reply's bytes among them) is gone by now.
    Live().jobs.fetch_sub(1);
}

void Job::operator delete(void* block, const std::nothrow_t&) noexcept {
    // Only when a job's constructor throws, which none does; its size is unknown here.
    ::operator delete(block);
    Live().jobs.fetch_sub(1);
}

void* Job::TakeBlock(size_t size) noexcept {
    const size_t index = ClassOf(size);
    if (MBNSIM_KEEP_JOB_BLOCKS == 0 || index >= kClasses) {
        return ::operator new(size, std::nothrow);
    }
    SizeClass& kept = Classes()[index];
    const size_t bytes = (index + 1) * kGrain;
    std::lock_guard<std::mutex> lock(kept.mu);
    if (!kept.started) {
        kept.started = true;
        for (size_t i = 1; i < kFirstBlocks; ++i) {
            auto* extra = static_cast<FreeBlock*>(::operator new(bytes, std::nothrow));
            if (extra == nullptr) {
                break;
            }
            extra->next = kept.head;
            kept.head = extra;
            ++kept.count;
        }
    }
    if (FreeBlock* block = kept.head) {
        kept.head = block->next;
        --kept.count;
        return block;
    }
    return ::operator new(bytes, std::nothrow);
}

void Job::GiveBackBlock(void* block, size_t size) noexcept {
    const size_t index = ClassOf(size);
    if (MBNSIM_KEEP_JOB_BLOCKS != 0 && index < kClasses) {
        SizeClass& kept = Classes()[index];
        std::lock_guard<std::mutex> lock(kept.mu);
        if (kept.count < kKept) {
            auto* free = static_cast<FreeBlock*>(block);
            free->next = kept.head;
            kept.head = free;
            ++kept.count;
            return;
        }
    }
    ::operator delete(block);
}

} // namespace mbnsim
