/*
 * Keeps the simulator's shared state and carries each request from acceptance to completion. A
 * call passes the gate, where a removed modem or a fault may refuse it, takes a request id, and
 * goes through Finish, which holds it, runs it or posts it to the dispatcher; RunRequest then
 * delivers the completion. Removing a modem takes back both its held and its queued requests. mu
 * guards modems, choices and logs, idMu_ the ids in flight, installMu_ installation; functions
 * ending in Locked expect the caller to hold the lock. Sink code and completions run with none of
 * these held here.
 */
#include "platform_state.h"

#include "choices.h"
#include "class_factory.h"
#include "guid_text.h"
#include "live_counts.h"
#include "violations.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <thread>
#include <utility>

namespace mbnsim {

namespace {
constexpr unsigned kPlatformThreads = 3;
} // namespace

// Built on first use. Nothing in the counts needs a destructor, so a modem freed while the process
// exits can still count itself off.
LiveCounts& Live() {
    static LiveCounts counts;
    return counts;
}

Modem::Modem() {
    Live().modems.fetch_add(1);
}

Modem::~Modem() {
    Live().modems.fetch_sub(1);
}

namespace {
// Requests in flight at once in ordinary use: room for them from the start, so that reserving an id
// never allocates once the platform runs.
constexpr size_t kIdsInFlightReserve = 64;
} // namespace

Platform::Platform() {
    idsInFlight_.reserve(kIdsInFlightReserve);
}

Platform& Platform::Get() {
    // Never destroyed: COM objects a host still holds at exit may call in after static destruction.
    static Platform* platform = new Platform();
    return *platform;
}

// ---- Installation ----

namespace {

// Class objects belong to the apartment that registers them. The caller's thread may be in a
// single-threaded apartment, so registration happens on a thread of the multithreaded one (which our
// MTA usage keeps alive).
template <typename Fn> void RunInMta(Fn fn) {
    // The join lets fn capture the caller's locals by reference. The thread's constructor throws
    // when no thread can be made, in which case fn has not run at all; the callers catch that.
    std::thread worker(fn);
    worker.join();
}

} // namespace

// Each step is undone if a later one fails, so a failed install can be tried again. The MTA usage
// comes first because the registrations live in that apartment after the worker thread has ended,
// and the dispatcher starts before the class objects are registered, so that a client able to
// create objects finds the platform threads running.
HRESULT Platform::Install() {
    std::lock_guard<std::mutex> guard(installMu_);
    if (installed_) {
        return S_OK;
    }
    HRESULT hr = CoIncrementMTAUsage(&mtaCookie_);
    if (FAILED(hr)) {
        mtaCookie_ = nullptr;
        return hr;
    }
    {
        std::lock_guard<std::mutex> lock(mu);
        // A zero max_command_size marks choices nobody has set yet; any chosen earlier are kept.
        if (choices.max_command_size == 0) {
            choices = DefaultChoices(); // first install
        }
    }
    // Passes the stored choices on to the subscriptions and the dispatcher, which keep their own
    // settings. SetChoices takes mu itself, so the block above must have released it.
    SetChoices(Choices());
    WatchArrayFrees(true);
    if (!dispatcher.Start(kPlatformThreads, nullptr, nullptr)) {
        CoDecrementMTAUsage(mtaCookie_);
        mtaCookie_ = nullptr;
        return E_OUTOFMEMORY;
    }
    HRESULT registered[2] = {E_FAIL, E_FAIL};
    try {
        RunInMta([&] {
            registered[0] =
                CoRegisterClassObject(CLSID_MbnInterfaceManager, InterfaceManagerFactory(),
                                      CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &classCookies_[0]);
            registered[1] =
                CoRegisterClassObject(CLSID_MbnDeviceServicesManager, DeviceServicesManagerFactory(),
                                      CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE, &classCookies_[1]);
        });
    } catch (...) {
        // No registration ran, so both count as failed and the rollback below has nothing to
        // revoke.
        registered[0] = registered[1] = E_OUTOFMEMORY;
    }
    hr = FAILED(registered[0]) ? registered[0] : registered[1];
    if (FAILED(hr)) {
        try {
            RunInMta([&] {
                for (int i = 0; i < 2; ++i) {
                    if (SUCCEEDED(registered[i])) {
                        CoRevokeClassObject(classCookies_[i]);
                    }
                    classCookies_[i] = 0;
                }
            });
        } catch (...) {
            // Nothing more can be done: the registrations die with the apartment.
        }
        DropTasks(dispatcher.Stop());
        CoDecrementMTAUsage(mtaCookie_);
        mtaCookie_ = nullptr;
        return hr;
    }
    installed_ = true;
    return S_OK;
}

// Goes from the outside in: the class objects are revoked first, then the platform threads stop,
// then sinks are released and modems removed. The MTA usage is given up last, since revoking needs
// the apartment. Uninstalling twice is harmless: the second call returns S_OK at once.
HRESULT Platform::Uninstall() {
    std::lock_guard<std::mutex> guard(installMu_);
    if (!installed_) {
        return S_OK;
    }
    installed_ = false;
    try {
        RunInMta([&] {
            for (DWORD& cookie : classCookies_) {
                CoRevokeClassObject(cookie);
                cookie = 0;
            }
        });
    } catch (...) {
        // Thread creation failed: the registrations go when the apartment ends.
    }
    DropTasks(dispatcher.Stop());
    for (IUnknown* sink : subscriptions.RemoveAll(nullptr)) {
        ReleaseSink(sink); // the threads are gone: at once
    }
    std::vector<ModemPtr> present;
    {
        // Works on a copy of the list: RemoveModem takes mu itself and erases from the map.
        std::lock_guard<std::mutex> lock(mu);
        present = PresentLocked();
    }
    for (const ModemPtr& modem : present) {
        RemoveModem(modem);
    }
    CoDecrementMTAUsage(mtaCookie_);
    mtaCookie_ = nullptr;
    return S_OK;
}

bool Platform::Installed() {
    std::lock_guard<std::mutex> guard(installMu_);
    return installed_;
}

// Returns to default choices with no modems, faults, counters or log, without touching the
// installation. The modems go through RemoveModem first, so that their requests leave the live
// counts properly before the maps are cleared.
void Platform::Reset() {
    std::vector<ModemPtr> all;
    {
        std::lock_guard<std::mutex> lock(mu);
        for (auto& entry : modems) {
            all.push_back(entry.second);
        }
    }
    for (const ModemPtr& modem : all) {
        RemoveModem(modem);
    }
    // Includes failing completions that RemoveModem has just reposted under handle 0 and that no
    // thread has taken yet.
    DropTasks(dispatcher.Purge(0));
    std::lock_guard<std::mutex> lock(mu);
    modems.clear();
    removedTallies.clear();
    for (FaultSlot& slot : globalFaults) {
        slot = FaultSlot{};
    }
    totals = SidedCounters{};
    commands = CommandCounts{};
    log = CommandLog{};
    pendingSeq_ = getterSeq_ = foreignSeq_ = 0;
    ClearViolations();
    const mbnsim_choices defaults = DefaultChoices();
    choices = defaults;
    requestStart_ = defaults.request_id_start;
    requestWindow_ = defaults.request_id_window;
    subscriptions.Configure(defaults.unadvise_waits != 0, defaults.late_callback_after_unadvise != 0);
    dispatcher.SetMode(false, false);
}

// ---- State ----

ModemPtr Platform::FindPresentLocked(int handle) const {
    auto it = modems.find(handle);
    return it == modems.end() || !it->second->present ? nullptr : it->second;
}

// Also finds the counters of a removed modem, through the tally it left behind. The pointer is
// borrowed: use it while holding mu, since Reset drops the removed tallies.
ModemTally* Platform::FindTallyLocked(int handle) const {
    auto it = modems.find(handle);
    if (it != modems.end()) {
        return it->second->tally.get();
    }
    auto gone = removedTallies.find(handle);
    return gone == removedTallies.end() ? nullptr : gone->second.get();
}

// Compares with the id as the current choices present it, not with the canonical one, because that
// is the form a client has been given. A change of interface_id_format therefore changes which
// strings match.
ModemPtr Platform::FindByIdLocked(const wchar_t* id) const {
    if (id == nullptr) {
        return nullptr;
    }
    for (const auto& entry : modems) {
        if (!entry.second->present) {
            continue;
        }
        const std::wstring presented = PresentedIdLocked(*entry.second);
        if (choices.id_compare_exact != 0 ? presented == id : SameId(presented.c_str(), id)) {
            return entry.second;
        }
    }
    return nullptr;
}

ModemPtr Platform::FindByCanonicalIdLocked(const std::wstring& id) const {
    for (const auto& entry : modems) {
        if (entry.second->present && entry.second->id == id) {
            return entry.second;
        }
    }
    return nullptr;
}

std::wstring Platform::PresentedIdLocked(const Modem& modem) const {
    return PresentId(modem.id, choices.interface_id_format);
}

std::vector<ModemPtr> Platform::PresentLocked() const {
    std::vector<ModemPtr> present;
    for (const auto& entry : modems) {
        if (entry.second->present) {
            present.push_back(entry.second);
        }
    }
    return present;
}

// Side 1 belongs to the dispatcher's threads and side 0 to all others. The modem's share goes to
// its tally, so calls on a removed modem still count; a null modem counts in the totals alone.
void Platform::CountLocked(Modem* modem, uint32_t mbnsim_counters::*counter) {
    const int side = dispatcher.OnWorker() ? 1 : 0;
    if (modem != nullptr) {
        ++(modem->tally->counters.side[side].*counter);
    }
    ++(totals.side[side].*counter);
}

namespace {

// Tells whether this call fails, and moves the slot on by one call. With skip 2 and remaining 1,
// two calls pass, the third fails and disarms the slot. With remaining 0 at arming the countdown
// is never entered, so the slot stays armed and every call after the skipped ones fails.
bool Consume(FaultSlot* slot, mbnsim_fault* out) {
    if (!slot->armed) {
        return false;
    }
    if (slot->skip > 0) {
        --slot->skip;
        return false;
    }
    *out = slot->fault;
    if (slot->remaining > 0 && --slot->remaining == 0) {
        slot->armed = false;
    }
    return true;
}

} // namespace

// The modem's own fault goes first. When it fires, the global slot is not consulted and its skip
// count does not move; while the modem's slot is still skipping, the global one sees the call too.
mbnsim_fault Platform::TakeFaultLocked(Modem* modem, mbnsim_op op, bool modemOnly) {
    mbnsim_fault fault{};
    fault.kind = MBNSIM_FAULT_NONE;
    if (modem != nullptr && Consume(&modem->faults[op], &fault)) {
        return fault;
    }
    if (!modemOnly) {
        Consume(&globalFaults[op], &fault);
    }
    return fault;
}

// On a removed modem this returns before any fault is consumed and leaves *fault unwritten, so
// read it only after S_OK. A fault other than a refusal also returns S_OK: the caller must act on
// *fault, as PlanLocked does for late and missing completions.
HRESULT Platform::GateLocked(Modem* modem, mbnsim_op op, mbnsim_fault* fault, bool modemOnly) {
    if (modem != nullptr && !modem->present) {
        CountLocked(modem, &mbnsim_counters::refused);
        return RemovedLocked();
    }
    *fault = TakeFaultLocked(modem, op, modemOnly);
    if (fault->kind == MBNSIM_FAULT_REFUSE) {
        CountLocked(modem, &mbnsim_counters::refused);
        return fault->result;
    }
    return S_OK;
}

namespace {

using IdCount = std::pair<ULONG, uint32_t>;

// Binary search in a vector sorted by id. It returns the first entry not below the id, which is
// also where to insert it: for 5 in {3, 7} it returns 7's place. Callers must compare the id
// before taking the entry as found.
std::vector<IdCount>::iterator FindId(std::vector<IdCount>& ids, ULONG id) {
    return std::lower_bound(ids.begin(), ids.end(), id,
                            [](const IdCount& entry, ULONG value) { return entry.first < value; });
}

} // namespace

// The lock meant here is idMu_, not mu.
bool Platform::InFlightLocked(ULONG id) {
    auto it = FindId(idsInFlight_, id);
    return it != idsInFlight_.end() && it->first == id;
}

// Takes the next sequence number until its id is neither 0, which RequestJob reads as "no id", nor
// in flight. With start 10, window 2, the sequence at 0, and 10 and 11 both in flight, the tries
// give 10, 11, 10, and then the fourth (k = 3) leaves the window: offset 2 + 3, id 15.
ULONG Platform::PickRequestIdLocked() {
    const ULONG window = requestWindow_.load();
    // A reused id that a request still carries would make its late completion look like the newer
    // request's answer: no client could tell them apart. Past a full window of such ids, go beyond it.
    for (uint64_t tries = 0;; ++tries) {
        const uint64_t k = requestSeq_.fetch_add(1);
        ULONG offset = static_cast<ULONG>(k);
        if (window != 0) {
            offset = tries <= window ? static_cast<ULONG>(k % window) : window + static_cast<ULONG>(k);
        }
        const ULONG id = requestStart_.load() + offset; // wraps past the top, as a 32-bit id would
        if (id != 0 && !InFlightLocked(id)) {
            return id;
        }
    }
}

// The id is not recorded as in flight, so with a small window a later pick may return it again.
ULONG Platform::NewRequestId() {
    std::lock_guard<std::mutex> lock(idMu_);
    return PickRequestIdLocked();
}

// Picks and records under one hold of idMu_, so two threads cannot reserve the same id. Each
// reservation needs one ReleaseRequestId, normally made by the RequestJob's destructor.
ULONG Platform::ReserveRequestId() {
    std::lock_guard<std::mutex> lock(idMu_);
    const ULONG id = PickRequestIdLocked();
    auto it = FindId(idsInFlight_, id);
    if (it != idsInFlight_.end() && it->first == id) {
        ++it->second;
    } else {
        idsInFlight_.insert(it, IdCount(id, 1));
    }
    return id;
}

// An id that is not in flight is ignored.
void Platform::ReleaseRequestId(ULONG id) {
    std::lock_guard<std::mutex> lock(idMu_);
    auto it = FindId(idsInFlight_, id);
    if (it != idsInFlight_.end() && it->first == id && --it->second == 0) {
        idsInFlight_.erase(it);
    }
}

// ---- Choices ----

mbnsim_choices Platform::Choices() {
    std::lock_guard<std::mutex> lock(mu);
    return choices;
}

void Platform::SetChoices(const mbnsim_choices& chosen) {
    {
        std::lock_guard<std::mutex> lock(mu);
        // Compared before choices is overwritten. Only a new start or window restarts the
        // sequence, so changing some other choice does not hand out recent ids again. The start
        // and window are also copied out of choices because ids are picked under idMu_, without
        // mu.
        const bool idsChanged = chosen.request_id_start != choices.request_id_start ||
                                chosen.request_id_window != choices.request_id_window;
        choices = chosen;
        // Each "nth" counts from the moment of choosing.
        pendingSeq_ = getterSeq_ = foreignSeq_ = 0;
        if (idsChanged) {
            requestStart_ = chosen.request_id_start;
            requestWindow_ = chosen.request_id_window;
            requestSeq_ = 0;
        }
    }
    subscriptions.Configure(chosen.unadvise_waits != 0, chosen.late_callback_after_unadvise != 0);
    dispatcher.SetMode(chosen.callback_thread == MBNSIM_THREAD_FIXED, chosen.serialize_callbacks != 0);
}

// With pending_one_in 3, the first two calls return S_OK and the third E_PENDING; the modem's
// acceptedResult is used only when that choice is 0. *heldForever becomes true only for a pending
// call that is chosen never to complete.
HRESULT Platform::AcceptedResultLocked(const Modem& modem, bool* heldForever) {
    *heldForever = false;
    if (choices.pending_one_in == 0) {
        return modem.acceptedResult;
    }
    if (++pendingSeq_ % choices.pending_one_in != 0) {
        return S_OK;
    }
    *heldForever = choices.pending_completes == 0;
    return E_PENDING;
}

// The zero test comes first: it prevents a division by zero and keeps the sequence still while the
// choice is off. ForeignDueLocked works the same way.
bool Platform::GetterPendingLocked() {
    return choices.pending_getters_one_in != 0 && ++getterSeq_ % choices.pending_getters_one_in == 0;
}

bool Platform::ForeignDueLocked() {
    return choices.foreign_completions != 0 && ++foreignSeq_ % choices.foreign_completions == 0;
}

void Platform::LogCommandLocked(Modem* modem, bool isSet, ULONG commandId, ULONG request, HRESULT result,
                                const ByteView& payload) {
    // Each log numbers its own entries, so one call usually has different sequence numbers in the
    // modem's log and the platform's.
    auto add = [&](CommandLog& target) {
        CommandLogEntry& entry = target.Push();
        entry.info.sequence = ++target.sequence;
        entry.info.is_set = isSet ? 1 : 0;
        entry.info.command_id = commandId;
        entry.info.request_id = request;
        entry.info.result = result;
        entry.info.length = static_cast<uint32_t>(payload.size);
        entry.payload.assign(payload.data, payload.data + payload.size); // reuses the slot's buffer
    };
    // A removed modem's log is gone with it; the calls its objects still get are in the platform's.
    if (modem != nullptr && modem->present) {
        add(modem->log);
    }
    add(log);
}

// ---- Scheduling ----

// Set when the request job that points at it is gone: run, purged or dropped.
struct Latch {
    std::mutex mu;
    std::condition_variable cv;
    bool set = false;
    // Notifies with the mutex held: the latch lives on the waiter's stack, and Wait must not
    // return and let it die while cv is still in use.
    void Set() {
        std::lock_guard<std::mutex> lock(mu);
        set = true;
        cv.notify_all();
    }
    void Wait() {
        std::unique_lock<std::mutex> lock(mu);
        cv.wait(lock, [this] { return set; });
    }
};

// Runs however the job ends, so a dropped request also frees its id and wakes its waiter. The id
// goes first: when Finish returns from its wait, the id is already free.
RequestJob::~RequestJob() {
    if (requestId != 0) {
        Platform::Get().ReleaseRequestId(requestId);
    }
    if (latch != nullptr) {
        latch->Set();
    }
}

void RequestJob::Run() {
    Platform::Get().RunRequest(*this);
}

bool Platform::PresentNow(const Modem& modem) {
    std::lock_guard<std::mutex> lock(mu);
    return modem.present;
}

// Presence and choices are read under mu, but the completion runs without it, as client code may
// call back in. A request whose modem has gone is silently not delivered, unless a failing removal
// has set its failure. Either way it leaves the outstanding count here.
void Platform::RunRequest(RequestJob& job) {
    RunContext context;
    bool deliver = false;
    {
        std::lock_guard<std::mutex> lock(mu);
        deliver = job.modem->present || job.failure != S_OK;
        if (deliver) {
            context.choices = choices;
            context.foreignDue = job.countsForeign && ForeignDueLocked();
        }
    }
    if (deliver) {
        dispatcher.RunSerial([&] { job.Complete(job.failure, context); });
        std::lock_guard<std::mutex> lock(mu);
        CountLocked(job.modem.get(), &mbnsim_counters::completions);
    }
    Live().outstanding.fetch_sub(1);
}

void Platform::PostRequest(RequestPtr job, uint32_t delayMs) {
    Dispatcher::Task task;
    task.due = Dispatcher::Clock::now() + std::chrono::milliseconds(delayMs);
    // A failing removal's completions are no longer the modem's: a purge must not take them.
    task.modem = job->failure == S_OK ? job->modem->handle : 0;
    task.request = true;
    task.job = std::move(job);
    // When the post is refused, the job dies with the task, which frees its id and sets any latch,
    // so Finish does not wait forever. Only the outstanding count must be corrected by hand.
    if (!dispatcher.Post(std::move(task))) {
        Live().outstanding.fetch_sub(1);
    }
}

CompletionPlan Platform::PlanLocked(const Modem& modem, const mbnsim_fault& fault, bool heldForever) const {
    CompletionPlan plan;
    plan.hold = fault.kind == MBNSIM_FAULT_NEVER_COMPLETE || heldForever;
    // A latency of 20 ms and a late fault of 50 ms complete after 70 ms.
    plan.delayMs = modem.latencyMs + (fault.kind == MBNSIM_FAULT_LATE ? fault.delay_ms : 0);
    plan.onCaller = choices.callback_thread == MBNSIM_THREAD_CALLER;
    plan.beforeReturn = choices.complete_before_return != 0;
    return plan;
}

// Takes over the reserved id and the job; call it without mu, which it and RunRequest take. There
// are four ways on: hold the request, run it here, post it, or post it and wait until it is gone.
HRESULT Platform::Finish(const CompletionPlan& plan, ULONG request, ULONG* requestID, HRESULT accepted,
                         RequestPtr job) {
    // There is no job whose destructor would release the id, so it is released here.
    if (job == nullptr) {
        ReleaseRequestId(request);
        return E_OUTOFMEMORY;
    }
    job->requestId = request;
    Live().outstanding.fetch_add(1);
    if (plan.hold) {
        // Stays outstanding until the modem is removed; nothing is posted for it.
        Modem& modem = *job->modem;
        std::lock_guard<std::mutex> lock(mu);
        ++modem.held;
        modem.heldRequests.push_back(std::move(job));
        Live().held.fetch_add(1);
        *requestID = request;
        return accepted;
    }
    const uint32_t delayMs = plan.delayMs;
    const bool atOnce = delayMs == 0;
    // Completing before the return applies only without a delay: with any latency the call returns
    // first.
    const bool before = atOnce && plan.beforeReturn;
    // A platform thread runs the job itself rather than waiting on the latch: if all the
    // platform's threads waited like that, none would be left to run the jobs.
    if (atOnce && (plan.onCaller || (before && dispatcher.OnWorker()))) {
        // Inside the call, on the caller's thread (a platform thread already, in the second case).
        if (!before) {
            *requestID = request;
        }
        RunRequest(*job);
        // Destroys the job now, so that its id is free before the call returns.
        job.reset();
        *requestID = request;
        return accepted;
    }
    if (!before) {
        // Known to the caller before the completion can possibly run.
        *requestID = request;
        PostRequest(std::move(job), delayMs);
        return accepted;
    }
    Latch latch;
    job->latch = &latch;
    PostRequest(std::move(job), 0);
    latch.Wait();
    *requestID = request;
    return accepted;
}

// Gives back one sink reference together with its live count. With late_release a platform thread
// does it after the delay; a caller already on a platform thread, or a refused post, releases at
// once below.
void Platform::ReleaseSink(IUnknown* sink) {
    if (sink == nullptr) {
        return;
    }
    mbnsim_choices c = Choices();
    if (c.late_release != 0 && !dispatcher.OnWorker()) {
        Dispatcher::Task task;
        task.due = Dispatcher::Clock::now() + std::chrono::milliseconds(c.late_release_ms);
        // A purge or stop must still release the sink: DropTasks runs such a task instead of
        // discarding it.
        task.mustRun = true;
        task.job = MakeJob([sink] {
            sink->Release();
            Live().sinkRefs.fetch_sub(1);
        });
        if (dispatcher.Post(std::move(task))) {
            return;
        }
    }
    // The sink's own code may run here (its last reference): never under our locks.
    sink->Release();
    Live().sinkRefs.fetch_sub(1);
}

// Settles tasks that left the queue without running: requests leave the outstanding count, and
// mustRun tasks run here, on this thread. Call it without mu or idMu_, since sink code may run and
// a RequestJob's destructor takes idMu_.
void Platform::DropTasks(std::vector<Dispatcher::Task> tasks) {
    for (Dispatcher::Task& task : tasks) {
        if (task.request) {
            Live().outstanding.fetch_sub(1);
        }
        if (task.mustRun && task.job != nullptr) {
            task.job->Run();
        }
        task.job.reset();
    }
}

// The caller's pointer must not be the map's own entry, which the erase below destroys while modem
// is still needed. A second removal of the same modem does nothing.
void Platform::RemoveModem(const ModemPtr& modem) {
    int32_t held = 0;
    std::vector<JobPtr> heldRequests;
    bool failPending = false;
    HRESULT removed = S_OK;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!modem->present) {
            return;
        }
        // Cleared before the purge: a request already on a thread, or posted after the purge,
        // finds the modem absent in RunRequest and is not delivered.
        modem->present = false;
        // Only its counters stay with the platform; the modem goes with the last object that holds it.
        modems.erase(modem->handle);
        removedTallies[modem->handle] = modem->tally;
        modem->log = CommandLog{};
        modem->actInfo = std::vector<uint8_t>();
        modem->sessionOpen = false;
        modem->objectSessions = 0;
        modem->dataSessionOpen = false;
        ++modem->modelGeneration;
        held = modem->held;
        modem->held = 0;
        heldRequests.swap(modem->heldRequests);
        // After Stop no thread would run the failing completions, so the removals made by
        // Uninstall only drop requests.
        failPending = choices.removal_fails_pending != 0 && dispatcher.Running();
        removed = choices.removed_result;
    }
    Live().held.fetch_sub(held);
    std::vector<Dispatcher::Task> purged = dispatcher.Purge(modem->handle);
    if (!failPending) {
        // Covers the held requests alone; DropTasks subtracts the queued ones. With two held and
        // one queued, the count falls by 2 here and by 1 there. The held jobs free their ids when
        // heldRequests goes out of scope.
        Live().outstanding.fetch_sub(held);
        DropTasks(std::move(purged));
        return;
    }
    // Every pending request completes now, failing: held ones and queued ones alike.
    // Their outstanding counts pass to the reposted tasks.
    auto fail = [&](JobPtr job) {
        // The cast holds because Finish puts RequestJobs in heldRequests, and PostRequest marks a
        // task as a request when it gives it one.
        RequestPtr request(static_cast<RequestJob*>(job.release()));
        // Set before posting: PostRequest reads it to file the task under handle 0, and RunRequest
        // to deliver although the modem is gone.
        request->failure = removed;
        PostRequest(std::move(request), 0);
    };
    for (JobPtr& job : heldRequests) {
        fail(std::move(job));
    }
    std::vector<Dispatcher::Task> others;
    for (Dispatcher::Task& task : purged) {
        if (task.request && task.job != nullptr) {
            fail(std::move(task.job));
        } else {
            // Tasks that are not requests have no one to tell of a failure; they are dropped, or
            // run if they must.
            others.push_back(std::move(task));
        }
    }
    DropTasks(std::move(others));
}

} // namespace mbnsim
