// One unit of work for the platform's threads: a completion, a notification, a model tick. Each task
// is one object (no std::function and its own allocation around it), and its memory comes back for
// the next task: a few blocks of each size are kept, so a steady stream of commands allocates none.
#pragma once

#include <cstddef>
#include <memory>
#include <new>
#include <utility>

namespace mbnsim {

class Job {
  public:
    Job() = default;
    Job(const Job&) = delete;
    Job& operator=(const Job&) = delete;
    virtual ~Job() = default;
    virtual void Run() = 0;

    // Jobs are made with new (std::nothrow) only; the blocks are kept for reuse (job.cpp).
    static void* operator new(size_t size, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, const std::nothrow_t&) noexcept;
    static void operator delete(void* block, size_t size) noexcept;

  private:
    static void* TakeBlock(size_t size) noexcept;
    static void GiveBackBlock(void* block, size_t size) noexcept;
};
using JobPtr = std::unique_ptr<Job>;

template <typename Fn> class FnJob final : public Job {
  public:
    explicit FnJob(Fn fn) : fn_(std::move(fn)) {}
    void Run() override { fn_(); }

  private:
    Fn fn_;
};

// Null when out of memory: the work is dropped, as a full queue would drop it.
template <typename Fn> JobPtr MakeJob(Fn fn) {
    return JobPtr(new (std::nothrow) FnJob<Fn>(std::move(fn)));
}

} // namespace mbnsim
