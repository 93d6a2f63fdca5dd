// The POSIX stand-in's kernel half beyond what Windows shows: fault points, live-resource counters,
// handle generations, and the contract checks where Wine is laxer than Windows.
#include "platform/testing.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace {

constexpr DWORD kGenerous = 10000;

qavo_platform_stats Stats() {
    qavo_platform_stats s{};
    qavo_platform_get_stats(&s);
    return s;
}

bool Eventually(const std::function<bool()>& condition) {
    const ULONGLONG end = GetTickCount64() + kGenerous;
    while (!condition()) {
        if (GetTickCount64() > end)
            return false;
        Sleep(0);
    }
    return true;
}

// Every test must leave the counters where it found them: nothing leaked, nothing freed twice.
class Kernel : public ::testing::Test {
  protected:
    void SetUp() override {
        qavo_fault_reset();
        before_ = Stats();
    }
    void TearDown() override {
        qavo_fault_reset();
        const qavo_platform_stats after = Stats();
        EXPECT_EQ(after.live_handles, before_.live_handles);
        EXPECT_EQ(after.live_heap_blocks, before_.live_heap_blocks);
        EXPECT_EQ(after.blocked_waits, before_.blocked_waits);
        EXPECT_EQ(after.parked_srw, before_.parked_srw);
    }
    qavo_platform_stats before_{};
};

DWORD WINAPI ReturnZero(LPVOID) {
    return 0;
}

DWORD WINAPI WaitOnParameter(LPVOID event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), kGenerous);
}

// ---- Fault points ----

// One fault point: a call that must succeed or fail; on success it releases what it made.
struct FaultCase {
    const char* point;
    std::function<bool()> call;
};

std::string FaultName(const ::testing::TestParamInfo<FaultCase>& param) {
    return param.param.point;
}

class KernelFaults : public Kernel, public ::testing::WithParamInterface<FaultCase> {};

bool MakeEvent() {
    HANDLE h = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return h != nullptr && CloseHandle(h);
}

bool MakeSemaphore() {
    HANDLE h = CreateSemaphoreW(nullptr, 0, 1, nullptr);
    return h != nullptr && CloseHandle(h);
}

bool MakeThread() {
    HANDLE h = CreateThread(nullptr, 0, ReturnZero, nullptr, 0, nullptr);
    if (h == nullptr)
        return false;
    const bool ended = WaitForSingleObject(h, kGenerous) == WAIT_OBJECT_0;
    return CloseHandle(h) && ended;
}

bool Duplicate() {
    HANDLE source = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE dup = nullptr;
    const BOOL ok = DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &dup, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS);
    CloseHandle(source);
    if (!ok)
        return false;
    return CloseHandle(dup) != FALSE;
}

bool Allocate() {
    void* p = HeapAlloc(GetProcessHeap(), HEAP_ZERO_MEMORY, 32);
    return p != nullptr && HeapFree(GetProcessHeap(), 0, p);
}

TEST_P(KernelFaults, NthCallFailsAndTheOthersWork) {
    const FaultCase& c = GetParam();
    ASSERT_TRUE(qavo_fault_arm(c.point, 2, 1, HRESULT_FROM_WIN32(ERROR_NOT_ENOUGH_MEMORY)));
    const LONG handlesBefore = Stats().live_handles;
    EXPECT_TRUE(c.call());
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_ENOUGH_MEMORY));
    EXPECT_EQ(Stats().live_handles, handlesBefore);
    EXPECT_TRUE(c.call());
    EXPECT_EQ(qavo_fault_calls(c.point), 3u);
    EXPECT_EQ(qavo_fault_failures(c.point), 1u);
}

TEST_P(KernelFaults, NonWin32ResultIsTheLastErrorUnchanged) {
    const FaultCase& c = GetParam();
    ASSERT_TRUE(qavo_fault_arm(c.point, 1, 0, E_FAIL));
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(c.call());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(E_FAIL));
    EXPECT_FALSE(c.call()); // count 0: every call from the nth on
}

INSTANTIATE_TEST_SUITE_P(Points, KernelFaults,
                         ::testing::Values(FaultCase{"CreateEventW", MakeEvent},
                                           FaultCase{"CreateSemaphoreW", MakeSemaphore},
                                           FaultCase{"CreateThread", MakeThread},
                                           FaultCase{"DuplicateHandle", Duplicate},
                                           FaultCase{"HeapAlloc", Allocate}),
                         FaultName);

TEST_F(Kernel, AnArmedPointLeavesTheOthersAlone) {
    ASSERT_TRUE(qavo_fault_arm("CreateEventW", 1, 0, E_OUTOFMEMORY));
    EXPECT_FALSE(MakeEvent());
    EXPECT_TRUE(MakeSemaphore());
    EXPECT_TRUE(MakeThread());
    EXPECT_TRUE(Allocate());
    EXPECT_EQ(qavo_fault_failures("CreateSemaphoreW"), 0u);
    qavo_fault_reset();
    EXPECT_TRUE(MakeEvent());
}

TEST_F(Kernel, FailedDuplicateStillClosesTheSourceWhenAsked) {
    HANDLE source = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(qavo_fault_arm("DuplicateHandle", 1, 1, E_OUTOFMEMORY));
    HANDLE dup = source;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &dup, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(dup, nullptr);
    EXPECT_FALSE(CloseHandle(source)); // already closed: the fixture sees no leaked handle
}

// ---- Counters ----

TEST_F(Kernel, CountersFollowHandlesAndBlocks) {
    const qavo_platform_stats base = Stats();
    HANDLE e = CreateEventW(nullptr, FALSE, FALSE, nullptr);
    HANDLE dup = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &dup, 0, FALSE, DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(Stats().live_handles, base.live_handles + 2);
    void* block = HeapAlloc(GetProcessHeap(), 0, 8);
    EXPECT_EQ(Stats().live_heap_blocks, base.live_heap_blocks + 1);
    EXPECT_EQ(Stats().heap_allocs, base.heap_allocs + 1);
    ASSERT_TRUE(HeapFree(GetProcessHeap(), 0, block));
    EXPECT_EQ(Stats().heap_allocs, base.heap_allocs + 1); // allocations ever, not live ones
    ASSERT_TRUE(CloseHandle(e));
    ASSERT_TRUE(CloseHandle(dup));
    EXPECT_EQ(Stats().live_handles, base.live_handles);
}

TEST_F(Kernel, EndedThreadWithClosedHandleLeavesNothing) {
    for (int i = 0; i < 50; ++i) {
        HANDLE t = CreateThread(nullptr, 0, ReturnZero, nullptr, 0, nullptr);
        ASSERT_NE(t, nullptr);
        ASSERT_TRUE(CloseHandle(t)); // the thread may still run: it keeps its own object alive
    }
    // The sanitizers' exit checks see any thread object or stack left behind.
}

// ---- Handles ----

TEST_F(Kernel, ClosedHandleValuesAreNeverReused) {
    std::set<HANDLE> seen;
    std::vector<HANDLE> closed;
    HANDLE live = nullptr;
    for (int i = 0; i < 1000; ++i) {
        live = CreateEventW(nullptr, TRUE, FALSE, nullptr);
        ASSERT_NE(live, nullptr);
        EXPECT_TRUE(seen.insert(live).second) << "handle value reused: " << live;
        if (i + 1 < 1000) {
            ASSERT_TRUE(CloseHandle(live));
            closed.push_back(live);
        }
    }
    for (HANDLE h : closed) {
        SetLastError(ERROR_SUCCESS);
        ASSERT_FALSE(SetEvent(h));
        ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(WaitForSingleObject(live, 0), WAIT_TIMEOUT);
    EXPECT_TRUE(CloseHandle(live));
}

TEST_F(Kernel, MadeUpHandlesAreRejected) {
    HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    const auto value = reinterpret_cast<uintptr_t>(e);
    const HANDLE madeUp[] = {
        reinterpret_cast<HANDLE>(value + 1),                    // not a handle's shape
        reinterpret_cast<HANDLE>(value ^ (uintptr_t{1} << 40)), // another generation of the same slot
        reinterpret_cast<HANDLE>(uintptr_t{0x7ffffffc}),        // a slot nobody has
        reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2)),
    };
    for (HANDLE h : madeUp) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForSingleObject(h, 0), WAIT_FAILED) << h;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_FALSE(CloseHandle(h)) << h;
    }
    EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(e));
}

// Deterministic form of the portable race: the close lands while the other thread is surely blocked.
TEST_F(Kernel, HandleClosedDuringABlockedWait) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE keep = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &keep, 0, FALSE, DUPLICATE_SAME_ACCESS));
    HANDLE t = CreateThread(nullptr, 0, WaitOnParameter, e, 0, nullptr);
    ASSERT_TRUE(Eventually([this] { return Stats().blocked_waits == before_.blocked_waits + 1; }));
    ASSERT_TRUE(CloseHandle(e));
    ASSERT_TRUE(SetEvent(keep));
    ASSERT_EQ(WaitForSingleObject(t, kGenerous), WAIT_OBJECT_0);
    DWORD result = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &result));
    EXPECT_EQ(result, WAIT_OBJECT_0);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_TRUE(CloseHandle(keep));
}

// The last handle to an object closes while a wait holds it: the object outlives its handle and the wait
// goes on until another of its objects is signalled.
TEST_F(Kernel, LastHandleClosedDuringABlockedWait) {
    HANDLE objects[] = {CreateEventW(nullptr, TRUE, FALSE, nullptr),
                        CreateEventW(nullptr, TRUE, FALSE, nullptr)};
    HANDLE t = CreateThread(
        nullptr, 0,
        [](LPVOID p) { return WaitForMultipleObjects(2, static_cast<HANDLE*>(p), FALSE, kGenerous); },
        objects, 0, nullptr);
    ASSERT_TRUE(Eventually([this] { return Stats().blocked_waits == before_.blocked_waits + 1; }));
    ASSERT_TRUE(CloseHandle(objects[0]));
    ASSERT_TRUE(SetEvent(objects[1]));
    ASSERT_EQ(WaitForSingleObject(t, kGenerous), WAIT_OBJECT_0);
    DWORD result = 0;
    ASSERT_TRUE(GetExitCodeThread(t, &result));
    EXPECT_EQ(result, WAIT_OBJECT_0 + 1);
    EXPECT_TRUE(CloseHandle(t));
    EXPECT_TRUE(CloseHandle(objects[1]));
}

// ---- Where the stand-in holds to the Windows contract and Wine does not check ----

TEST_F(Kernel, ContractChecks) {
    HANDLE e = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE s = CreateSemaphoreW(nullptr, 0, 4, nullptr);
    HANDLE twice[] = {e, e};
    struct Case {
        const char* name;
        std::function<bool()> fails;
        DWORD error;
    };
    const Case cases[] = {
        {"WaitAllOnOneObjectTwice", [&] { return WaitForMultipleObjects(2, twice, TRUE, 0) == WAIT_FAILED; },
         ERROR_INVALID_PARAMETER},
        {"WaitOnNullArray", [] { return WaitForMultipleObjects(1, nullptr, FALSE, 0) == WAIT_FAILED; },
         ERROR_INVALID_PARAMETER},
        {"ReleaseZeroUnits", [&] { return !ReleaseSemaphore(s, 0, nullptr); }, ERROR_INVALID_PARAMETER},
        {"ReleaseNegativeUnits", [&] { return !ReleaseSemaphore(s, -1, nullptr); }, ERROR_INVALID_PARAMETER},
        {"NamedEvent", [] { return CreateEventW(nullptr, TRUE, FALSE, L"shared") == nullptr; },
         ERROR_NOT_SUPPORTED},
        {"NamedSemaphore", [] { return CreateSemaphoreW(nullptr, 0, 1, L"shared") == nullptr; },
         ERROR_NOT_SUPPORTED},
        {"ThreadWithoutRoutine",
         [] { return CreateThread(nullptr, 0, nullptr, nullptr, 0, nullptr) == nullptr; },
         ERROR_INVALID_PARAMETER},
        {"ForeignHeap", [] { return HeapAlloc(reinterpret_cast<HANDLE>(uintptr_t{0x40}), 0, 8) == nullptr; },
         ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(c.fails());
        EXPECT_EQ(GetLastError(), c.error);
    }
    HANDLE any[] = {e, e};
    EXPECT_EQ(WaitForMultipleObjects(2, any, FALSE, 0), WAIT_OBJECT_0); // only waiting for all is refused
    EXPECT_TRUE(CloseHandle(e));
    EXPECT_TRUE(CloseHandle(s));
}

// A duplicate without a target would be a handle nobody owns: none is made.
TEST_F(Kernel, DuplicateWithoutTargetMakesNoHandle) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const LONG handles = Stats().live_handles;
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), nullptr, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(Stats().live_handles, handles);
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), nullptr, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(Stats().live_handles, handles - 1);
    EXPECT_FALSE(CloseHandle(e));
}

// ---- SRW locks, with the parked counter proving who is waiting ----

TEST_F(Kernel, ParkedWriterBlocksNewReadersUntilItHasBeenIn) {
    SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockShared(&lock);
    struct Shared {
        SRWLOCK* lock;
        std::atomic<int> order{0};
        int writerAt = 0;
        int readerAt = 0;
    } shared{&lock};
    HANDLE writer = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<Shared*>(p);
            AcquireSRWLockExclusive(s->lock);
            s->writerAt = ++s->order;
            ReleaseSRWLockExclusive(s->lock);
            return 0;
        },
        &shared, 0, nullptr);
    ASSERT_TRUE(Eventually([this] { return Stats().parked_srw == before_.parked_srw + 1; }));
    EXPECT_FALSE(TryAcquireSRWLockShared(&lock));
    HANDLE reader = CreateThread(
        nullptr, 0,
        [](LPVOID p) -> DWORD {
            auto* s = static_cast<Shared*>(p);
            AcquireSRWLockShared(s->lock);
            s->readerAt = ++s->order;
            ReleaseSRWLockShared(s->lock);
            return 0;
        },
        &shared, 0, nullptr);
    ASSERT_TRUE(Eventually(
        [this] { return Stats().parked_srw == before_.parked_srw + 2; })); // the new reader waits too
    ReleaseSRWLockShared(&lock);                                           // the first reader leaves
    HANDLE both[] = {writer, reader};
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, kGenerous), WAIT_OBJECT_0);
    EXPECT_EQ(shared.writerAt, 1);
    EXPECT_EQ(shared.readerAt, 2);
    EXPECT_TRUE(CloseHandle(writer));
    EXPECT_TRUE(CloseHandle(reader));
}

TEST_F(Kernel, ExclusiveHolderKeepsReadersAndWritersParked) {
    SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockExclusive(&lock);
    std::atomic<int> inside{0};
    struct Arg {
        SRWLOCK* lock;
        std::atomic<int>* inside;
        bool writer;
    };
    Arg args[] = {{&lock, &inside, false}, {&lock, &inside, false}, {&lock, &inside, true}};
    HANDLE threads[3];
    for (int i = 0; i < 3; ++i) {
        threads[i] = CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* a = static_cast<Arg*>(p);
                if (a->writer) {
                    AcquireSRWLockExclusive(a->lock);
                    a->inside->fetch_add(1);
                    ReleaseSRWLockExclusive(a->lock);
                } else {
                    AcquireSRWLockShared(a->lock);
                    a->inside->fetch_add(1);
                    ReleaseSRWLockShared(a->lock);
                }
                return 0;
            },
            &args[i], 0, nullptr);
    }
    ASSERT_TRUE(Eventually([this] { return Stats().parked_srw == before_.parked_srw + 3; }));
    EXPECT_EQ(inside.load(), 0);
    ReleaseSRWLockExclusive(&lock);
    ASSERT_EQ(WaitForMultipleObjects(3, threads, TRUE, kGenerous), WAIT_OBJECT_0);
    EXPECT_EQ(inside.load(), 3);
    for (HANDLE t : threads)
        EXPECT_TRUE(CloseHandle(t));
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockExclusive(&lock);
}

// ---- No thread starves while the others hammer the lock ----

// Each thread takes the lock over and over, holding it for a while every time, and goes on until every
// thread has had it kEach times. A lock that keeps handing itself back to the thread that just left
// lets the others in only now and then; a fair one lets the last of them reach kEach long before the
// whole group has taken the lock kBound times. A hold either runs on the processor, or waits, as a
// device request holds the device lock while it waits for its completion: it hands a request to a
// helper thread and waits for the answer, so the holder sleeps while the others are parked.
struct Hammer {
    const char* name;
    int writers;
    int readers;
    bool waitingHold;
};

class SrwStarvation : public Kernel, public ::testing::WithParamInterface<Hammer> {};

// Answers each request event with the answer event until told to stop: the far side of a waiting hold.
class Answerer {
  public:
    Answerer()
        : request_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          answer_(CreateEventW(nullptr, FALSE, FALSE, nullptr)),
          thread_(CreateThread(nullptr, 0, &Answerer::Run, this, 0, nullptr)) {}
    ~Answerer() {
        stop_.store(true);
        SetEvent(request_);
        WaitForSingleObject(thread_, INFINITE);
        CloseHandle(thread_);
        CloseHandle(request_);
        CloseHandle(answer_);
    }
    Answerer(const Answerer&) = delete;
    Answerer& operator=(const Answerer&) = delete;
    void RoundTrip() {
        SetEvent(request_);
        WaitForSingleObject(answer_, INFINITE);
    }

  private:
    static DWORD WINAPI Run(LPVOID self) {
        auto* a = static_cast<Answerer*>(self);
        while (WaitForSingleObject(a->request_, INFINITE) == WAIT_OBJECT_0 && !a->stop_.load())
            SetEvent(a->answer_);
        return 0;
    }
    std::atomic<bool> stop_{false};
    HANDLE request_;
    HANDLE answer_;
    HANDLE thread_;
};

TEST_P(SrwStarvation, EveryThreadGetsItsTurnsWithinABoundCountedInAcquisitions) {
    constexpr long kEach = 40;
    const Hammer hammer = GetParam();
    Answerer answerer; // only the waiting holds use it; they never overlap, being under the lock
    struct Shared {
        SRWLOCK lock = SRWLOCK_INIT;
        std::atomic<int> started{0};
        std::atomic<int> reached{0};
        std::atomic<long> total{0};
        std::atomic<long> totalWhenAllReached{0};
        int threads = 0;
        bool waitingHold = false;
        Answerer* answerer = nullptr;
    } shared;
    struct Arg {
        Shared* shared;
        bool writer;
    };
    shared.threads = hammer.writers + hammer.readers;
    shared.waitingHold = hammer.waitingHold;
    shared.answerer = &answerer;
    std::vector<Arg> args;
    for (int i = 0; i < shared.threads; ++i)
        args.push_back({&shared, i < hammer.writers});
    std::vector<HANDLE> threads;
    for (Arg& arg : args) {
        threads.push_back(CreateThread(
            nullptr, 0,
            [](LPVOID p) -> DWORD {
                auto* a = static_cast<Arg*>(p);
                Shared& s = *a->shared;
                long mine = 0;
                // Nobody counts before everybody is there: a thread started late is not starved.
                s.started.fetch_add(1);
                while (s.started.load() < s.threads) {
                }
                while (s.reached.load() < s.threads) {
                    if (a->writer)
                        AcquireSRWLockExclusive(&s.lock);
                    else
                        AcquireSRWLockShared(&s.lock);
                    const long total = s.total.fetch_add(1) + 1;
                    if (s.waitingHold) {
                        s.answerer->RoundTrip();
                    } else {
                        // Held long enough that the threads it woke are running before it leaves.
                        const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(50);
                        while (std::chrono::steady_clock::now() < until) {
                        }
                    }
                    if (++mine == kEach && s.reached.fetch_add(1) + 1 == s.threads)
                        s.totalWhenAllReached = total;
                    if (a->writer)
                        ReleaseSRWLockExclusive(&s.lock);
                    else
                        ReleaseSRWLockShared(&s.lock);
                }
                return 0;
            },
            &arg, 0, nullptr));
    }
    // More threads than one wait can take.
    for (size_t from = 0; from < threads.size(); from += MAXIMUM_WAIT_OBJECTS) {
        const DWORD count = static_cast<DWORD>(std::min<size_t>(MAXIMUM_WAIT_OBJECTS, threads.size() - from));
        ASSERT_EQ(WaitForMultipleObjects(count, threads.data() + from, TRUE, INFINITE), WAIT_OBJECT_0);
    }
    for (HANDLE t : threads)
        EXPECT_TRUE(CloseHandle(t));
    // A fair share is kEach each; the lock that starved threads needed about 240 times that.
    const long kBound = kEach * shared.threads * 40;
    EXPECT_LE(shared.totalWhenAllReached.load(), kBound);
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&shared.lock)) << "left free";
    ReleaseSRWLockExclusive(&shared.lock);
}

INSTANTIATE_TEST_SUITE_P(Mixes, SrwStarvation,
                         ::testing::Values(Hammer{"Writers", 6, 0, false},
                                           Hammer{"WritersAndReaders", 3, 3, false},
                                           // As the device lock under sixteen host threads.
                                           Hammer{"SixteenWritersWaitingInTheirHolds", 16, 0, true}),
                         [](const ::testing::TestParamInfo<Hammer>& param) { return param.param.name; });

} // namespace
