// Slim reader/writer locks.
//
// The lock is the caller's one pointer-sized word. Uncontended acquisitions and releases are a single
// compare-and-swap on it; a thread that must block parks in a bucket (mutex, list of parked threads in
// arrival order) chosen by the lock's address. Nothing in the word names the owner, so a shared hold may
// be given back by any thread.
//
// Hand-offs. Waking a parked thread costs the releasing thread a system call (on a virtual machine more
// than ten microseconds, while the lock sits free), and the woken thread usually finds the lock taken
// again by a thread that never slept. So a release wakes at most one thread, and none while the waking
// bit is set. A free lock goes to whichever thread asks first, parked threads or not, since a running
// thread is many microseconds ahead of one still being woken.
//
// A woken thread that finds the lock taken does not go back to sleep for good: it keeps the waking bit
// and parks until a deadline, as the lock's watcher. While there is a watcher no release wakes anybody,
// so a lock that its holders keep taking back costs them nothing; and a lock left free is found by the
// watcher at its deadline at the latest. The deadline is when the watcher has waited kStarvation: then it
// sets the hand-off bit, and the next release hands the lock straight to the longest-waiting thread,
// without it ever being free for a running thread to take, and wakes the next watcher in the same step.
// The new holder, running now, keeps the lock busy from there on, so the thread favoured by the scheduler
// changes with each hand-off, about once per kStarvation (at most one hand-off per kStarvation is asked
// for), and each waiting thread gets its turn in the order it came. A parked writer blocks new shared
// acquisitions, so writers are not starved by readers either.
#include "internal.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <type_traits>

namespace {

// Word layout: exclusive bit; parked bit (some thread is parked on this lock, so a release that could let
// one in goes through the slow path); waking bit (a woken thread has not yet run, or the watcher waits
// for its deadline); hand-off bit (releases hand the lock to the longest-waiting thread); then the number
// of shared holders.
constexpr uintptr_t kExclusive = 1;
constexpr uintptr_t kParked = 2;
constexpr uintptr_t kWaking = 4;
constexpr uintptr_t kHandOff = 8;
constexpr uintptr_t kOneReader = 16;
constexpr uintptr_t kReaderMask = ~(kOneReader - 1);

using Clock = std::chrono::steady_clock;
constexpr Clock::duration kStarvation = std::chrono::milliseconds(1);
// A watcher looks again just past the moment it counts as starved.
constexpr Clock::duration kWatchMargin = std::chrono::microseconds(10);
// How long a thread that asked for the hand-off waits for it awake before it parks.
constexpr Clock::duration kGrantSpin = std::chrono::microseconds(200);

void CpuRelax() {
#if defined(__x86_64__) || defined(__i386__)
    __builtin_ia32_pause();
#endif
}

struct Parked {
    const void* lock;
    bool writer;
    Clock::time_point since;
    bool signalled = false; // woken (and the waking bit is this thread's), or granted
    // Handed the lock: it holds it in its mode. Set under the bucket's mutex; read without it too, by a
    // thread that waits for its hand-off awake (AwaitGrant).
    std::atomic<bool> granted{false};
    Parked* next = nullptr;
    // Its own, so a release wakes only the thread it chose, not every thread of the bucket.
    std::condition_variable wake;
};

struct Bucket {
    std::mutex mutex;
    Parked* head = nullptr; // longest parked first
    Parked* tail = nullptr;
    // When a hand-off was last asked for here. Under steady contention every parked thread has soon
    // waited too long; one hand-off per kStarvation still serves each of them in turn, while a hand-off
    // on every release would leave the lock idle for a wake-up each time.
    Clock::time_point lastHandOff;
};

constexpr size_t kBuckets = 64;

// Static storage, made before any code runs and never destroyed (nothing to destroy): detached threads
// may still use locks while the process exits, and the first contended lock allocates nothing.
static_assert(std::is_trivially_destructible<Bucket>::value, "the buckets outlive every thread");
Bucket g_buckets[kBuckets];

Bucket& BucketFor(const void* lock) {
    const auto address = reinterpret_cast<uintptr_t>(lock);
    return g_buckets[(address >> 4) % kBuckets];
}

uintptr_t* Word(PSRWLOCK lock) {
    return reinterpret_cast<uintptr_t*>(&lock->Ptr);
}

uintptr_t Load(PSRWLOCK lock) {
    return __atomic_load_n(Word(lock), __ATOMIC_RELAXED);
}

bool Swap(PSRWLOCK lock, uintptr_t& expected, uintptr_t desired, int order) {
    return __atomic_compare_exchange_n(Word(lock), &expected, desired, false, order, __ATOMIC_RELAXED);
}

void Append(Bucket& bucket, Parked& self) {
    if (bucket.tail != nullptr)
        bucket.tail->next = &self;
    else
        bucket.head = &self;
    bucket.tail = &self;
}

void Remove(Bucket& bucket, const Parked& self) {
    Parked* previous = nullptr;
    for (Parked* p = bucket.head; p != nullptr; previous = p, p = p->next) {
        if (p != &self)
            continue;
        (previous != nullptr ? previous->next : bucket.head) = p->next;
        if (bucket.tail == p)
            bucket.tail = previous;
        p->next = nullptr;
        return;
    }
}

// The longest-parked thread of the lock other than `except` that has not been signalled yet, and the
// same restricted to writers.
struct Candidates {
    Parked* oldest = nullptr;
    Parked* oldestWriter = nullptr;
    bool others = false;     // any parked thread of the lock other than `except`
    bool anyWriter = false;  // any writer among them, woken or not: it keeps new readers out
    Parked* first = nullptr; // the longest-parked one, signalled or not
};

Candidates Find(const Bucket& bucket, const void* lock, const Parked* except) {
    Candidates found;
    for (Parked* p = bucket.head; p != nullptr; p = p->next) {
        if (p->lock != lock || p == except)
            continue;
        found.others = true;
        found.anyWriter = found.anyWriter || p->writer;
        if (found.first == nullptr)
            found.first = p;
        if (p->signalled)
            continue;
        if (found.oldest == nullptr)
            found.oldest = p;
        if (p->writer && found.oldestWriter == nullptr)
            found.oldestWriter = p;
    }
    return found;
}

void Signal(Parked* p) {
    p->signalled = true;
    p->wake.notify_one();
}

// Whom a release wakes: a thread that has starved, else the longest-parked writer (readers cannot enter
// while one is parked), else the longest-parked reader (which wakes the next reader once it is in).
Parked* ChooseWake(const Candidates& found, Clock::time_point now) {
    if (found.oldest != nullptr && now - found.oldest->since > kStarvation)
        return found.oldest;
    return found.oldestWriter != nullptr ? found.oldestWriter : found.oldest;
}

bool WriterMayEnter(uintptr_t word) {
    return (word & (kExclusive | kReaderMask)) == 0;
}

// A thread that has just asked for the hand-off is awake (its deadline woke it), and the next release
// hands it the lock: waiting for that awake, for about one hold of the lock, spares the hand-off a
// wake-up while the lock sits with nobody running. Longer holds are waited for parked. With the bucket's
// mutex held on entry and exit; true once the lock is this thread's.
bool AwaitGrant(std::unique_lock<std::mutex>& guard, Parked& self) {
    const Clock::time_point until = Clock::now() + kGrantSpin;
    guard.unlock();
    while (!self.granted.load(std::memory_order_acquire) && Clock::now() < until)
        CpuRelax();
    guard.lock();
    return self.granted.load(std::memory_order_relaxed);
}

// Parks the calling thread until it holds the lock in the requested mode. Every change of the parked,
// waking and hand-off bits happens under the bucket's mutex, by compare-and-swap against the fast paths.
void AcquireSlow(PSRWLOCK lock, bool writer) {
    Bucket& bucket = BucketFor(lock);
    std::unique_lock<std::mutex> guard(bucket.mutex);
    Parked self{lock, writer, Clock::now(), false, false, nullptr, {}};
    Append(bucket, self);
    bool woken = false; // the waking bit in the word is this thread's
    for (;;) {
        uintptr_t word = Load(lock);
        const Candidates found = Find(bucket, lock, &self);
        const bool starving = woken && Clock::now() - self.since > kStarvation;
        bool mayEnter = false;
        if ((word & kHandOff) == 0) {
            // A starving reader goes in past parked writers; they are next once it leaves.
            mayEnter =
                writer ? WriterMayEnter(word) : (word & kExclusive) == 0 && (!found.anyWriter || starving);
        }
        if (mayEnter) {
            uintptr_t next = writer ? kExclusive : (word & kReaderMask) + kOneReader;
            Parked* reader = nullptr;
            if (found.others) {
                next |= kParked | (word & kWaking);
                if (woken)
                    next &= ~kWaking;
                // Readers parked behind this one may come in as well: wake the next of them.
                if (!writer && !found.anyWriter && found.oldest != nullptr && (next & kWaking) == 0) {
                    reader = found.oldest;
                    next |= kWaking;
                }
            }
            if (!Swap(lock, word, next, __ATOMIC_ACQUIRE))
                continue; // a fast path changed the word meanwhile: look again
            Remove(bucket, self);
            if (reader != nullptr)
                Signal(reader);
            return;
        }
        uintptr_t next = word | kParked;
        Parked* pass = nullptr;
        Clock::time_point askedHandOff;
        // Kept the waking bit and parks until a deadline: the lock's watcher (see the top of the file).
        Clock::time_point watchUntil = Clock::time_point::max();
        if (woken) {
            next &= ~kWaking;
            const Clock::time_point now = Clock::now();
            const bool held = (word & (kExclusive | kReaderMask)) != 0;
            if (starving && held && now - bucket.lastHandOff > kStarvation) {
                next |= kHandOff;
                askedHandOff = now;
            } else if (!held && (word & kHandOff) == 0) {
                // A reader woken while a writer parked meanwhile: the lock is free, so the writer must
                // be woken in its place or nobody would be.
                pass = ChooseWake(found, Clock::now());
                if (pass != nullptr)
                    next |= kWaking;
            } else if (held && (word & kHandOff) == 0) {
                next |= kWaking;
                watchUntil = std::max(self.since, bucket.lastHandOff) + kStarvation + kWatchMargin;
            }
        }
        if (next != word && !Swap(lock, word, next, __ATOMIC_RELAXED))
            continue;
        const bool askedNow = (next & kHandOff) != 0 && (word & kHandOff) == 0;
        if (askedNow)
            bucket.lastHandOff = askedHandOff;
        if (pass != nullptr)
            Signal(pass);
        // Cleared before the bucket's mutex is let go for the wait awake: a signal that comes meanwhile
        // (made the next watcher by a hand-off to another thread) must be found by the wait below.
        self.signalled = false;
        if (askedNow && AwaitGrant(guard, self))
            return;
        std::atomic<LONG>& parked = winplat::GetCounters().parked_srw;
        parked.fetch_add(1, std::memory_order_relaxed);
        if (watchUntil == Clock::time_point::max()) {
            self.wake.wait(guard, [&self] { return self.signalled; });
        } else {
            // Nobody wakes the watcher but a hand-off: it looks again when its deadline comes, still
            // holding the waking bit.
            self.wake.wait_until(guard, watchUntil, [&self] { return self.signalled; });
        }
        parked.fetch_sub(1, std::memory_order_relaxed);
        if (self.granted.load(std::memory_order_relaxed))
            return; // the releasing thread made this thread the holder and took it off the list
        woken = true;
    }
}

// Hand-off mode: the release makes the longest-parked thread the holder (with the readers parked right
// behind it, when it is a reader) without the lock ever being free for a running thread to take.
void HandOff(PSRWLOCK lock, uintptr_t held) {
    Bucket& bucket = BucketFor(lock);
    std::lock_guard<std::mutex> guard(bucket.mutex);
    uintptr_t word = Load(lock);
    for (;;) {
        if (held == kOneReader && (word & kReaderMask) > kOneReader) {
            // Other readers are still inside: the last of them hands over.
            if (Swap(lock, word, word - kOneReader, __ATOMIC_RELEASE))
                return;
            continue;
        }
        // Nobody parked is on its way for the waking bit: the one that set the hand-off bit cleared it.
        Parked* first = Find(bucket, lock, nullptr).first;
        if (first == nullptr) {
            // Nobody left to hand to (cannot happen while the bit is set, but never leave the lock held).
            if (Swap(lock, word, 0, __ATOMIC_RELEASE))
                return;
            continue;
        }
        uintptr_t next = first->writer ? kExclusive : 0;
        // The longest-parked thread that stays parked: woken now to be the lock's next watcher, while
        // the lock is busy with the new holder anyway.
        Parked* watcher = nullptr;
        bool inRun = true;
        for (Parked* p = first; p != nullptr; p = p->next) {
            if (p->lock != lock)
                continue;
            if (!first->writer && inRun && !p->writer) {
                next += kOneReader;
                continue;
            }
            if (p != first && watcher == nullptr)
                watcher = p;
            if (p->writer)
                inRun = false;
        }
        // One hand-over per starved thread: the new holder keeps the lock busy from here on, as the
        // one that runs, until the watcher has waited too long and asks for it.
        if (watcher != nullptr)
            next |= kParked | kWaking;
        if (!Swap(lock, word, next, __ATOMIC_ACQ_REL))
            continue;
        const bool reader = !first->writer;
        Parked* p = first;
        while (p != nullptr) {
            Parked* after = p->next;
            if (p == first || (reader && p->lock == lock && !p->writer)) {
                Remove(bucket, *p);
                p->granted.store(true, std::memory_order_release);
                Signal(p);
            } else if (reader && p->lock == lock && p->writer) {
                break;
            }
            if (!reader)
                break;
            p = after;
        }
        if (watcher != nullptr)
            Signal(watcher);
        return;
    }
}

// A release that may let a parked thread in: wakes one, unless one woken earlier has not yet run.
void ReleaseSlow(PSRWLOCK lock, uintptr_t held) {
    uintptr_t word = Load(lock);
    for (;;) {
        if ((word & kHandOff) != 0) {
            HandOff(lock, held);
            return;
        }
        if ((word & kParked) == 0 || (word & kWaking) != 0) {
            if (Swap(lock, word, word - held, __ATOMIC_RELEASE))
                return;
            continue;
        }
        if (Swap(lock, word, (word - held) | kWaking, __ATOMIC_RELEASE))
            break;
    }
    Bucket& bucket = BucketFor(lock);
    std::lock_guard<std::mutex> guard(bucket.mutex);
    Parked* chosen = ChooseWake(Find(bucket, lock, nullptr), Clock::now());
    if (chosen != nullptr) {
        Signal(chosen);
        return;
    }
    // Everyone parked got in meanwhile: nobody to wake, so the bit must not stay behind.
    word = Load(lock);
    while ((word & kWaking) != 0 && Find(bucket, lock, nullptr).oldest == nullptr &&
           !Swap(lock, word, word & ~kWaking, __ATOMIC_RELAXED)) {
    }
}

} // namespace

extern "C" {

void WINAPI InitializeSRWLock(PSRWLOCK lock) {
    lock->Ptr = nullptr;
}

void WINAPI AcquireSRWLockExclusive(PSRWLOCK lock) {
    // A free lock is taken at once even while threads are parked (outside hand-off mode): the thread
    // that runs keeps the lock busy while a woken one is still on its way.
    uintptr_t word = 0;
    do {
        if (Swap(lock, word, word | kExclusive, __ATOMIC_ACQUIRE))
            return;
    } while ((word & (kExclusive | kReaderMask | kHandOff)) == 0);
    AcquireSlow(lock, true);
}

BOOL WINAPI TryAcquireSRWLockExclusive(PSRWLOCK lock) {
    uintptr_t word = Load(lock);
    while (WriterMayEnter(word) && (word & kHandOff) == 0) {
        if (Swap(lock, word, word | kExclusive, __ATOMIC_ACQUIRE))
            return TRUE;
    }
    return FALSE;
}

void WINAPI ReleaseSRWLockExclusive(PSRWLOCK lock) {
    uintptr_t expected = kExclusive;
    if (!Swap(lock, expected, 0, __ATOMIC_RELEASE))
        ReleaseSlow(lock, kExclusive);
}

void WINAPI AcquireSRWLockShared(PSRWLOCK lock) {
    uintptr_t word = Load(lock);
    while ((word & (kExclusive | kParked)) == 0) {
        if (Swap(lock, word, word + kOneReader, __ATOMIC_ACQUIRE))
            return;
    }
    AcquireSlow(lock, false);
}

BOOL WINAPI TryAcquireSRWLockShared(PSRWLOCK lock) {
    uintptr_t word = Load(lock);
    while ((word & (kExclusive | kParked)) == 0) {
        if (Swap(lock, word, word + kOneReader, __ATOMIC_ACQUIRE))
            return TRUE;
    }
    if ((word & (kExclusive | kHandOff)) != 0)
        return FALSE;
    // Threads are parked: only a parked writer keeps a reader out.
    Bucket& bucket = BucketFor(lock);
    std::lock_guard<std::mutex> guard(bucket.mutex);
    word = Load(lock);
    if ((word & (kExclusive | kHandOff)) != 0 || Find(bucket, lock, nullptr).anyWriter)
        return FALSE;
    while (!Swap(lock, word, word + kOneReader, __ATOMIC_ACQUIRE)) {
        if ((word & (kExclusive | kHandOff)) != 0)
            return FALSE;
    }
    return TRUE;
}

void WINAPI ReleaseSRWLockShared(PSRWLOCK lock) {
    uintptr_t word = Load(lock);
    for (;;) {
        // The last reader out may let a parked thread in: that release goes through the slow path.
        if ((word & kParked) != 0 && (word & kReaderMask) == kOneReader) {
            ReleaseSlow(lock, kOneReader);
            return;
        }
        if (Swap(lock, word, word - kOneReader, __ATOMIC_RELEASE))
            return;
    }
}
}
