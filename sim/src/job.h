// One unit of work for the platform's threads: a completion, a notification, a model tick. Each task
// is one object (no std::function and its own allocation around it).
#pragma once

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
