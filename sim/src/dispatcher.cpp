#include "dispatcher.h"

#include <algorithm>
#include <utility>

namespace mbnsim {

namespace {
thread_local const Dispatcher* t_worker = nullptr;
constexpr size_t kQueueReserve = 256;
} // namespace

Dispatcher::~Dispatcher() {
    Stop();
}

bool Dispatcher::Start(unsigned workers, std::function<void()> enter, std::function<void()> leave) {
    std::unique_lock<std::mutex> lock(mu_);
    if (running_) {
        return true;
    }
    enter_ = std::move(enter);
    leave_ = std::move(leave);
    stopping_ = false;
    try {
        queue_.reserve(kQueueReserve);
        for (unsigned i = 0; i < workers; ++i) {
            workers_.emplace_back([this, i] { Work(i); });
        }
    } catch (...) {
        stopping_ = true;
        std::vector<std::thread> started;
        started.swap(workers_);
        lock.unlock();
        wake_.notify_all();
        for (std::thread& worker : started) {
            worker.join();
        }
        return false;
    }
    running_ = true;
    return true;
}

std::vector<Dispatcher::Task> Dispatcher::Stop() {
    std::vector<std::thread> workers;
    std::vector<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_) {
            return dropped;
        }
        running_ = false;
        stopping_ = true;
        workers.swap(workers_);
        for (Entry& entry : queue_) {
            if (!entry.task.background) {
                --foreground_;
            }
            dropped.push_back(std::move(entry.task));
        }
        queue_.clear();
    }
    wake_.notify_all();
    for (std::thread& worker : workers) {
        worker.join();
    }
    std::lock_guard<std::mutex> lock(mu_);
    idle_.notify_all();
    return dropped;
}

bool Dispatcher::Running() const {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
}

bool Dispatcher::Post(Task task) {
    bool all = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_ || task.job == nullptr) {
            return false;
        }
        Entry entry;
        entry.avoid = std::this_thread::get_id();
        entry.seq = nextSeq_++;
        if (!task.background) {
            ++foreground_;
        }
        entry.task = std::move(task);
        auto pos = std::upper_bound(
            queue_.begin(), queue_.end(), entry.task.due,
            [](Clock::time_point due, const Entry& queued) { return due < queued.task.due; });
        queue_.insert(pos, std::move(entry));
        all = single_;
    }
    // Woken after unlocking, so the worker does not wake into a held lock. One waiting worker is
    // enough: the poster itself is running, so whichever waits may take it, and a worker that takes a
    // task while more remain wakes the others. In the single mode only the first worker may take it.
    if (all) {
        wake_.notify_all();
    } else {
        wake_.notify_one();
    }
    return true;
}

std::vector<Dispatcher::Task> Dispatcher::Purge(int modem) {
    std::vector<Task> removed;
    std::lock_guard<std::mutex> lock(mu_);
    auto keep = queue_.begin();
    for (auto it = queue_.begin(); it != queue_.end(); ++it) {
        if (modem != 0 && it->task.modem != modem) {
            if (keep != it) {
                *keep = std::move(*it);
            }
            ++keep;
            continue;
        }
        if (!it->task.background) {
            --foreground_;
        }
        removed.push_back(std::move(it->task));
    }
    queue_.erase(keep, queue_.end());
    if (foreground_ == 0) {
        idle_.notify_all();
    }
    return removed;
}

bool Dispatcher::WaitIdle(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return foreground_ == 0; });
}

int32_t Dispatcher::Busy() const {
    std::lock_guard<std::mutex> lock(mu_);
    return foreground_;
}

size_t Dispatcher::NextFor(std::thread::id self, unsigned index) const {
    if (single_) {
        return index == 0 ? 0 : queue_.size();
    }
    for (size_t i = 0; i < queue_.size(); ++i) {
        if (queue_[i].avoid != self) {
            return i;
        }
    }
    return queue_.size();
}

void Dispatcher::SetMode(bool single, bool serial) {
    {
        std::lock_guard<std::mutex> lock(mu_);
        single_ = single;
        serial_ = serial;
    }
    wake_.notify_all();
}

void Dispatcher::RunSerial(const std::function<void()>& fn) {
    bool serial = false;
    {
        std::lock_guard<std::mutex> lock(mu_);
        serial = serial_;
    }
    if (!serial) {
        fn();
        return;
    }
    std::lock_guard<std::recursive_mutex> run(runMu_);
    fn();
}

bool Dispatcher::OnWorker() const {
    return t_worker == this;
}

void Dispatcher::NoteDoneLocked() {
    if (--foreground_ == 0) {
        idle_.notify_all();
    }
}

void Dispatcher::Work(unsigned index) {
    t_worker = this;
    std::function<void()> enter;
    std::function<void()> leave;
    {
        std::lock_guard<std::mutex> lock(mu_);
        enter = enter_;
        leave = leave_;
    }
    if (enter) {
        enter();
    }
    const std::thread::id self = std::this_thread::get_id();
    std::unique_lock<std::mutex> lock(mu_);
    while (!stopping_) {
        const size_t next = NextFor(self, index);
        if (next == queue_.size()) {
            wake_.wait(lock);
            continue;
        }
        if (queue_[next].task.due > Clock::now()) {
            // A copy: the entry may be taken or purged while this worker waits.
            const Clock::time_point due = queue_[next].task.due;
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(queue_[next].task);
        queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(next));
        // Another worker may be the only one allowed to run what is now at the head.
        const bool more = !queue_.empty();
        const bool serial = serial_;
        lock.unlock();
        if (more) {
            wake_.notify_all();
        }
        if (serial) {
            std::lock_guard<std::recursive_mutex> run(runMu_);
            task.job->Run();
        } else {
            task.job->Run();
        }
        const bool background = task.background;
        task.job.reset(); // drop captured references before the task counts as done
        lock.lock();
        if (!background) {
            NoteDoneLocked();
        }
    }
    lock.unlock();
    if (leave) {
        leave();
    }
}

} // namespace mbnsim
