#include "ccb/ccb_lock.h"
#include "ccb/lock_hold.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Generous bound for "this must happen"; a failure means a hang, not a slow machine.
constexpr auto kMustHappen = 10s;
// Bound for "this must not happen yet": long enough that a thread that was not blocked would be seen.
constexpr auto kMustNotHappen = 100ms;

bool SrwFree(qavo_ccb_lock* lock) {
    if (!TryAcquireSRWLockExclusive(&lock->lock))
        return false;
    ReleaseSRWLockExclusive(&lock->lock);
    return true;
}

class LockTest : public ::testing::Test {
  protected:
    void SetUp() override { qavo_ccb_lock_init(&lock); }
    void TearDown() override { qavo_ccb_lock_uninit(&lock); }
    qavo_ccb_lock lock;
};

TEST(Lock, ZeroFilledRecordIsAnUnlockedLock) {
    static qavo_ccb_lock zeroed; // static storage: zero-filled, never initialised
    qavo_ccb_lock_acquire_shared(&zeroed);
    qavo_ccb_lock_release_shared(&zeroed);
    qavo_ccb_lock_acquire(&zeroed);
    qavo_ccb_lock_release(&zeroed);
    EXPECT_TRUE(SrwFree(&zeroed));
}

// Readers on two threads are inside together without waiting for each other; the lock is free for a
// writer only once the last of them has left, whichever left first.
TEST_F(LockTest, ReadersOnTwoThreadsShareTheLockUntilTheLastLeaves) {
    qavo_ccb_lock_acquire_shared(&lock);
    auto second = std::async(std::launch::async, [this] { qavo_ccb_lock_acquire_shared(&lock); });
    ASSERT_EQ(second.wait_for(kMustHappen), std::future_status::ready) << "a second reader blocked";
    EXPECT_FALSE(SrwFree(&lock));

    qavo_ccb_lock_release_shared(&lock); // the thread that took the hold leaves first
    EXPECT_FALSE(SrwFree(&lock));
    auto last = std::async(std::launch::async, [this] { qavo_ccb_lock_release_shared(&lock); });
    ASSERT_EQ(last.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_TRUE(SrwFree(&lock));
}

TEST_F(LockTest, WriterKeepsReaderOutUntilItReleases) {
    qavo_ccb_lock_acquire(&lock);
    std::atomic<bool> writerDone{false};
    std::atomic<bool> readerSawWriterDone{false};
    auto reader = std::async(std::launch::async, [&] {
        qavo_ccb_lock_acquire_shared(&lock);
        readerSawWriterDone = writerDone.load();
        qavo_ccb_lock_release_shared(&lock);
    });
    EXPECT_EQ(reader.wait_for(kMustNotHappen), std::future_status::timeout) << "reader entered past a writer";
    writerDone = true;
    qavo_ccb_lock_release(&lock);
    ASSERT_EQ(reader.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_TRUE(readerSawWriterDone);
}

TEST_F(LockTest, WriterWaitsForTheLastReader) {
    qavo_ccb_lock_acquire_shared(&lock);
    std::atomic<bool> writerIn{false};
    auto writer = std::async(std::launch::async, [&] {
        qavo_ccb_lock_acquire(&lock);
        writerIn = true;
        qavo_ccb_lock_release(&lock);
    });
    EXPECT_EQ(writer.wait_for(kMustNotHappen), std::future_status::timeout);
    EXPECT_FALSE(writerIn);
    qavo_ccb_lock_release_shared(&lock);
    ASSERT_EQ(writer.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_TRUE(writerIn);
}

// A reader inside enters again while a writer is queued: it enters by count on its own hold instead of
// queueing behind the writer, which would deadlock (the writer waits for that very reader).
TEST_F(LockTest, ReaderReentersWhileWriterWaits) {
    qavo_ccb_lock_acquire_shared(&lock);
    std::atomic<bool> writerStarted{false};
    auto writer = std::async(std::launch::async, [&] {
        writerStarted = true;
        qavo_ccb_lock_acquire(&lock);
        qavo_ccb_lock_release(&lock);
    });
    while (!writerStarted)
        std::this_thread::yield();
    // Give the writer time to queue on the SRW lock; the re-entry must not depend on it either way.
    EXPECT_EQ(writer.wait_for(kMustNotHappen), std::future_status::timeout);

    // On the reader's own thread, twice deep; were the re-entry to queue, this thread would hang here.
    qavo_ccb_lock_acquire_shared(&lock);
    qavo_ccb_lock_acquire_shared(&lock);
    qavo_ccb_lock_release_shared(&lock);
    qavo_ccb_lock_release_shared(&lock);
    EXPECT_EQ(writer.wait_for(kMustNotHappen), std::future_status::timeout) << "writer entered past a reader";
    qavo_ccb_lock_release_shared(&lock);
    ASSERT_EQ(writer.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_TRUE(SrwFree(&lock));
}

// Two locks held as a reader on one thread, nested, each re-entered: every hold is its own.
TEST_F(LockTest, NestedReadersOfTwoLocksKeepTheirOwnHolds) {
    qavo_ccb_lock other;
    qavo_ccb_lock_init(&other);
    qavo_ccb_lock_acquire_shared(&lock);
    qavo_ccb_lock_acquire_shared(&other);
    qavo_ccb_lock_acquire_shared(&lock);
    qavo_ccb_lock_release_shared(&other);
    EXPECT_TRUE(SrwFree(&other));
    EXPECT_FALSE(SrwFree(&lock));
    qavo_ccb_lock_release_shared(&lock);
    EXPECT_FALSE(SrwFree(&lock)) << "the outer entry still holds it";
    qavo_ccb_lock_release_shared(&lock);
    EXPECT_TRUE(SrwFree(&lock));
    qavo_ccb_lock_uninit(&other);
}

enum class Leave { ScopeEnd, Return, Break };

// Holds `lock` through a `Hold` and leaves the hold's scope the way `leave` says; true if the lock was
// held inside.
template <typename Hold> bool HoldThenLeave(qavo_ccb_lock* lock, Leave leave) {
    bool held = false;
    switch (leave) {
    case Leave::ScopeEnd: {
        const Hold hold(lock);
        held = !SrwFree(lock);
        break;
    }
    case Leave::Return:
        [&] {
            const Hold hold(lock);
            held = !SrwFree(lock);
            if (held)
                return;
            ADD_FAILURE() << "not held";
        }();
        break;
    case Leave::Break:
        for (;;) {
            const Hold hold(lock);
            held = !SrwFree(lock);
            break;
        }
        break;
    }
    return held;
}

TEST_F(LockTest, ScopedHoldsGiveTheLockBackOnEveryWayOut) {
    for (const Leave leave : {Leave::ScopeEnd, Leave::Return, Leave::Break}) {
        SCOPED_TRACE(static_cast<int>(leave));
        EXPECT_TRUE(HoldThenLeave<qavo::LockHold>(&lock, leave));
        EXPECT_TRUE(SrwFree(&lock));
        EXPECT_TRUE(HoldThenLeave<qavo::SharedLockHold>(&lock, leave));
        EXPECT_TRUE(SrwFree(&lock));
    }
}

// The reader's hold is shared: a reader on another thread enters beside it, a writer only after it.
TEST_F(LockTest, SharedHoldAdmitsReadersAndKeepsWritersOut) {
    std::future<void> writer;
    {
        const qavo::SharedLockHold hold(&lock);
        auto reader = std::async(std::launch::async, [this] { const qavo::SharedLockHold inner(&lock); });
        ASSERT_EQ(reader.wait_for(kMustHappen), std::future_status::ready) << "a second reader blocked";
        writer = std::async(std::launch::async, [this] { const qavo::LockHold exclusive(&lock); });
        EXPECT_EQ(writer.wait_for(kMustNotHappen), std::future_status::timeout)
            << "writer entered past a reader";
    }
    ASSERT_EQ(writer.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_TRUE(SrwFree(&lock));
}

// Writers change two fields together; readers must never see them apart (tsan checks the rest).
TEST_F(LockTest, ReadersNeverSeeAHalfWrittenState) {
    uint64_t first = 0;
    uint64_t second = 0;
    std::atomic<bool> torn{false};
    std::vector<std::thread> threads;
    for (int w = 0; w < 2; ++w) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                qavo_ccb_lock_acquire(&lock);
                ++first;
                ++second;
                qavo_ccb_lock_release(&lock);
            }
        });
    }
    for (int r = 0; r < 4; ++r) {
        threads.emplace_back([&] {
            for (int i = 0; i < 2000; ++i) {
                qavo_ccb_lock_acquire_shared(&lock);
                if (first != second)
                    torn = true;
                qavo_ccb_lock_release_shared(&lock);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_FALSE(torn);
    EXPECT_EQ(first, 4000u);
    EXPECT_TRUE(SrwFree(&lock));
}

} // namespace
