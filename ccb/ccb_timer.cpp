#include "ccb/ccb_timer.h"

#include <atomic>
#include <utility>

#include "ccb/ccb_list.h"
#include "ccb/ccb_lock.h"
#include "ccb/ccb_memory.h"
#include "ccb/ccb_thread.h"
#include "ccb/ccb_waiter.h"
#include "ccb/lock_hold.h"
#include "host/unique_any.h"
#include "platform/win.h"

namespace {

constexpr uint32_t kHandleAttempts = 10000;
constexpr uint64_t kNoTimeout = 0xFFFFFFFFu;
constexpr DWORD kManagerExitGraceMs = 50;
constexpr DWORD kGonePollMs = 1;

// Owned by the timer thread, which frees it when it ends. The arming side reaches it only through the
// OS timer, under the manager lock, until tear-down sets `exit`.
//
// The hand-over between an arming and the thread is race-free by construction: the arming writes the
// time-out, key and generation and sets the wake event under `handover`; the thread resets the event
// and reads them under `handover`. So a change is either read right after the reset, or its SetEvent
// comes after that reset and ends the next wait at once; none is lost. A countdown fires only when a
// wait for its full time-out ran out and no newer arming arrived meanwhile; none fires early.
struct qavo_ccb_timer_thread_ctx {
    qavo::UniqueHandle wake_event; // manual reset, initially clear
    qavo::UniqueHandle thread;
    qavo_ccb_lock handover; // guards the four fields below
    uint64_t wait_timeout;  // ms of the latest arming; 0 and 0xFFFFFFFF: none
    uint64_t fire_key;      // arm sequence of the latest arming
    uint32_t generation;    // advances with every arming handed over
    uint32_t exit;          // 1: end the thread
};

// A torn-down timer whose thread may not have ended yet, so that a destroy-and-wait arriving after
// the tear-down still waits for that thread's last lines. Tear-down moves the thread's handle here;
// records of threads that have ended are dropped by later tear-downs and destroy-and-waits.
struct EndingThread {
    uint64_t handle;
    qavo::UniqueHandle thread;
};

// The arming side of a timer; under the manager lock.
struct qavo_ccb_os_timer {
    qavo::UniqueHandle wake_event; // duplicate of the thread's, event-modify access only
    qavo_ccb_timer_thread_ctx* thread_ctx;
    qavo_ccb_timer_callback callback;
    void* callback_context;
    uint64_t timeout;    // ms of the latest arming applied
    uint8_t arm_pending; // an arming made during the callback waits for it to return
    uint64_t pending_timeout;
    uint64_t pending_sequence;
};

// One per timer, an item of the manager's list; under the manager lock.
struct qavo_ccb_timer_entry {
    qavo_ccb_os_timer* os_timer;
    uint64_t handle;
    uint64_t arm_sequence; // of the arming counting down; 0 when none
    uint8_t callback_running;
    uint8_t destroy_requested;
    qavo_ccb_list* waiters; // qavo_ccb_waiter* to signal once torn down
};

struct TimerManager {
    std::atomic<bool> initialised;
    std::atomic<bool> exiting;
    qavo_ccb_lock lock; // static storage: a zero-filled, valid lock from the start
    qavo_ccb_list* timers;
    qavo_ccb_list* ending; // EndingThread*, created when needed, freed when empty
    uint32_t last_handle;
    uint32_t last_arm_sequence;
};

TimerManager s_Manager;

// The timer thread's own context, so that a destroy-and-wait made on it never waits for itself.
thread_local const qavo_ccb_timer_thread_ctx* t_TimerThread = nullptr;

bool OnThread(HANDLE thread) {
    return GetThreadId(thread) == GetCurrentThreadId();
}

DWORD ToWait(uint64_t timeout) {
    return (timeout == 0 || timeout >= kNoTimeout) ? INFINITE : static_cast<DWORD>(timeout);
}

// --- under the manager lock -------------------------------------------------------------------------

// The first timer whose `field` holds `value`, or null.
qavo_ccb_timer_entry* FindTimer(uint64_t qavo_ccb_timer_entry::*field, uint64_t value) {
    if (s_Manager.timers == nullptr)
        return nullptr;
    for (qavo_ccb_list_node* node = s_Manager.timers->head; node != nullptr; node = node->next) {
        auto* entry = static_cast<qavo_ccb_timer_entry*>(node->item);
        if (entry->*field == value)
            return entry;
    }
    return nullptr;
}

qavo_ccb_timer_entry* FindByHandle(uint64_t handle) {
    return FindTimer(&qavo_ccb_timer_entry::handle, handle);
}

// Sequence 0 belongs to no arming.
qavo_ccb_timer_entry* FindBySequence(uint64_t sequence) {
    return sequence == 0 ? nullptr : FindTimer(&qavo_ccb_timer_entry::arm_sequence, sequence);
}

StatusCode NextHandle(uint64_t* handle) {
    for (uint32_t attempt = 0; attempt < kHandleAttempts; ++attempt) {
        const uint32_t candidate = ++s_Manager.last_handle;
        if (FindByHandle(candidate) == nullptr) {
            *handle = candidate;
            return QAVO_OK;
        }
    }
    return QAVO_E_UNSPECIFIED;
}

uint64_t NextArmSequence() {
    if (++s_Manager.last_arm_sequence == 0)
        ++s_Manager.last_arm_sequence;
    return s_Manager.last_arm_sequence;
}

// Hands the staged arming to the thread, which starts the countdown on waking.
StatusCode ApplyArming(qavo_ccb_os_timer* os) {
    os->arm_pending = 0;
    os->timeout = os->pending_timeout;
    if (!os->wake_event)
        return QAVO_E_UNSPECIFIED;
    qavo_ccb_timer_thread_ctx* ctx = os->thread_ctx;
    const qavo::LockHold hold(&ctx->handover);
    ctx->wait_timeout = os->pending_timeout;
    ctx->fire_key = os->pending_sequence;
    ++ctx->generation;
    SetEvent(os->wake_event.get());
    return QAVO_OK;
}

// Tells the thread to end and lets go of the OS timer; the thread frees its own context.
void StopOsTimer(qavo_ccb_os_timer*& os) {
    if (os == nullptr)
        return;
    qavo_ccb_timer_thread_ctx* ctx = os->thread_ctx;
    if (ctx != nullptr) {
        const qavo::LockHold hold(&ctx->handover);
        ctx->exit = 1;
        SetEvent(os->wake_event.get());
    }
    qavo_ccb_delete(os); // closes the duplicate wake event
}

// A handle on the timer's thread, for waiting until it has ended; empty if it cannot be had. Valid
// only before tear-down: until then the thread keeps its own handle open.
qavo::UniqueHandle ThreadOf(const qavo_ccb_os_timer* os) {
    qavo::UniqueHandle thread;
    const HANDLE self = GetCurrentProcess();
    if (!DuplicateHandle(self, os->thread_ctx->thread.get(), self, thread.put(), SYNCHRONIZE, FALSE, 0))
        thread.reset();
    return thread;
}

// Drops the records of threads that have ended.
void PruneEnding() {
    if (s_Manager.ending == nullptr)
        return;
    qavo_ccb_list_node* node = s_Manager.ending->head;
    while (node != nullptr) {
        qavo_ccb_list_node* const next = node->next;
        auto* record = static_cast<EndingThread*>(node->item);
        if (WaitForSingleObject(record->thread.get(), 0) == WAIT_OBJECT_0) {
            qavo_ccb_delete(record); // closes the thread's handle
            qavo_ccb_list_remove_node(s_Manager.ending, node);
        }
        node = next;
    }
    if (s_Manager.ending->count == 0) {
        qavo_ccb_list_destroy(s_Manager.ending);
        s_Manager.ending = nullptr;
    }
}

// Moves the entry's thread handle to the ending list; without memory for the record the thread keeps
// it and closes it itself, and a later waiter just cannot wait for the thread's last lines.
void ListEnding(const qavo_ccb_timer_entry* entry) {
    PruneEnding();
    qavo_ccb_timer_thread_ctx* ctx = entry->os_timer != nullptr ? entry->os_timer->thread_ctx : nullptr;
    if (ctx == nullptr || !ctx->thread)
        return;
    qavo::UniqueCcbRecord<EndingThread> record(qavo_ccb_new<EndingThread>());
    if (!record)
        return;
    record.get()->handle = entry->handle;
    if (s_Manager.ending == nullptr)
        s_Manager.ending = qavo_ccb_list_create();
    if (s_Manager.ending == nullptr || qavo_ccb_list_append(s_Manager.ending, record.get()) != QAVO_OK)
        return;
    // The list has the record now. The thread reads its handle only once it has seen `exit`, which the
    // tear-down sets after this.
    record.release()->thread = std::move(ctx->thread);
}

// The ending thread of `handle`, duplicated for waiting; empty when none, or when it is the caller.
qavo::UniqueHandle EndingThreadOf(uint64_t handle) {
    qavo::UniqueHandle thread;
    if (s_Manager.ending == nullptr)
        return thread;
    for (qavo_ccb_list_node* node = s_Manager.ending->head; node != nullptr; node = node->next) {
        const auto* record = static_cast<const EndingThread*>(node->item);
        if (record->handle != handle || OnThread(record->thread.get()))
            continue;
        const HANDLE self = GetCurrentProcess();
        if (!DuplicateHandle(self, record->thread.get(), self, thread.put(), SYNCHRONIZE, FALSE, 0))
            thread.reset();
        break;
    }
    return thread;
}

void SignalWaiter(void* waiter) {
    qavo_ccb_waiter_signal(static_cast<qavo_ccb_waiter*>(waiter));
}

void TearDown(qavo_ccb_timer_entry* entry) {
    qavo_ccb_list_destroy_items(entry->waiters, &SignalWaiter);
    entry->waiters = nullptr;
    ListEnding(entry);
    StopOsTimer(entry->os_timer);
    for (qavo_ccb_list_node* node = s_Manager.timers->head; node != nullptr; node = node->next) {
        if (node->item == entry) {
            qavo_ccb_list_remove_node(s_Manager.timers, node);
            break;
        }
    }
    qavo_ccb_delete(entry);
    if (s_Manager.timers->count == 0) {
        qavo_ccb_list_destroy(s_Manager.timers);
        s_Manager.timers = nullptr;
    }
}

// --- on the timer thread ----------------------------------------------------------------------------

void Fire(uint64_t key) {
    qavo_ccb_timer_entry* entry = nullptr;
    qavo_ccb_timer_callback callback = nullptr;
    void* context = nullptr;
    {
        const qavo::LockHold hold(&s_Manager.lock);
        entry = FindBySequence(key);
        if (entry == nullptr)
            return; // re-armed or destroyed since the countdown ran out: that expiry is void
        entry->arm_sequence = 0;
        entry->callback_running = 1;
        callback = entry->os_timer->callback;
        context = entry->os_timer->callback_context;
    }

    callback(context);

    // The entry outlived the callback: tear-down waits while callback_running is set.
    const qavo::LockHold hold(&s_Manager.lock);
    entry->callback_running = 0;
    if (entry->destroy_requested != 0)
        TearDown(entry);
    else if (entry->os_timer->arm_pending != 0)
        ApplyArming(entry->os_timer);
}

void TimerThread(void* argument) {
    auto* ctx = static_cast<qavo_ccb_timer_thread_ctx*>(argument);
    t_TimerThread = ctx;
    uint32_t seenGeneration = 0;
    DWORD wait = INFINITE; // a new timer is idle
    uint64_t key = 0;
    for (;;) {
        const DWORD result = WaitForSingleObject(ctx->wake_event.get(), wait);
        bool expired = false;
        {
            const qavo::LockHold hold(&ctx->handover);
            ResetEvent(ctx->wake_event.get());
            if (ctx->exit != 0)
                break;
            if (ctx->generation != seenGeneration) {
                // A new arming replaces whatever was counting down, expired or not.
                seenGeneration = ctx->generation;
                wait = ToWait(ctx->wait_timeout);
                key = ctx->fire_key;
                continue;
            }
            if (result == WAIT_TIMEOUT) {
                ctx->wait_timeout = kNoTimeout;
                wait = INFINITE;
                expired = true;
            }
        }
        if (expired)
            Fire(key);
    }
    ctx->wake_event.reset();
    ctx->thread.reset();
    qavo_ccb_delete(ctx);
}

// --- creation ---------------------------------------------------------------------------------------

// Builds the OS timer, its thread context, the wake event and its duplicate, and starts the thread.
// On failure nothing is left; on success the thread owns the context.
StatusCode CreateOsTimer(qavo_ccb_os_timer** out) {
    qavo::UniqueCcbRecord<qavo_ccb_os_timer> os(qavo_ccb_new<qavo_ccb_os_timer>());
    qavo::UniqueCcbRecord<qavo_ccb_timer_thread_ctx> ctx(qavo_ccb_new<qavo_ccb_timer_thread_ctx>());
    if (!os || !ctx)
        return QAVO_E_NO_MEMORY;
    qavo::UniqueHandle& wake = ctx.get()->wake_event;
    wake.reset(CreateEventW(nullptr, TRUE, FALSE, nullptr));
    if (!wake || !DuplicateHandle(GetCurrentProcess(), wake.get(), GetCurrentProcess(),
                                  os.get()->wake_event.put(), EVENT_MODIFY_STATE, FALSE, 0))
        return QAVO_E_API_ERROR;
    const StatusCode status = qavo_ccb_thread_create(ctx.get()->thread.put(), &TimerThread, ctx.get());
    if (status != QAVO_OK)
        return status;
    os.get()->thread_ctx = ctx.release(); // the thread's from here on
    *out = os.release();
    return QAVO_OK;
}

// Gives the entry a handle and puts it in the list. Under the manager lock.
StatusCode Register(qavo_ccb_timer_entry* entry, qavo_ccb_timer_handle* handle) {
    StatusCode status = NextHandle(&entry->handle);
    if (status != QAVO_OK)
        return status;
    *handle = entry->handle;
    const bool newList = s_Manager.timers == nullptr;
    if (newList) {
        s_Manager.timers = qavo_ccb_list_create();
        if (s_Manager.timers == nullptr)
            return QAVO_E_NO_MEMORY;
    }
    status = qavo_ccb_list_append(s_Manager.timers, entry);
    if (status != QAVO_OK && newList) {
        qavo_ccb_list_destroy(s_Manager.timers);
        s_Manager.timers = nullptr;
    }
    return status;
}

// --- destruction ------------------------------------------------------------------------------------

struct DestroyResult {
    StatusCode status;
    bool waiterQueued;         // the waiter is signalled when the timer is gone
    qavo::UniqueHandle thread; // the timer's thread, for a caller that waits for it to end
    bool fromOwnThread;        // called on the timer's own thread: nothing to wait for
};

DestroyResult Destroy(const qavo_ccb_timer_handle* handle, qavo_ccb_waiter* waiter) {
    DestroyResult result{QAVO_OK, false, {}, false};
    const qavo::LockHold hold(&s_Manager.lock);
    qavo_ccb_timer_entry* entry = FindByHandle(*handle);
    if (entry == nullptr) {
        // Torn down already, maybe with its thread still on its last lines: a waiter waits for those.
        if (waiter != nullptr)
            result.thread = EndingThreadOf(*handle);
        result.status = QAVO_E_INVALID_HANDLE;
        return result;
    }
    entry->destroy_requested = 1;
    if (waiter != nullptr && entry->os_timer->thread_ctx == t_TimerThread) {
        // From the timer's own thread (its callback, or code it called) nothing can be waited for: the
        // tear-down follows when the callback returns.
        waiter = nullptr;
        result.fromOwnThread = true;
    }
    if (waiter != nullptr) {
        result.waiterQueued = qavo_ccb_list_append(entry->waiters, waiter) == QAVO_OK;
        result.thread = ThreadOf(entry->os_timer);
    }
    if (entry->callback_running == 0)
        TearDown(entry);
    return result;
}

bool TimerExists(qavo_ccb_timer_handle handle) {
    const qavo::LockHold hold(&s_Manager.lock);
    return FindByHandle(handle) != nullptr;
}

} // namespace

StatusCode qavo_ccb_timer_init(qavo_ccb_timer_handle* handle, qavo_ccb_timer_callback callback,
                               void* context) {
    if (handle == nullptr || callback == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    if (s_Manager.exiting.load())
        return QAVO_E_UNSPECIFIED;
    s_Manager.initialised.store(true);

    qavo_ccb_timer_entry* entry = qavo_ccb_new<qavo_ccb_timer_entry>();
    if (entry == nullptr)
        return QAVO_E_NO_MEMORY;
    entry->waiters = qavo_ccb_list_create();
    if (entry->waiters == nullptr) {
        qavo_ccb_delete(entry);
        return QAVO_E_NO_MEMORY;
    }
    StatusCode status = CreateOsTimer(&entry->os_timer);
    if (status != QAVO_OK) {
        qavo_ccb_list_destroy(entry->waiters);
        qavo_ccb_delete(entry);
        return status;
    }
    entry->os_timer->callback = callback;
    entry->os_timer->callback_context = context;

    {
        const qavo::LockHold hold(&s_Manager.lock);
        status = Register(entry, handle);
    }
    if (status != QAVO_OK) {
        // Leave no thread behind: it ends as soon as it sees the stop.
        const qavo::UniqueHandle thread = ThreadOf(entry->os_timer);
        StopOsTimer(entry->os_timer);
        qavo_ccb_list_destroy(entry->waiters);
        qavo_ccb_delete(entry);
        if (thread)
            WaitForSingleObject(thread.get(), INFINITE);
    }
    return status;
}

StatusCode qavo_ccb_timer_arm(qavo_ccb_timer_handle* handle, uint64_t timeout_ms) {
    if (handle == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    if (timeout_ms == 0)
        return QAVO_E_REQUEST_DATA_OUT_OF_BOUNDS;
    if (!s_Manager.initialised.load())
        return QAVO_E_UNSPECIFIED;

    const qavo::LockHold hold(&s_Manager.lock);
    qavo_ccb_timer_entry* entry = FindByHandle(*handle);
    if (entry == nullptr || entry->destroy_requested != 0)
        return QAVO_E_INVALID_HANDLE;
    entry->arm_sequence = NextArmSequence();
    qavo_ccb_os_timer* os = entry->os_timer;
    os->arm_pending = 1;
    os->pending_timeout = timeout_ms;
    os->pending_sequence = entry->arm_sequence;
    // During the callback the arming stays staged; the fire step applies it when the callback returns.
    return entry->callback_running != 0 ? QAVO_OK : ApplyArming(os);
}

StatusCode qavo_ccb_timer_destroy(qavo_ccb_timer_handle* handle) {
    if (handle == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    if (!s_Manager.initialised.load())
        return QAVO_E_UNSPECIFIED;
    return Destroy(handle, nullptr).status;
}

StatusCode qavo_ccb_timer_destroy_and_wait(qavo_ccb_timer_handle* handle) {
    if (handle == nullptr)
        return QAVO_E_PARAMETER_IS_NULL;
    if (!s_Manager.initialised.load())
        return QAVO_E_UNSPECIFIED;

    qavo_ccb_waiter waiter;
    qavo_ccb_waiter_init(&waiter);
    const qavo_ccb_timer_handle target = *handle;
    DestroyResult result = Destroy(&target, &waiter);
    if (result.status != QAVO_OK || result.fromOwnThread) {
        qavo_ccb_waiter_signal(&waiter);
    } else if (result.waiterQueued) {
        qavo_ccb_waiter_wait(&waiter);
    } else {
        // No memory to queue the waiter: watch for the tear-down instead.
        while (TimerExists(target))
            Sleep(kGonePollMs);
    }
    qavo_ccb_waiter_uninit(&waiter);
    // The thread ends right after tear-down; once it has, none of the timer's code still runs.
    if (result.thread) {
        WaitForSingleObject(result.thread.get(), INFINITE);
        const qavo::LockHold hold(&s_Manager.lock);
        PruneEnding();
    }
    return result.status;
}

void qavo_ccb_timer_manager_exit() {
    if (!s_Manager.initialised.load())
        return;
    s_Manager.exiting.store(true);
    for (;;) {
        qavo_ccb_timer_handle first = 0;
        {
            const qavo::LockHold hold(&s_Manager.lock);
            if (s_Manager.timers == nullptr)
                break;
            first = static_cast<qavo_ccb_timer_entry*>(s_Manager.timers->head->item)->handle;
        }
        qavo_ccb_timer_destroy_and_wait(&first);
    }
    Sleep(kManagerExitGraceMs);
    {
        const qavo::LockHold hold(&s_Manager.lock);
        PruneEnding();
    }
    s_Manager.initialised.store(false);
    qavo_ccb_lock_uninit(&s_Manager.lock);
    s_Manager.exiting.store(false);
}
