#include "dispatcher.h"

#include <algorithm>
#include <utility>

namespace mbnsim {

namespace {
thread_local const Dispatcher* t_worker = nullptr;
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
    std::lock_guard<std::mutex> lock(mu_);
    if (!running_) {
        return false;
    }
    Entry entry;
    entry.avoid = std::this_thread::get_id();
    entry.seq = nextSeq_++;
    if (!task.background) {
        ++foreground_;
    }
    entry.task = std::move(task);
    auto pos = std::find_if(queue_.begin(), queue_.end(),
                            [&](const Entry& queued) { return queued.task.due > entry.task.due; });
    queue_.insert(pos, std::move(entry));
    // One waiting worker is enough: the poster itself is running, so whichever waits may take it, and
    // a worker that takes a task while more remain wakes the others. In the single mode only the
    // first worker may take it, so all are woken.
    if (single_) {
        wake_.notify_all();
    } else {
        wake_.notify_one();
    }
    return true;
}

std::vector<Dispatcher::Task> Dispatcher::Purge(int modem) {
    std::vector<Task> removed;
    std::lock_guard<std::mutex> lock(mu_);
    for (auto it = queue_.begin(); it != queue_.end();) {
        if (modem != 0 && it->task.modem != modem) {
            ++it;
            continue;
        }
        if (!it->task.background) {
            --foreground_;
        }
        removed.push_back(std::move(it->task));
        it = queue_.erase(it);
    }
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

std::list<Dispatcher::Entry>::iterator Dispatcher::NextFor(std::thread::id self, unsigned index) {
    if (single_) {
        return index == 0 ? queue_.begin() : queue_.end();
    }
    return std::find_if(queue_.begin(), queue_.end(),
                        [&](const Entry& entry) { return entry.avoid != self; });
}

void Dispatcher::SetMode(bool single, bool serial) {
    std::lock_guard<std::mutex> lock(mu_);
    single_ = single;
    serial_ = serial;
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
        auto next = NextFor(self, index);
        if (next == queue_.end()) {
            wake_.wait(lock);
            continue;
        }
        if (next->task.due > Clock::now()) {
            // A copy: the entry may be taken or purged while this worker waits.
            const Clock::time_point due = next->task.due;
            wake_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(next->task);
        queue_.erase(next);
        // Another worker may be the only one allowed to run what is now at the head.
        if (!queue_.empty()) {
            wake_.notify_all();
        }
        const bool serial = serial_;
        lock.unlock();
        if (task.run) {
            if (serial) {
                std::lock_guard<std::recursive_mutex> run(runMu_);
                task.run();
            } else {
                task.run();
            }
        }
        const bool background = task.background;
        task.run = nullptr; // drop captured references before the task counts as done
        task.fail = nullptr;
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
