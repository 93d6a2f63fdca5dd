// Slim reader/writer locks.
//
// The lock is the caller's one pointer-sized word. Uncontended acquisitions and releases are a single
// compare-and-swap on it; a thread that must block parks in a bucket (mutex, condition variable, list of
// parked threads) chosen by the lock's address. Nothing in the word names the owner, so a shared hold may
// be given back by any thread. A parked writer blocks new shared acquisitions, so writers are not starved.
#include "internal.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

namespace {

// Word layout: exclusive bit, parked bit (some thread is parked on this lock, so a release that could let
// it in must go through the bucket), then the number of shared holders.
constexpr uintptr_t kExclusive = 1;
constexpr uintptr_t kParked = 2;
constexpr uintptr_t kOneReader = 4;
constexpr uintptr_t kReaderMask = ~(kExclusive | kParked);

struct Parked {
    const void* lock;
    bool writer;
    Parked* next;
    // Its own, so a release wakes only threads that can use it, not every thread of the bucket.
    std::condition_variable wake;
};

struct Bucket {
    std::mutex mutex;
    Parked* parked = nullptr;
};

constexpr size_t kBuckets = 64;

// Never destroyed: detached threads may still use locks while the process exits.
Bucket& BucketFor(const void* lock) {
    static Bucket* buckets = new Bucket[kBuckets];
    const auto address = reinterpret_cast<uintptr_t>(lock);
    return buckets[(address >> 4) % kBuckets];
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

struct ParkedCounts {
    unsigned writers = 0;
    unsigned readers = 0;
};

ParkedCounts Count(const Bucket& bucket, const void* lock) {
    ParkedCounts counts;
    for (const Parked* p = bucket.parked; p != nullptr; p = p->next) {
        if (p->lock == lock)
            (p->writer ? counts.writers : counts.readers) += 1;
    }
    return counts;
}

void Unpark(Bucket& bucket, const Parked& self) {
    for (Parked** p = &bucket.parked; *p != nullptr; p = &(*p)->next) {
        if (*p == &self) {
            *p = self.next;
            return;
        }
    }
}

// Whether a shared acquisition may enter: no writer inside and none parked.
bool ReaderMayEnter(uintptr_t word, const ParkedCounts& counts) {
    return (word & kExclusive) == 0 && counts.writers == 0;
}

bool WriterMayEnter(uintptr_t word) {
    return (word & (kExclusive | kReaderMask)) == 0;
}

// Parks the calling thread until it holds the lock in the requested mode. The bucket's mutex serialises
// every change of the parked bit against the slow-path releases that look at it.
void AcquireSlow(PSRWLOCK lock, bool writer) {
    Bucket& bucket = BucketFor(lock);
    std::unique_lock<std::mutex> guard(bucket.mutex);
    Parked self{lock, writer, bucket.parked, {}};
    bucket.parked = &self;
    for (;;) {
        ParkedCounts counts = Count(bucket, lock);
        (writer ? counts.writers : counts.readers) -= 1; // not counting this thread
        uintptr_t word = Load(lock);
        const bool mayEnter = writer ? WriterMayEnter(word) : ReaderMayEnter(word, counts);
        if (mayEnter) {
            const uintptr_t others = (counts.writers + counts.readers) != 0 ? kParked : 0;
            const uintptr_t held = writer ? kExclusive : (word & kReaderMask) + kOneReader;
            if (Swap(lock, word, held | others, __ATOMIC_ACQUIRE))
                break;
            continue; // a fast path changed the word meanwhile: look again
        }
        if ((word & kParked) == 0 && !Swap(lock, word, word | kParked, __ATOMIC_RELAXED))
            continue;
        std::atomic<LONG>& parked = winplat::GetCounters().parked_srw;
        parked.fetch_add(1, std::memory_order_relaxed);
        self.wake.wait(guard);
        parked.fetch_sub(1, std::memory_order_relaxed);
    }
    Unpark(bucket, self);
}

// Wakes the longest-parked writer of the lock, or, with no writer parked, every parked reader: those are
// the threads the lock may admit next. Waking all of them on every release would make each hand-over a
// stampede in which all but one go back to sleep. A woken thread that finds the lock taken again parks
// again; the parked bit stays set, so the next release comes here once more and no wake-up is lost.
void WakeNext(Bucket& bucket, const void* lock) {
    Parked* oldestWriter = nullptr;
    for (Parked* p = bucket.parked; p != nullptr; p = p->next) {
        if (p->lock == lock && p->writer)
            oldestWriter = p; // parked threads are pushed at the head: the last one found waited longest
    }
    if (oldestWriter != nullptr) {
        oldestWriter->wake.notify_one();
        return;
    }
    for (Parked* p = bucket.parked; p != nullptr; p = p->next) {
        if (p->lock == lock)
            p->wake.notify_one();
    }
}

// Applies a release that may let parked threads in, under the bucket's mutex.
void ReleaseSlow(PSRWLOCK lock, uintptr_t held) {
    Bucket& bucket = BucketFor(lock);
    std::lock_guard<std::mutex> guard(bucket.mutex);
    __atomic_fetch_sub(Word(lock), held, __ATOMIC_RELEASE);
    WakeNext(bucket, lock);
}

} // namespace

extern "C" {

void WINAPI InitializeSRWLock(PSRWLOCK lock) {
    lock->Ptr = nullptr;
}

void WINAPI AcquireSRWLockExclusive(PSRWLOCK lock) {
    uintptr_t expected = 0;
    if (!Swap(lock, expected, kExclusive, __ATOMIC_ACQUIRE))
        AcquireSlow(lock, true);
}

BOOL WINAPI TryAcquireSRWLockExclusive(PSRWLOCK lock) {
    uintptr_t word = Load(lock);
    while (WriterMayEnter(word)) {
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
    if ((word & kExclusive) != 0)
        return FALSE;
    // Threads are parked: only a parked writer keeps a reader out.
    Bucket& bucket = BucketFor(lock);
    std::lock_guard<std::mutex> guard(bucket.mutex);
    word = Load(lock);
    if (!ReaderMayEnter(word, Count(bucket, lock)))
        return FALSE;
    while (!Swap(lock, word, word + kOneReader, __ATOMIC_ACQUIRE)) {
        if ((word & kExclusive) != 0)
            return FALSE;
    }
    return TRUE;
}

void WINAPI ReleaseSRWLockShared(PSRWLOCK lock) {
    uintptr_t word = Load(lock);
    for (;;) {
        // The last reader out may let a parked writer in: that release goes through the bucket.
        if ((word & kParked) != 0 && (word & kReaderMask) == kOneReader) {
            ReleaseSlow(lock, kOneReader);
            return;
        }
        if (Swap(lock, word, word - kOneReader, __ATOMIC_RELEASE))
            return;
    }
}
}
