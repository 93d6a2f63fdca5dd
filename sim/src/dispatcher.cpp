/*
 * Runs posted tasks on a fixed set of worker threads in order of due time. Post hands a task that
 * is already due straight to a parked worker or inserts it into the sorted queue, and wakes at
 * most one worker. Work loops over NextTask, which takes a handed task, then a due queue entry, or
 * parks until the next due time. mu_ guards the queue, the parked list and the foreground count;
 * that count rises in Post, falls when a task finishes, is purged or is dropped by Stop, and is
 * what WaitIdle watches. Post accepts tasks only between Start and Stop.
 */
#include "dispatcher.h"

#include <algorithm>
#include <utility>

namespace mbnsim {

namespace {
// Holds the dispatcher's address rather than a flag, so a worker of one Dispatcher does not pass
// for a worker of another in OnWorker.
thread_local const Dispatcher* t_worker = nullptr;
constexpr size_t kQueueReserve = 256;
} // namespace

Dispatcher::~Dispatcher() {
    Stop();
}

// A call while already running returns true and ignores its arguments; the first hooks and worker
// count stay in force.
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
        // A worker is on the parked list at most once, so this capacity suffices and parking does
        // not have to allocate.
        parked_.reserve(workers);
        for (unsigned i = 0; i < workers; ++i) {
            auto worker = std::make_unique<Worker>();
            worker->index = i;
            Worker* self = worker.get();
            workers_.push_back(std::move(worker));
            // The new thread blocks on mu_ at the start of Work until Start releases it, so it
            // finds both hooks set.
            self->thread = std::thread([this, self] { Work(*self); });
        }
    } catch (...) {
        // Threads already started need mu_ to see stopping_ and leave, so the lock is released
        // before the joins. The last Worker may have no thread if creating it threw, hence the
        // joinable test.
        stopping_ = true;
        WakeAllLocked();
        std::vector<std::unique_ptr<Worker>> started;
        started.swap(workers_);
        lock.unlock();
        for (auto& worker : started) {
            if (worker->thread.joinable()) {
                worker->thread.join();
            }
        }
        return false;
    }
    running_ = true;
    return true;
}

// Returns the queued tasks that were not run, so their captured references are destroyed outside
// mu_. Tasks already running or handed over are completed first, because the joins wait for them.
// Call it from outside the workers: a worker would be joining itself.
std::vector<Dispatcher::Task> Dispatcher::Stop() {
    std::vector<std::unique_ptr<Worker>> workers;
    std::vector<Task> dropped;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_) {
            return dropped;
        }
        running_ = false;
        stopping_ = true;
        // Every worker sees stopping_ before it parks again; the parked ones are woken here.
        WakeAllLocked();
        workers.swap(workers_);
        for (Entry& entry : queue_) {
            if (!entry.task.background) {
                --foreground_;
            }
            dropped.push_back(std::move(entry.task));
        }
        queue_.clear();
    }
    for (auto& worker : workers) {
        worker->thread.join();
    }
    // Dropping queued tasks lowered foreground_ without a notification, so waiters in WaitIdle are
    // told to look again here.
    std::lock_guard<std::mutex> lock(mu_);
    idle_.notify_all();
    return dropped;
}

bool Dispatcher::Running() const {
    std::lock_guard<std::mutex> lock(mu_);
    return running_;
}

// Fills the gap with the last element, so order is lost: taking index 0 of A, B, C leaves C, B.
// Indexes found earlier are stale afterwards.
Dispatcher::Worker* Dispatcher::TakeLocked(size_t at) {
    Worker* worker = parked_[at];
    parked_[at] = parked_.back();
    parked_.pop_back();
    worker->parked = false;
    return worker;
}

void Dispatcher::WakeAllLocked() {
    for (Worker* worker : parked_) {
        worker->parked = false;
    }
    parked_.clear();
    // Rare (a stop, a change of mode): the woken may run into the held lock.
    for (auto& worker : workers_) {
        worker->parker.Unpark();
    }
}

// Picks a parked worker to wake for a task due at the given time, or null if no wake is needed or
// possible. The one with the latest deadline is taken: for a task due at 50, workers parked until
// 80 and 200 give the second, while one parked until 30 gives null.
Dispatcher::Worker* Dispatcher::ChooseLocked(Clock::time_point due, std::thread::id avoid) {
    if (single_) {
        // Only the first worker runs tasks, whoever posted them.
        for (size_t i = 0; i < parked_.size(); ++i) {
            if (parked_[i]->index == 0) {
                return parked_[i]->until <= due ? nullptr : TakeLocked(i);
            }
        }
        return nullptr;
    }
    size_t best = parked_.size();
    for (size_t i = parked_.size(); i-- > 0;) {
        const Worker& worker = *parked_[i];
        if (worker.id == avoid) {
            continue;
        }
        if (worker.until <= due) {
            return nullptr; // it wakes in time and takes the task (or an earlier one) itself
        }
        if (best == parked_.size() || worker.until > parked_[best]->until) {
            best = i;
        }
    }
    return best == parked_.size() ? nullptr : TakeLocked(best);
}

bool Dispatcher::TakeHanded(Worker& self, Task* task) {
    // The acquire pairs with the release in Post and makes the task written there visible.
    // Clearing the flag can be relaxed, because nobody hands over again until this worker has
    // parked under mu_.
    if (!self.handed.load(std::memory_order_acquire)) {
        return false;
    }
    *task = std::move(self.task);
    self.handed.store(false, std::memory_order_relaxed);
    return true;
}

// Must be entered with the lock held. Returns true with the lock released and a task to run, or
// false with the lock still held when stopping; Work depends on both.
bool Dispatcher::NextTask(std::unique_lock<std::mutex>& lock, Worker& self, Task* task) {
    for (;;) {
        // Checked before stopping_: a handed task is no longer in the queue, so Stop cannot return
        // it, and leaving it would keep foreground_ above zero.
        if (TakeHanded(self, task)) {
            lock.unlock();
            return true;
        }
        if (stopping_) {
            return false;
        }
        const size_t next = NextFor(self.id, self.index);
        Clock::time_point until = Clock::time_point::max();
        if (next != queue_.size()) {
            // A copy: the entry may be taken or purged while this worker waits.
            const Clock::time_point due = queue_[next].task.due;
            if (due <= Clock::now()) {
                *task = std::move(queue_[next].task);
                queue_.erase(queue_.begin() + static_cast<std::ptrdiff_t>(next));
                // What remains needs a worker of its own, unless a parked one wakes in time for it.
                Worker* other =
                    queue_.empty() ? nullptr : ChooseLocked(queue_.front().task.due, queue_.front().avoid);
                // Released before Unpark so that the woken worker does not run straight into a
                // held lock.
                lock.unlock();
                if (other != nullptr) {
                    other->parker.Unpark();
                }
                return true;
            }
            until = due;
        }
        // The worker joins the list before the lock is released, so a Post that follows can
        // already find it and read its deadline.
        self.parked = true;
        self.until = until;
        parked_.push_back(&self);
        lock.unlock();
        self.parker.Park(until);
        // A task handed over is this worker's alone: no lock is needed to take it.
        if (TakeHanded(self, task)) {
            return true;
        }
        lock.lock();
        // If the flag is clear, a post may have handed over a task after the check above; the top
        // of the loop picks it up.
        if (self.parked) {
            // Woken by its deadline (or for no reason), not taken off the list by a post.
            auto it = std::find(parked_.begin(), parked_.end(), &self);
            TakeLocked(static_cast<size_t>(it - parked_.begin()));
        }
    }
}

bool Dispatcher::Post(Task task) {
    Worker* wake = nullptr;
    {
        std::lock_guard<std::mutex> lock(mu_);
        if (!running_ || task.job == nullptr) {
            return false;
        }
        // Counted when posted, not when started, so WaitIdle also waits for foreground tasks whose
        // due time is still ahead.
        if (!task.background) {
            ++foreground_;
        }
        const Clock::time_point due = task.due;
        const std::thread::id avoid = std::this_thread::get_id();
        // Due now with nothing queued before it: straight to a parked worker, past the queue.
        if (queue_.empty() && due <= Clock::now()) {
            wake = ChooseLocked(due, avoid);
            if (wake != nullptr) {
                wake->task = std::move(task);
                wake->handed.store(true, std::memory_order_release);
            }
        }
        if (wake == nullptr) {
            Entry entry;
            // NextFor skips entries posted by the asking worker, so outside single mode a task
            // posted from within a task runs on another thread.
            entry.avoid = avoid;
            entry.seq = nextSeq_++;
            entry.task = std::move(task);
            // upper_bound places equal due times in posting order: with 10, 20, 20 queued, a new
            // 20 goes to index 3.
            auto pos = std::upper_bound(
                queue_.begin(), queue_.end(), due,
                [](Clock::time_point at, const Entry& queued) { return at < queued.task.due; });
            queue_.insert(pos, std::move(entry));
            // With no worker parked, every worker is running and looks at the queue before it parks.
            wake = ChooseLocked(due, avoid);
        }
    }
    if (wake != nullptr) {
        wake->parker.Unpark();
    }
    return true;
}

// Removes the queued tasks of one modem, or the whole queue for 0, and compacts the rest in place
// in their order. Running or handed tasks are untouched. The removed ones are returned so that
// they are destroyed after mu_ is released.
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

// Returns false if foreground tasks remain at the timeout; background tasks do not hold it up.
bool Dispatcher::WaitIdle(uint32_t timeoutMs) {
    std::unique_lock<std::mutex> lock(mu_);
    return idle_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [this] { return foreground_ == 0; });
}

int32_t Dispatcher::Busy() const {
    std::lock_guard<std::mutex> lock(mu_);
    return foreground_;
}

// queue_.size() means nothing to run. With entries avoiding A and B in that order, worker A gets 1
// and worker B gets 0.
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
    std::lock_guard<std::mutex> lock(mu_);
    single_ = single;
    // Atomic because Work and RunSerial read it without mu_; a task already started keeps the mode
    // it began with.
    serial_.store(serial);
    WakeAllLocked(); // each looks again at what it may run now
}

void Dispatcher::RunSerial(const std::function<void()>& fn) {
    if (!serial_.load()) {
        fn();
        return;
    }
    // Recursive, so a task that Work runs under runMu_ can call RunSerial without blocking on
    // itself.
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

void Dispatcher::Work(Worker& self) {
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
    std::unique_lock<std::mutex> lock(mu_);
    // Written under mu_, since ChooseLocked compares this id on other threads.
    self.id = std::this_thread::get_id();
    Task task;
    while (NextTask(lock, self, &task)) {
        if (serial_.load()) {
            std::lock_guard<std::recursive_mutex> run(runMu_);
            task.job->Run();
        } else {
            task.job->Run();
        }
        const bool background = task.background;
        task.job.reset(); // drop captured references before the task counts as done
        // Taken again before the next NextTask call, which expects it held, and needed for the
        // foreground count.
        lock.lock();
        if (!background) {
            NoteDoneLocked();
        }
    }
    // NextTask returned false with the lock held; it is released so that the leave hook runs
    // without mu_, as enter did.
    lock.unlock();
    if (leave) {
        leave();
    }
}

} // namespace mbnsim
