// Win32 kernel semantics the module relies on. Portable: the same cases run against our POSIX stand-in
// and, in the win64 build, against the real kernel32 under Wine, so both must agree.
#include "platform/win.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <set>
#include <thread>
#include <vector>

namespace {

// The SDK spells some wait results as signed literals; compare them as the DWORDs the calls return.
constexpr DWORD kWaitObject0 = WAIT_OBJECT_0;
constexpr DWORD kWaitTimeout = WAIT_TIMEOUT;
constexpr DWORD kWaitFailed = WAIT_FAILED;

// Safety net for waits that must end; a passing test never gets near it.
constexpr DWORD kGenerous = 10000;

// One owner per handle: closed once, by the destructor or by Close().
class Handle {
  public:
    Handle() = default;
    explicit Handle(HANDLE h) : h_(h) {}
    // Runs on every exit from a test body, including an early return by a failed ASSERT, so a
    // handle held here is still closed then.
    ~Handle() { Close(); }
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    // The source is left empty, so of the two objects only the new one closes the handle. There is
    // no move assignment: a Handle gets its value when it is constructed and can only lose it
    // afterwards.
    Handle(Handle&& other) noexcept : h_(other.h_) { other.h_ = nullptr; }
    HANDLE get() const { return h_; }
    explicit operator bool() const { return h_ != nullptr; }
    // A failed CloseHandle is reported as a test failure. A handle owned here must therefore not
    // also be closed through get(), because the second close would fail. Setting h_ to null makes
    // a later Close() or the destructor do nothing.
    void Close() {
        if (h_ != nullptr) {
            EXPECT_TRUE(CloseHandle(h_));
        }
        h_ = nullptr;
    }

  private:
    HANDLE h_ = nullptr;
};

// A failed creation gives an empty Handle instead of a test failure here, so callers that depend
// on the object check it with ASSERT_TRUE or see their next wait fail.
Handle Event(bool manual, bool initial) {
    return Handle(CreateEventW(nullptr, manual, initial, nullptr));
}
Handle Semaphore(LONG initial, LONG maximum) {
    return Handle(CreateSemaphoreW(nullptr, initial, maximum, nullptr));
}

// Runs a callable on a Win32 thread; the handle is signalled when it returns.
struct Job {
    // What the callable returns becomes the exit code of the thread, which is how tests get a wait
    // result back through GetExitCodeThread.
    std::function<DWORD()> body;
    static DWORD WINAPI Run(LPVOID self) { return static_cast<Job*>(self)->body(); }
};

// The thread gets the address of the job, not a copy, so the job and everything its callable
// captures must stay in place while the thread runs. One job may be started several times. Its
// callable then runs on several threads at once, which is why such callables count in atomics.
Handle Start(Job& job, DWORD flags = 0, DWORD* id = nullptr) {
    return Handle(CreateThread(nullptr, 0, &Job::Run, &job, flags, id));
}

// Polls a condition that another thread is about to make true, yielding between looks.
bool Eventually(const std::function<bool()>& condition) {
    const ULONGLONG end = GetTickCount64() + kGenerous;
    // The condition is looked at before the clock, so one that already holds returns true without
    // any sleep. The caller gets false only after about ten seconds of failed looks.
    while (!condition()) {
        if (GetTickCount64() > end)
            return false;
        Sleep(0);
    }
    return true;
}

// Clearing the last error first keeps a code left by an earlier call from passing for this one.
// The zero timeout makes the call return at once even if the handle turns out to be valid and
// unsignalled.
DWORD WaitFailureError(HANDLE h) {
    SetLastError(ERROR_SUCCESS);
    EXPECT_EQ(WaitForSingleObject(h, 0), kWaitFailed);
    return GetLastError();
}

// ---- Waits on each kind of object ----

struct WaitCase {
    const char* name;
    // A factory and not a ready object: the parameters are built when the suite is registered,
    // while each test needs a new object whose state no earlier wait has touched.
    std::function<Handle()> make;
    DWORD first;  // result of a polling wait
    DWORD second; // result of the next polling wait: shows whether the first consumed the state
};

class ObjectWaits : public ::testing::TestWithParam<WaitCase> {};

// The pair of results tells the kinds apart. An auto-reset event that is set gives WAIT_OBJECT_0
// and is reset by that wait, so the second poll times out. A semaphore with two units gives
// WAIT_OBJECT_0 twice, one unit for each poll. A manual-reset event or an ended thread stays
// signalled however often it is polled.
TEST_P(ObjectWaits, PollTwice) {
    const WaitCase& c = GetParam();
    Handle h = c.make();
    ASSERT_TRUE(h);
    EXPECT_EQ(WaitForSingleObject(h.get(), 0), c.first);
    EXPECT_EQ(WaitForSingleObject(h.get(), 0), c.second);
}

DWORD WINAPI ReturnSeven(LPVOID) {
    return 7;
}
DWORD WINAPI WaitOnParameter(LPVOID event) {
    return WaitForSingleObject(static_cast<HANDLE>(event), kGenerous);
}

// The thread has ended before its handle is returned, so callers can poll it with a zero timeout
// and need not race with its end. A timeout here is recorded as a failure, but the handle is
// returned all the same.
Handle EndedThread() {
    Handle t(CreateThread(nullptr, 0, ReturnSeven, nullptr, 0, nullptr));
    EXPECT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
    return t;
}

// GoogleTest puts this into the test name, so the names in the table must be unique and hold only
// letters, digits and underscores.
std::string CaseName(const ::testing::TestParamInfo<WaitCase>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(
    Kernel, ObjectWaits,
    ::testing::Values(
        WaitCase{"ManualSet", [] { return Event(true, true); }, kWaitObject0, kWaitObject0},
        WaitCase{"ManualUnset", [] { return Event(true, false); }, kWaitTimeout, kWaitTimeout},
        WaitCase{"ManualSetThenReset",
                 [] {
                     Handle e = Event(true, true);
                     EXPECT_TRUE(ResetEvent(e.get()));
                     return e;
                 },
                 kWaitTimeout, kWaitTimeout},
        WaitCase{"AutoInitiallySetIsConsumed", [] { return Event(false, true); }, kWaitObject0, kWaitTimeout},
        WaitCase{"AutoSetIsConsumed",
                 [] {
                     Handle e = Event(false, false);
                     EXPECT_TRUE(SetEvent(e.get()));
                     EXPECT_TRUE(SetEvent(e.get())); // setting twice still releases one wait
                     return e;
                 },
                 kWaitObject0, kWaitTimeout},
        WaitCase{"AutoUnset", [] { return Event(false, false); }, kWaitTimeout, kWaitTimeout},
        WaitCase{"SemaphoreOneUnit", [] { return Semaphore(1, 5); }, kWaitObject0, kWaitTimeout},
        WaitCase{"SemaphoreTwoUnits", [] { return Semaphore(2, 5); }, kWaitObject0, kWaitObject0},
        WaitCase{"SemaphoreEmpty", [] { return Semaphore(0, 5); }, kWaitTimeout, kWaitTimeout},
        WaitCase{"ThreadEnded", EndedThread, kWaitObject0, kWaitObject0}),
    CaseName);

// The thread cannot end before the gate is set, so the first poll must time out however the
// threads are scheduled.
TEST(KernelWait, RunningThreadIsNotSignalledUntilItEnds) {
    Handle gate = Event(true, false);
    Handle t(CreateThread(nullptr, 0, WaitOnParameter, gate.get(), 0, nullptr));
    ASSERT_TRUE(t);
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), kWaitTimeout);
    ASSERT_TRUE(SetEvent(gate.get()));
    EXPECT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
}

TEST(KernelWait, InvalidHandlesFail) {
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // three would have three different types and the braced list could not be deduced.
    for (auto make : {+[] { return CreateEventW(nullptr, TRUE, TRUE, nullptr); },
                      +[] { return CreateSemaphoreW(nullptr, 1, 1, nullptr); },
                      +[] { return CreateThread(nullptr, 0, ReturnSeven, nullptr, 0, nullptr); }}) {
        // A raw handle on purpose: the test uses the value after closing it, and an owning Handle
        // would close it a second time.
        HANDLE h = make();
        ASSERT_NE(h, nullptr);
        // The event and the semaphore start signalled, so this returns at once for them. For the
        // thread it waits for the end, so that the handle closed next belongs to a finished
        // thread.
        WaitForSingleObject(h, kGenerous);
        ASSERT_TRUE(CloseHandle(h));
        EXPECT_EQ(WaitFailureError(h), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
    EXPECT_EQ(WaitFailureError(nullptr), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Only a lower bound is checked, since a busy machine may wake the waiter much later than asked.
TEST(KernelWait, TimeoutElapsesOnTheClock) {
    Handle e = Event(true, false);
    const auto begin = std::chrono::steady_clock::now();
    EXPECT_EQ(WaitForSingleObject(e.get(), 100), kWaitTimeout);
    const auto waited = std::chrono::steady_clock::now() - begin;
    // Windows may end a timed wait up to one clock tick early.
    EXPECT_GE(waited, std::chrono::milliseconds(80));
}

TEST(KernelWait, BlockedWaitsWakeOnSignal) {
    struct Case {
        Handle object;
        std::function<BOOL(HANDLE)> signal;
    };
    Case cases[] = {
        {Event(true, false), SetEvent},
        {Event(false, false), SetEvent},
        {Semaphore(0, 1), [](HANDLE h) { return ReleaseSemaphore(h, 1, nullptr); }},
    };
    for (Case& c : cases) {
        Handle waiting = Event(true, false);
        Job job{[&] {
            SetEvent(waiting.get());
            return WaitForSingleObject(c.object.get(), kGenerous);
        }};
        Handle t = Start(job);
        // This shows that the thread is about to wait, not that it is blocked already. Either
        // order must give WAIT_OBJECT_0, because each of the three objects keeps its signal until
        // a wait takes it.
        ASSERT_EQ(WaitForSingleObject(waiting.get(), kGenerous), kWaitObject0);
        ASSERT_TRUE(c.signal(c.object.get()));
        ASSERT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
        DWORD result = 0;
        ASSERT_TRUE(GetExitCodeThread(t.get(), &result));
        EXPECT_EQ(result, kWaitObject0);
    }
}

// The two sets must not run together: setting an auto-reset event that is still set adds nothing,
// and one of the two waiters would then be left until its timeout. The counter shows that the
// first set has been used up before the second is made.
TEST(KernelWait, AutoResetEventReleasesOneWaiterPerSet) {
    Handle e = Event(false, false);
    std::atomic<int> released{0};
    Job job{[&] {
        const DWORD r = WaitForSingleObject(e.get(), kGenerous);
        released.fetch_add(1);
        return r;
    }};
    Handle a = Start(job);
    Handle b = Start(job);
    ASSERT_TRUE(SetEvent(e.get()));
    ASSERT_TRUE(Eventually([&] { return released.load() == 1; }));
    ASSERT_TRUE(SetEvent(e.get()));
    HANDLE both[] = {a.get(), b.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, kGenerous), kWaitObject0);
    for (HANDLE t : both) {
        DWORD result = 0;
        ASSERT_TRUE(GetExitCodeThread(t, &result));
        EXPECT_EQ(result, kWaitObject0);
    }
    // Two sets and two waits leave nothing over. Had one set let both threads through, the second
    // would still be there and this poll would succeed.
    EXPECT_EQ(WaitForSingleObject(e.get(), 0), kWaitTimeout);
}

// A wait keeps its object alive: closing the handle meanwhile must not crash it. Whether the close lands
// before the wait starts (the wait then fails) or during it is up to the scheduler.
TEST(KernelWait, HandleClosedByAnotherThreadDuringWait) {
    // Raw because the test itself closes it halfway through; the duplicate in kept is what holds
    // the object open afterwards.
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE keep = nullptr;
    ASSERT_TRUE(
        DuplicateHandle(GetCurrentProcess(), e, GetCurrentProcess(), &keep, 0, FALSE, DUPLICATE_SAME_ACCESS));
    Handle kept(keep);
    Handle waiting = Event(true, false);
    Job job{[&] {
        SetEvent(waiting.get());
        return WaitForSingleObject(e, kGenerous);
    }};
    Handle t = Start(job);
    ASSERT_EQ(WaitForSingleObject(waiting.get(), kGenerous), kWaitObject0);
    ASSERT_TRUE(CloseHandle(e));
    // The value in e is closed, so the object is signalled through its duplicate. A thread already
    // blocked on the object wakes from this, because both handles name the same event.
    ASSERT_TRUE(SetEvent(kept.get()));
    ASSERT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
    DWORD result = 0;
    ASSERT_TRUE(GetExitCodeThread(t.get(), &result));
    EXPECT_TRUE(result == kWaitObject0 || result == kWaitFailed) << result;
}

// ---- WaitForMultipleObjects ----

TEST(KernelWaitMultiple, AnyAndAll) {
    // One row is one wait on three new auto-reset events. In AnyTakesLowestIndex events 1 and 2
    // are set: the wait returns WAIT_OBJECT_0 + 1 and resets only event 1, so event 2 is still set
    // afterwards. In AllMissingOneTakesNothing event 1 is missing, so the wait times out and must
    // leave events 0 and 2 as they were.
    struct Case {
        const char* name;
        bool set[3]; // which of three auto-reset events are set
        BOOL waitAll;
        DWORD result;
        bool setAfter[3]; // what the wait left set
    };
    const Case cases[] = {
        {"AnyNone", {false, false, false}, FALSE, kWaitTimeout, {false, false, false}},
        {"AnyTakesLowestIndex", {false, true, true}, FALSE, kWaitObject0 + 1, {false, false, true}},
        {"AnyLast", {false, false, true}, FALSE, kWaitObject0 + 2, {false, false, false}},
        {"AllMissingOneTakesNothing", {true, false, true}, TRUE, kWaitTimeout, {true, false, true}},
        {"AllTakesEvery", {true, true, true}, TRUE, kWaitObject0, {false, false, false}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle events[3] = {Event(false, c.set[0]), Event(false, c.set[1]), Event(false, c.set[2])};
        HANDLE handles[3] = {events[0].get(), events[1].get(), events[2].get()};
        EXPECT_EQ(WaitForMultipleObjects(3, handles, c.waitAll, 0), c.result);
        // These polls reset the events they find set, so the state can be read only once.
        for (int i = 0; i < 3; ++i)
            EXPECT_EQ(WaitForSingleObject(handles[i], 0), c.setAfter[i] ? kWaitObject0 : kWaitTimeout) << i;
    }
}

TEST(KernelWaitMultiple, MixedKinds) {
    Handle event = Event(true, true);
    Handle semaphore = Semaphore(1, 1);
    Handle thread = EndedThread();
    HANDLE handles[] = {event.get(), semaphore.get(), thread.get()};
    // Waiting for all takes the only semaphore unit, while the manual-reset event and the ended
    // thread stay signalled. That is why the same wait times out next, and why the wait for any
    // then succeeds on index 0, the event.
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), kWaitObject0);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), kWaitTimeout); // the semaphore unit was taken
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), kWaitObject0);
}

TEST(KernelWaitMultiple, AllWaitsForTheLastObject) {
    // Manual-reset events keep their state, so it does not matter whether the thread is already
    // waiting when a is set.
    Handle a = Event(true, false);
    Handle b = Event(true, false);
    HANDLE handles[] = {a.get(), b.get()};
    Job job{[&] { return WaitForMultipleObjects(2, handles, TRUE, kGenerous); }};
    Handle t = Start(job);
    ASSERT_TRUE(SetEvent(a.get()));
    // With b unset the wait cannot have ended, whether or not the thread has reached it yet.
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), kWaitTimeout);
    ASSERT_TRUE(SetEvent(b.get()));
    ASSERT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
    DWORD result = 0;
    ASSERT_TRUE(GetExitCodeThread(t.get(), &result));
    EXPECT_EQ(result, kWaitObject0);
}

TEST(KernelWaitMultiple, BadArguments) {
    Handle e = Event(true, true);
    HANDLE closed = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    // No kernel object is created between this close and the last case, since Windows may give the
    // value of a closed handle to a new object and so make it valid again.
    ASSERT_TRUE(CloseHandle(closed));
    // MAXIMUM_WAIT_OBJECTS is 64, so this holds 65 copies of one handle. Repeating a handle is
    // allowed only when waiting for any object, so the cases that use this array pass FALSE.
    std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e.get());
    // The signalled event comes first, and the wait for any must still fail: the closed handle is
    // reported instead of index 0 being returned.
    HANDLE withClosed[] = {e.get(), closed};
    struct Case {
        DWORD count;
        const HANDLE* handles;
        BOOL waitAll;
        DWORD error;
    };
    const Case cases[] = {
        {0, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {MAXIMUM_WAIT_OBJECTS + 1, many.data(), FALSE, ERROR_INVALID_PARAMETER},
        {2, withClosed, FALSE, ERROR_INVALID_HANDLE},
        {2, withClosed, TRUE, ERROR_INVALID_HANDLE},
    };
    for (const Case& c : cases) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(WaitForMultipleObjects(c.count, c.handles, c.waitAll, 0), kWaitFailed);
        EXPECT_EQ(GetLastError(), c.error);
    }
    // Exactly the maximum is accepted. The result is index 0 because the event is set and is the
    // lowest entry.
    EXPECT_EQ(WaitForMultipleObjects(MAXIMUM_WAIT_OBJECTS, many.data(), FALSE, 0), kWaitObject0);
}

// ---- Handles ----

TEST(KernelHandles, CloseTwiceFails) {
    HANDLE e = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(e));
    // The closed value and null are both refused with the same error, and neither call may crash.
    for (HANDLE h : {e, static_cast<HANDLE>(nullptr)}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(CloseHandle(h));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(KernelHandles, WrongKindIsInvalidHandle) {
    Handle event = Event(true, false);
    Handle semaphore = Semaphore(0, 1);
    struct Case {
        const char* name;
        // The functions report failure in different ways: ResumeThread returns -1 as a DWORD,
        // GetThreadId returns 0 and the others return FALSE. Each lambda turns its own form into
        // true so that one loop can check them all.
        std::function<bool()> call; // true when the call failed
    };
    DWORD code = 0;
    const Case cases[] = {
        {"SetEventOnSemaphore", [&] { return !SetEvent(semaphore.get()); }},
        {"ResetEventOnSemaphore", [&] { return !ResetEvent(semaphore.get()); }},
        {"ReleaseSemaphoreOnEvent", [&] { return !ReleaseSemaphore(event.get(), 1, nullptr); }},
        {"ResumeThreadOnEvent", [&] { return ResumeThread(event.get()) == static_cast<DWORD>(-1); }},
        {"GetExitCodeThreadOnEvent", [&] { return !GetExitCodeThread(event.get(), &code); }},
        {"GetThreadIdOnEvent", [&] { return GetThreadId(event.get()) == 0; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        SetLastError(ERROR_SUCCESS);
        EXPECT_TRUE(c.call());
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
    }
}

TEST(KernelHandles, CurrentProcessIsThePseudoHandle) {
    // This is a constant and not an opened handle, so the tests can pass it to DuplicateHandle
    // again and again and never close it.
    EXPECT_EQ(GetCurrentProcess(), reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)));
}

TEST(KernelHandles, DuplicateKeepsObjectAliveAfterOriginalCloses) {
    struct Case {
        const char* name;
        std::function<Handle()> make;
    };
    const Case cases[] = {
        {"Event", [] { return Event(true, true); }},
        {"Semaphore", [] { return Semaphore(1, 1); }},
        {"Thread", EndedThread},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Handle original = c.make();
        HANDLE dup = nullptr;
        ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), original.get(), GetCurrentProcess(), &dup, 0, FALSE,
                                    DUPLICATE_SAME_ACCESS));
        Handle duplicate(dup);
        EXPECT_NE(duplicate.get(), original.get());
        // Close() also empties the owner, so its destructor does not close the value again. Each
        // factory makes a signalled object that nobody has waited on, so the poll below can
        // succeed only if the object and its state outlived this close.
        original.Close();
        EXPECT_EQ(WaitForSingleObject(duplicate.get(), 0), kWaitObject0);
    }
}

TEST(KernelHandles, DuplicateSharesTheObject) {
    Handle original = Event(true, false);
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), original.get(), GetCurrentProcess(), &dup, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    Handle duplicate(dup);
    // Set through the duplicate and seen through the original, then reset through the original and
    // seen through the duplicate: both handles act on one state, not on copies of it.
    ASSERT_TRUE(SetEvent(duplicate.get()));
    EXPECT_EQ(WaitForSingleObject(original.get(), 0), kWaitObject0);
    ASSERT_TRUE(ResetEvent(original.get()));
    EXPECT_EQ(WaitForSingleObject(duplicate.get(), 0), kWaitTimeout);
}

// Afterwards the caller owns exactly one handle (Windows may even hand back the source's value).
TEST(KernelHandles, DuplicateCloseSourceLeavesOneHandle) {
    HANDLE source = CreateEventW(nullptr, TRUE, TRUE, nullptr);
    HANDLE dup = nullptr;
    ASSERT_TRUE(DuplicateHandle(GetCurrentProcess(), source, GetCurrentProcess(), &dup, 0, FALSE,
                                DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    EXPECT_EQ(WaitForSingleObject(dup, 0), kWaitObject0);
    EXPECT_TRUE(CloseHandle(dup));
    SetLastError(ERROR_SUCCESS);
    // Fails in both cases: if dup has a new value, the source was closed by the duplication; if it
    // has the value of the source, the line above closed it.
    EXPECT_FALSE(CloseHandle(source));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

TEST(KernelHandles, DuplicateFailures) {
    Handle live = Event(true, false);
    // Closed last: Windows reuses a closed handle's value for the next object.
    HANDLE closed = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    ASSERT_TRUE(CloseHandle(closed));
    const HANDLE self = GetCurrentProcess();
    struct Case {
        const char* name;
        HANDLE sourceProcess;
        HANDLE source;
        HANDLE targetProcess;
    };
    const Case cases[] = {
        {"ClosedSource", self, closed, self},
        {"NullSource", self, nullptr, self},
        {"NullSourceProcess", nullptr, live.get(), self},
        {"NullTargetProcess", self, live.get(), nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HANDLE dup = live.get(); // anything but null: a failure clears it
        SetLastError(ERROR_SUCCESS);
        EXPECT_FALSE(DuplicateHandle(c.sourceProcess, c.source, c.targetProcess, &dup, 0, FALSE,
                                     DUPLICATE_SAME_ACCESS));
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
        EXPECT_EQ(dup, nullptr);
    }
    // None of the failed calls asked for the source to be closed, so the live event must still
    // work.
    EXPECT_TRUE(SetEvent(live.get()));
}

// Windows closes the source of DUPLICATE_CLOSE_SOURCE whatever else fails, so the caller never owns it
// after the call.
TEST(KernelHandles, CloseSourceHappensEvenWhenDuplicationFails) {
    HANDLE source = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    HANDLE dup = nullptr;
    EXPECT_FALSE(DuplicateHandle(GetCurrentProcess(), source, nullptr, &dup, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS | DUPLICATE_CLOSE_SOURCE));
    // The failed duplication leaves ERROR_INVALID_HANDLE itself, as the null target process case
    // in DuplicateFailures shows, so the code is cleared before SetEvent has to produce it again.
    SetLastError(ERROR_SUCCESS);
    EXPECT_FALSE(SetEvent(source));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));
}

// Windows accepts a null target pointer (the duplicate is not returned); the source stays usable.
TEST(KernelHandles, DuplicateWithoutTargetSucceeds) {
    Handle source = Event(true, false);
    EXPECT_TRUE(DuplicateHandle(GetCurrentProcess(), source.get(), GetCurrentProcess(), nullptr, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    EXPECT_TRUE(SetEvent(source.get()));
}

// ---- Events and semaphores ----

TEST(KernelSemaphore, CreateRejectsBadCounts) {
    struct Case {
        LONG initial;
        LONG maximum;
    };
    // The maximum must be above zero and the initial count between zero and the maximum. Here 3 is
    // above 2, the maxima 0 and -5 are not positive, and -1 is below zero.
    for (const Case& c : {Case{3, 2}, Case{0, 0}, Case{-1, 2}, Case{0, -5}}) {
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(CreateSemaphoreW(nullptr, c.initial, c.maximum, nullptr), nullptr)
            << c.initial << "/" << c.maximum;
        EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    }
}

// Counts the units by taking them, so the semaphore is empty afterwards and a second call would
// return 0. Any result other than WAIT_OBJECT_0 ends the loop, a failed wait included.
LONG Drain(HANDLE semaphore) {
    LONG units = 0;
    while (WaitForSingleObject(semaphore, 0) == kWaitObject0)
        ++units;
    return units;
}

TEST(KernelSemaphore, ReleaseLimits) {
    struct Case {
        LONG initial;
        LONG maximum;
        LONG release;
        bool ok;
        LONG countAfter;
    };
    // A release adds all its units or none. With 0 units, a maximum of 2 and a release of 3 the
    // count must stay 0 and not rise to 2. In the last row 1 + 0x7fffffff does not fit a LONG, so
    // a limit check that simply adds the two would wrap to a negative number and let the release
    // through.
    const Case cases[] = {
        {0, 2, 1, true, 1},  {0, 2, 2, true, 2},
        {1, 2, 1, true, 2},  {0, 2, 3, false, 0},
        {2, 2, 1, false, 2}, {1, 0x7fffffff, 0x7fffffff, false, 1}, // would overflow the count
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.initial << "+" << c.release << " max " << c.maximum);
        Handle s = Semaphore(c.initial, c.maximum);
        ASSERT_TRUE(s);
        // No semaphore can have this count, so an output that was never written is noticed.
        LONG previous = -100;
        SetLastError(ERROR_SUCCESS);
        EXPECT_EQ(ReleaseSemaphore(s.get(), c.release, &previous) != FALSE, c.ok);
        if (c.ok)
            EXPECT_EQ(previous, c.initial);
        else
            EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
        EXPECT_EQ(Drain(s.get()), c.countAfter);
    }
}

TEST(KernelSemaphore, ReleaseWithoutPreviousCount) {
    Handle s = Semaphore(0, 1);
    EXPECT_TRUE(ReleaseSemaphore(s.get(), 1, nullptr));
    EXPECT_EQ(Drain(s.get()), 1);
}

// Units add up, unlike sets of an event, so a thread that has not begun to wait yet loses nothing.
// Two units let exactly two threads through; the third can finish only after the second release.
// Three units and three waits then leave zero to drain.
TEST(KernelSemaphore, ReleaseWakesAsManyWaitersAsUnits) {
    Handle s = Semaphore(0, 10);
    std::atomic<int> released{0};
    Job job{[&] {
        const DWORD r = WaitForSingleObject(s.get(), kGenerous);
        released.fetch_add(1);
        return r;
    }};
    Handle threads[3] = {Start(job), Start(job), Start(job)};
    ASSERT_TRUE(ReleaseSemaphore(s.get(), 2, nullptr));
    ASSERT_TRUE(Eventually([&] { return released.load() == 2; }));
    ASSERT_TRUE(ReleaseSemaphore(s.get(), 1, nullptr));
    HANDLE handles[] = {threads[0].get(), threads[1].get(), threads[2].get()};
    ASSERT_EQ(WaitForMultipleObjects(3, handles, TRUE, kGenerous), kWaitObject0);
    EXPECT_EQ(Drain(s.get()), 0);
}

// ---- Threads ----

TEST(KernelThreads, ExitCodeAndIds) {
    Handle gate = Event(true, false);
    std::atomic<DWORD> idInside{0};
    Job job{[&] {
        idInside.store(GetCurrentThreadId());
        // Keeps the thread alive until the gate opens, so that STILL_ACTIVE below does not depend
        // on timing.
        WaitForSingleObject(gate.get(), kGenerous);
        return DWORD{42};
    }};
    DWORD id = 0;
    Handle t = Start(job, 0, &id);
    ASSERT_TRUE(t);
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    EXPECT_EQ(GetThreadId(t.get()), id);
    // Zero means that the thread has not stored its id yet, which works because no thread has the
    // id 0.
    ASSERT_TRUE(Eventually([&] { return idInside.load() != 0; }));
    EXPECT_EQ(idInside.load(), id);

    DWORD code = 0;
    ASSERT_TRUE(GetExitCodeThread(t.get(), &code));
    EXPECT_EQ(code, STILL_ACTIVE);
    ASSERT_TRUE(SetEvent(gate.get()));
    ASSERT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
    ASSERT_TRUE(GetExitCodeThread(t.get(), &code));
    EXPECT_EQ(code, 42u);
    EXPECT_EQ(GetThreadId(t.get()), id); // the handle still names the ended thread
}

TEST(KernelThreads, LiveThreadsHaveDistinctIds) {
    constexpr int kThreads = 8;
    Handle gate = Event(true, false);
    std::atomic<int> started{0};
    DWORD seen[kThreads] = {};
    std::atomic<int> next{0};
    Job job{[&] {
        // fetch_add gives each thread a slot of its own, so the plain array needs no lock. The
        // slot is written before started is raised, and the main thread reads the array only after
        // started has reached 8.
        seen[next.fetch_add(1)] = GetCurrentThreadId();
        started.fetch_add(1);
        // All the threads must be alive at the same time, because the id of an ended thread may be
        // given to a new one.
        return WaitForSingleObject(gate.get(), kGenerous);
    }};
    std::vector<Handle> threads;
    for (int i = 0; i < kThreads; ++i)
        threads.push_back(Start(job));
    ASSERT_TRUE(Eventually([&] { return started.load() == kThreads; }));
    std::set<DWORD> ids(seen, seen + kThreads);
    ids.insert(GetCurrentThreadId());
    // Eight threads and the main one make nine different values; any id that occurred twice would
    // make the set smaller.
    EXPECT_EQ(ids.size(), static_cast<size_t>(kThreads + 1));
    EXPECT_EQ(ids.count(0), 0u);
    ASSERT_TRUE(SetEvent(gate.get()));
    for (Handle& t : threads)
        EXPECT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
}

TEST(KernelThreads, ThreadsNotMadeByCreateThreadHaveIdsToo) {
    Handle gate = Event(true, false);
    Handle firstKnown = Event(true, false);
    // Plain variables are enough: each is written by one thread and read only after that thread
    // has been joined.
    DWORD first = 0;
    DWORD firstAgain = 0;
    DWORD second = 0;
    std::thread a([&] {
        first = GetCurrentThreadId();
        firstAgain = GetCurrentThreadId();
        SetEvent(firstKnown.get());
        WaitForSingleObject(gate.get(), kGenerous); // stays alive while the second one asks
    });
    ASSERT_EQ(WaitForSingleObject(firstKnown.get(), kGenerous), kWaitObject0);
    std::thread b([&] { second = GetCurrentThreadId(); });
    b.join();
    SetEvent(gate.get());
    a.join();
    EXPECT_NE(first, 0u);
    EXPECT_EQ(firstAgain, first);
    EXPECT_NE(second, 0u);
    EXPECT_NE(second, first);
    EXPECT_NE(first, GetCurrentThreadId());
}

TEST(KernelThreads, SuspendedThreadRunsAfterResume) {
    std::atomic<bool> ran{false};
    Job job{[&] {
        ran.store(true);
        return DWORD{3};
    }};
    Handle t = Start(job, CREATE_SUSPENDED);
    ASSERT_TRUE(t);
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), kWaitTimeout);
    EXPECT_FALSE(ran.load());
    // The call returns the count from before it, so 1 means that the thread was suspended once and
    // now runs. On the ended thread below it returns 0 and not the failure value -1.
    EXPECT_EQ(ResumeThread(t.get()), 1u); // previous suspend count
    ASSERT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
    EXPECT_TRUE(ran.load());
    EXPECT_EQ(ResumeThread(t.get()), 0u);
}

TEST(KernelThreads, ClosingTheHandleDoesNotStopTheThread) {
    Handle gate = Event(true, false);
    Handle done = Event(true, false);
    Job job{[&] {
        WaitForSingleObject(gate.get(), kGenerous);
        SetEvent(done.get());
        return DWORD{0};
    }};
    Handle t = Start(job);
    ASSERT_TRUE(t);
    // From here on the done event is the only way to see that the thread went on.
    t.Close();
    ASSERT_TRUE(SetEvent(gate.get()));
    EXPECT_EQ(WaitForSingleObject(done.get(), kGenerous), kWaitObject0);
}

TEST(KernelThreads, LastErrorIsPerThread) {
    SetLastError(1234);
    std::atomic<DWORD> insideBefore{0};
    Job job{[&] {
        insideBefore.store(GetLastError());
        SetLastError(5678);
        // Becomes the exit code, so the main thread can check the value the other thread saw
        // without sharing a variable for it.
        return GetLastError();
    }};
    Handle t = Start(job);
    ASSERT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
    DWORD inside = 0;
    ASSERT_TRUE(GetExitCodeThread(t.get(), &inside));
    EXPECT_EQ(inside, 5678u);
    EXPECT_EQ(insideBefore.load(), 0u);
    // The calls made since SetLastError(1234) all succeeded, and neither they nor the 5678 set on
    // the other thread may have changed the value here.
    EXPECT_EQ(GetLastError(), 1234u);
}

// ---- Slim reader/writer locks ----

TEST(KernelSrwLock, IsOneZeroInitialisedWord) {
    static_assert(sizeof(SRWLOCK) == sizeof(void*), "pointer-sized");
    SRWLOCK lock = SRWLOCK_INIT;
    EXPECT_EQ(lock.Ptr, nullptr);
    // Any value other than null will do: it shows that InitializeSRWLock really writes the word
    // and does not rely on it being zero.
    lock.Ptr = &lock;
    InitializeSRWLock(&lock);
    EXPECT_EQ(lock.Ptr, nullptr);
}

enum class Mode { Exclusive, Shared };

void Acquire(SRWLOCK* lock, Mode mode) {
    if (mode == Mode::Exclusive)
        AcquireSRWLockExclusive(lock);
    else
        AcquireSRWLockShared(lock);
}
// The mode must be the one the lock was acquired with, since the two kinds of hold are released by
// different functions.
void Release(SRWLOCK* lock, Mode mode) {
    if (mode == Mode::Exclusive)
        ReleaseSRWLockExclusive(lock);
    else
        ReleaseSRWLockShared(lock);
}
BOOL TryAcquire(SRWLOCK* lock, Mode mode) {
    return mode == Mode::Exclusive ? TryAcquireSRWLockExclusive(lock) : TryAcquireSRWLockShared(lock);
}

// Runs a callable on another thread and returns its result.
BOOL OnOtherThread(const std::function<BOOL()>& body) {
    // The BOOL leaves the thread as its exit code and is turned back below. Lock tests use this to
    // make an attempt from a thread other than the one that holds the lock.
    Job job{[&] { return static_cast<DWORD>(body()); }};
    Handle t = Start(job);
    EXPECT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
    DWORD result = 0;
    EXPECT_TRUE(GetExitCodeThread(t.get(), &result));
    return static_cast<BOOL>(result);
}

TEST(KernelSrwLock, TryAcquireAgainstAHolder) {
    struct Case {
        Mode held;
        Mode tried;
        bool succeeds;
    };
    const Case cases[] = {
        {Mode::Exclusive, Mode::Exclusive, false},
        {Mode::Exclusive, Mode::Shared, false},
        {Mode::Shared, Mode::Exclusive, false},
        {Mode::Shared, Mode::Shared, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message()
                     << "held " << static_cast<int>(c.held) << " tried " << static_cast<int>(c.tried));
        SRWLOCK lock = SRWLOCK_INIT;
        Acquire(&lock, c.held);
        const BOOL got = OnOtherThread([&] {
            const BOOL r = TryAcquire(&lock, c.tried);
            // A successful try gives its hold back on the same thread; otherwise the lock would
            // not be free for the checks after the main release.
            if (r)
                Release(&lock, c.tried);
            return r;
        });
        EXPECT_EQ(got != FALSE, c.succeeds);
        Release(&lock, c.held);
        // Free again: both modes can be taken.
        ASSERT_TRUE(TryAcquire(&lock, Mode::Exclusive));
        // The exclusive hold has to go first, or the shared try below would fail.
        ReleaseSRWLockExclusive(&lock);
        ASSERT_TRUE(TryAcquire(&lock, Mode::Shared));
        ReleaseSRWLockShared(&lock);
    }
}

TEST(KernelSrwLock, SharedHoldReleasedByAnotherThread) {
    SRWLOCK lock = SRWLOCK_INIT;
    ASSERT_TRUE(OnOtherThread([&] {
        AcquireSRWLockShared(&lock);
        return TRUE;
    }));
    // The thread that took the shared hold has ended, yet the hold is still there: it belongs to
    // the lock and not to a thread, which is why a third thread can release it.
    EXPECT_FALSE(TryAcquireSRWLockExclusive(&lock));
    ASSERT_TRUE(OnOtherThread([&] {
        ReleaseSRWLockShared(&lock);
        return TRUE;
    }));
    ASSERT_TRUE(TryAcquireSRWLockExclusive(&lock));
    ReleaseSRWLockExclusive(&lock);
}

TEST(KernelSrwLock, BlockedWriterGetsInWhenTheReaderLeaves) {
    SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockShared(&lock);
    std::atomic<bool> in{false};
    Job writer{[&] {
        AcquireSRWLockExclusive(&lock);
        in.store(true);
        ReleaseSRWLockExclusive(&lock);
        return DWORD{0};
    }};
    Handle t = Start(writer);
    // The main thread still holds the lock shared, so the writer cannot have finished, whether it
    // is parked already or has not yet reached the lock.
    EXPECT_EQ(WaitForSingleObject(t.get(), 0), kWaitTimeout);
    EXPECT_FALSE(in.load());
    ReleaseSRWLockShared(&lock);
    ASSERT_EQ(WaitForSingleObject(t.get(), kGenerous), kWaitObject0);
    EXPECT_TRUE(in.load());
}

// While a writer waits for the current readers, a new reader must not get in: writers are not starved.
TEST(KernelSrwLock, WaitingWriterBlocksNewReaders) {
    SRWLOCK lock = SRWLOCK_INIT;
    AcquireSRWLockShared(&lock);
    std::atomic<bool> writerDone{false};
    Job writer{[&] {
        AcquireSRWLockExclusive(&lock);
        writerDone.store(true);
        ReleaseSRWLockExclusive(&lock);
        return DWORD{0};
    }};
    Handle w = Start(writer);
    // A shared try succeeds until the writer is queued, and fails from then on.
    ASSERT_TRUE(Eventually([&] {
        if (!TryAcquireSRWLockShared(&lock))
            return true;
        // The extra hold is given back before the next look, or the writer would have to wait for
        // it as well as for the first one.
        ReleaseSRWLockShared(&lock);
        return false;
    }));
    EXPECT_FALSE(writerDone.load());
    // A reader arriving now queues behind the writer.
    std::atomic<bool> readerSawWriterDone{false};
    Job reader{[&] {
        AcquireSRWLockShared(&lock);
        // Read while the shared hold is kept, so true means that the writer was in and out before
        // this reader got the lock.
        readerSawWriterDone.store(writerDone.load());
        ReleaseSRWLockShared(&lock);
        return DWORD{0};
    }};
    Handle r = Start(reader);
    EXPECT_EQ(WaitForSingleObject(r.get(), 0), kWaitTimeout);
    // The last hold that keeps the writer out. The writer gets in first and sets its flag, and
    // only then may the queued reader follow.
    ReleaseSRWLockShared(&lock);
    HANDLE both[] = {w.get(), r.get()};
    ASSERT_EQ(WaitForMultipleObjects(2, both, TRUE, kGenerous), kWaitObject0);
    EXPECT_TRUE(readerSawWriterDone.load());
}

// Writers change two fields in two steps; a reader must never see them differ. Under the thread
// sanitizer any hole in the exclusion is also reported as a data race.
TEST(KernelSrwLock, ExclusiveExcludesEveryone) {
    SRWLOCK lock = SRWLOCK_INIT;
    // Not atomic on purpose: the lock alone has to keep these two consistent.
    long first = 0;
    long second = 0;
    std::atomic<int> torn{0};
    constexpr int kRounds = 2000;
    Job writer{[&] {
        for (int i = 0; i < kRounds; ++i) {
            AcquireSRWLockExclusive(&lock);
            ++first;
            ++second;
            ReleaseSRWLockExclusive(&lock);
        }
        return DWORD{0};
    }};
    Job reader{[&] {
        for (int i = 0; i < kRounds; ++i) {
            AcquireSRWLockShared(&lock);
            if (first != second)
                torn.fetch_add(1);
            ReleaseSRWLockShared(&lock);
        }
        return DWORD{0};
    }};
    Handle threads[] = {Start(writer), Start(writer), Start(reader), Start(reader)};
    HANDLE handles[] = {threads[0].get(), threads[1].get(), threads[2].get(), threads[3].get()};
    // Sixty seconds instead of ten, because thousands of contended rounds take longer, above all
    // under a sanitizer.
    ASSERT_EQ(WaitForMultipleObjects(4, handles, TRUE, kGenerous * 6), kWaitObject0);
    EXPECT_EQ(torn.load(), 0);
    // Two writers with 2000 rounds each make 4000. A smaller number would mean that two writers
    // were inside together and one increment was lost.
    EXPECT_EQ(first, 2 * kRounds);
    EXPECT_EQ(second, 2 * kRounds);
}

// Many threads of both modes on two locks that may share the stand-in's parking place: every release
// must wake a thread that can use it, so all of them finish (a lost wake-up would hang here).
TEST(KernelSrwLock, ManyContendersInBothModesAllFinish) {
    struct alignas(64) Padded {
        SRWLOCK lock = SRWLOCK_INIT;
        long count = 0;
        // Fills the struct up to 1024 bytes: with an 8-byte lock the gap is 1008 bytes where long
        // has 8 bytes and 1012 where it has 4. The two locks of the pair therefore lie exactly
        // 1024 bytes apart.
        char gap[1024 - sizeof(SRWLOCK) - sizeof(long)];
    };
    static Padded pair[2];
    // Static so the lambdas need not capture it; each run starts from zero.
    for (Padded& p : pair)
        p.count = 0;
    constexpr int kRounds = 300;
    std::atomic<int> torn{0};
    auto writer = [](Padded& p) {
        return Job{[&p] {
            for (int i = 0; i < kRounds; ++i) {
                AcquireSRWLockExclusive(&p.lock);
                ++p.count;
                ReleaseSRWLockExclusive(&p.lock);
            }
            return DWORD{0};
        }};
    };
    auto reader = [&torn](Padded& p) {
        return Job{[&p, &torn] {
            for (int i = 0; i < kRounds; ++i) {
                AcquireSRWLockShared(&p.lock);
                // The four writers of a lock raise its count from 0 to at most 4 * 300 = 1200, so
                // a value outside that range cannot be a proper read.
                if (p.count < 0 || p.count > 4 * kRounds)
                    torn.fetch_add(1);
                ReleaseSRWLockShared(&p.lock);
            }
            return DWORD{0};
        }};
    };
    std::vector<Job> jobs;
    // Four rounds with two locks and two jobs each make 16. The threads keep pointers into this
    // vector, so it must not grow once the first is started; that is why the jobs are all added
    // before the loop that starts them.
    jobs.reserve(16);
    for (int i = 0; i < 4; ++i) {
        for (Padded& p : pair) {
            jobs.push_back(writer(p));
            jobs.push_back(reader(p));
        }
    }
    std::vector<Handle> threads;
    std::vector<HANDLE> handles;
    for (Job& job : jobs) {
        threads.push_back(Start(job));
        handles.push_back(threads.back().get());
    }
    ASSERT_EQ(WaitForMultipleObjects(static_cast<DWORD>(handles.size()), handles.data(), TRUE, kGenerous * 6),
              kWaitObject0);
    EXPECT_EQ(torn.load(), 0);
    // Four writers with 300 rounds each on every lock, so 1200 if no increment was lost.
    EXPECT_EQ(pair[0].count, 4 * kRounds);
    EXPECT_EQ(pair[1].count, 4 * kRounds);
}

// ---- Heap, sleep, clock ----

TEST(KernelHeap, AllocAndFree) {
    HANDLE heap = GetProcessHeap();
    ASSERT_NE(heap, nullptr);
    constexpr SIZE_T kSize = 4096;
    auto* zeroed = static_cast<unsigned char*>(HeapAlloc(heap, HEAP_ZERO_MEMORY, kSize));
    ASSERT_NE(zeroed, nullptr);
    for (SIZE_T i = 0; i < kSize; ++i)
        ASSERT_EQ(zeroed[i], 0u) << i;
    // A request for zero bytes must still give a pointer that is not null and differs from that of
    // other live blocks, and each one has to be freed like any other.
    void* empty1 = HeapAlloc(heap, 0, 0);
    void* empty2 = HeapAlloc(heap, 0, 0);
    EXPECT_NE(empty1, nullptr);
    EXPECT_NE(empty1, empty2);
    EXPECT_TRUE(HeapFree(heap, 0, zeroed));
    EXPECT_TRUE(HeapFree(heap, 0, empty1));
    EXPECT_TRUE(HeapFree(heap, 0, empty2));
    EXPECT_TRUE(HeapFree(heap, 0, nullptr));
}

TEST(KernelClock, SleepAdvancesTheTickCount) {
    const ULONGLONG before = GetTickCount64();
    const auto begin = std::chrono::steady_clock::now();
    Sleep(50);
    EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(40));
    // The tick count moves in steps of roughly 10 to 16 ms, so a sleep of 50 ms may show as little
    // as about 34.
    EXPECT_GE(GetTickCount64(), before + 30); // the Windows tick is coarse
    // Gives up the rest of the time slice without a delay; the test only needs it to return.
    Sleep(0);
}

} // namespace
