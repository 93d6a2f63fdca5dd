// Who gives a shared hold back. The platform requires a shared SRW hold to be released by the thread
// that acquired it (lock verifiers flag anything else); the stand-in keeps no owner, so this program
// puts a small verifier in front of it: its own definitions of the shared SRW calls, which the linker
// prefers to the stand-in's, record the holding threads of the lock under test and forward the call.
#include "ccb/ccb_lock.h"

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <map>
#include <mutex>
#include <thread>

namespace {

using SrwCall = void(WINAPI*)(PSRWLOCK);
using SrwTry = BOOL(WINAPI*)(PSRWLOCK);

template <typename Fn> Fn Next(const char* name) {
    return reinterpret_cast<Fn>(dlsym(RTLD_NEXT, name));
}

// The verifier watches one lock at a time; every other lock passes straight through.
struct Verifier {
    std::mutex mutex;
    std::atomic<PSRWLOCK> watched{nullptr};
    std::map<std::thread::id, int> holds; // shared holds per thread
    int foreignReleases = 0;              // releases by a thread that held nothing

    void Acquired(PSRWLOCK lock) {
        if (lock != watched.load())
            return;
        std::lock_guard<std::mutex> guard(mutex);
        ++holds[std::this_thread::get_id()];
    }
    void Releasing(PSRWLOCK lock) {
        if (lock != watched.load())
            return;
        std::lock_guard<std::mutex> guard(mutex);
        int& mine = holds[std::this_thread::get_id()];
        if (mine == 0)
            ++foreignReleases;
        else
            --mine;
    }
    int ForeignReleases() {
        std::lock_guard<std::mutex> guard(mutex);
        return foreignReleases;
    }
};

Verifier& Verify() {
    static Verifier verifier;
    return verifier;
}

} // namespace

extern "C" {

void WINAPI AcquireSRWLockShared(PSRWLOCK lock) {
    static const SrwCall next = Next<SrwCall>("AcquireSRWLockShared");
    next(lock);
    Verify().Acquired(lock);
}

BOOL WINAPI TryAcquireSRWLockShared(PSRWLOCK lock) {
    static const SrwTry next = Next<SrwTry>("TryAcquireSRWLockShared");
    const BOOL taken = next(lock);
    if (taken)
        Verify().Acquired(lock);
    return taken;
}

void WINAPI ReleaseSRWLockShared(PSRWLOCK lock) {
    static const SrwCall next = Next<SrwCall>("ReleaseSRWLockShared");
    Verify().Releasing(lock);
    next(lock);
}
}

namespace {

using namespace std::chrono_literals;
constexpr auto kMustHappen = 10s;

class LockOwnerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_NE(dlsym(RTLD_NEXT, "ReleaseSRWLockShared"), nullptr);
        qavo_ccb_lock_init(&lock);
        Verify().watched = &lock.lock;
    }
    void TearDown() override {
        Verify().watched = nullptr;
        qavo_ccb_lock_uninit(&lock);
    }
    qavo_ccb_lock lock;
};

// Reader A enters, reader B enters on another thread, A leaves first, then B: each thread must give
// back only what it took, whatever the order in which they leave.
TEST_F(LockOwnerTest, EachReaderThreadReleasesOnlyItsOwnHold) {
    qavo_ccb_lock_acquire_shared(&lock);
    std::promise<void> entered;
    std::promise<void> leave;
    auto second = std::async(std::launch::async, [&] {
        qavo_ccb_lock_acquire_shared(&lock);
        entered.set_value();
        leave.get_future().wait();
        qavo_ccb_lock_release_shared(&lock);
    });
    ASSERT_EQ(entered.get_future().wait_for(kMustHappen), std::future_status::ready);
    qavo_ccb_lock_release_shared(&lock); // the first to enter leaves first
    leave.set_value();
    ASSERT_EQ(second.wait_for(kMustHappen), std::future_status::ready);
    EXPECT_EQ(Verify().ForeignReleases(), 0) << "a shared hold was released by a thread that did not take it";
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock.lock));
    ReleaseSRWLockExclusive(&lock.lock);
}

// Many readers on many threads, entering and leaving in any order, some of them re-entering.
TEST_F(LockOwnerTest, NoHoldChangesThreadUnderLoad) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([this, t] {
            for (int i = 0; i < 500; ++i) {
                qavo_ccb_lock_acquire_shared(&lock);
                if ((i + t) % 3 == 0) {
                    qavo_ccb_lock_acquire_shared(&lock);
                    qavo_ccb_lock_release_shared(&lock);
                }
                std::this_thread::yield();
                qavo_ccb_lock_release_shared(&lock);
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(Verify().ForeignReleases(), 0);
}

} // namespace
