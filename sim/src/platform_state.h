// The simulated platform as a whole: the modems, platform-wide faults and counters, the class
// registration, the platform threads and the sink subscriptions. One instance per process.
#pragma once

#include "data_arrays.h"
#include "dispatcher.h"
#include "modem.h"
#include "subscriptions.h"

#include <atomic>
#include <cstdint>
#include <string>
#include <functional>
#include <new>
#include <map>
#include <utility>
#include <mutex>
#include <vector>

namespace mbnsim {

struct Latch;

// What a request's completion reads of the platform when it runs, read in one step with its
// modem's presence.
struct RunContext {
    mbnsim_choices choices{};
    bool foreignDue = false; // another client's completion comes first (mbnsim_choices::foreign_completions)
};

// A request's completion. Complete(S_OK) delivers the answer; another status delivers that failure
// instead (a removed modem's pending requests, when so chosen).
class RequestJob : public Job {
  public:
    ~RequestJob() override;
    void Run() override;
    virtual void Complete(HRESULT status, const RunContext& context) = 0;

    ModemPtr modem;
    HRESULT failure = S_OK;
    bool countsForeign = false; // takes part in the foreign completions' count
    Latch* latch = nullptr;     // set once this job is gone: run, dropped or purged
    ULONG requestId = 0;        // reserved by ReserveRequestId; free again once this job is gone
};
using RequestPtr = std::unique_ptr<RequestJob>;

template <typename Fn> class FnRequest final : public RequestJob {
  public:
    explicit FnRequest(Fn fn) : fn_(std::move(fn)) {}
    void Complete(HRESULT status, const RunContext& context) override { fn_(status, context); }

  private:
    Fn fn_;
};

// `fn(HRESULT failure, const RunContext&)`; null when out of memory.
template <typename Fn> RequestPtr MakeRequest(const ModemPtr& modem, bool countsForeign, Fn fn) {
    RequestPtr job(new (std::nothrow) FnRequest<Fn>(std::move(fn)));
    if (job != nullptr) {
        job->modem = modem;
        job->countsForeign = countsForeign;
    }
    return job;
}

// How an accepted request completes, decided under the state lock when it is accepted.
struct CompletionPlan {
    bool hold = false;         // never completes (a fault, or an E_PENDING that never completes)
    uint32_t delayMs = 0;      // the modem's latency and a late fault's delay
    bool onCaller = false;     // inside the call, on the caller's thread
    bool beforeReturn = false; // delivered before the call returns its request id
};

class Platform {
  public:
    static Platform& Get();

    // ---- Installation ----
    HRESULT Install();
    HRESULT Uninstall();
    bool Installed();
    void Reset();

    // ---- State (all guarded by mu) ----
    std::mutex mu;
    std::map<int, ModemPtr> modems;              // the present modems
    std::map<int, ModemTallyPtr> removedTallies; // what stays of the removed ones
    int nextHandle = 1;
    FaultSlot globalFaults[MBNSIM_OP_COUNT];
    SidedCounters totals;
    CommandCounts commands;
    CommandLog log;
    mbnsim_choices choices{};

    ModemPtr FindPresentLocked(int handle) const; // null when absent
    // The counters of a modem, present or removed; null for a handle never given.
    ModemTally* FindTallyLocked(int handle) const;
    // By the id as presented (mbnsim_choices::interface_id_format), compared as chosen.
    ModemPtr FindByIdLocked(const wchar_t* id) const;
    // By the canonical braced id, whatever the presentation (modem_add's duplicate check).
    ModemPtr FindByCanonicalIdLocked(const std::wstring& id) const;
    std::wstring PresentedIdLocked(const Modem& modem) const;
    std::vector<ModemPtr> PresentLocked() const;

    // Adds to the modem's counter (if any) and to the platform total.
    void CountLocked(Modem* modem, uint32_t mbnsim_counters::*counter);
    // Consumes the fault that applies to this call, if any: the modem's first, then (unless
    // `modemOnly`) the platform-wide one.
    mbnsim_fault TakeFaultLocked(Modem* modem, mbnsim_op op, bool modemOnly = false);
    // The common entry check of a modem-bound call: present, then any REFUSE fault.
    // On success `fault` holds what else this call must do wrong.
    HRESULT GateLocked(Modem* modem, mbnsim_op op, mbnsim_fault* fault, bool modemOnly = false);

    // An id no request in flight carries: for completions of other clients and lists that come
    // along. Ids are reused only when the choices ask for a window, and never one still in flight.
    ULONG NewRequestId();
    // The same, held by one accepted request until its job is gone (Finish hands it to the job).
    ULONG ReserveRequestId();
    void ReleaseRequestId(ULONG id);

    // ---- Choices ----
    void SetChoices(const mbnsim_choices& chosen);
    mbnsim_choices Choices();
    HRESULT RemovedLocked() const { return choices.removed_result; }
    // What an accepted asynchronous call returns; *heldForever when it is an E_PENDING that never
    // completes.
    HRESULT AcceptedResultLocked(const Modem& modem, bool* heldForever);
    bool GetterPendingLocked();
    bool ForeignDueLocked();
    void LogCommandLocked(Modem* modem, bool isSet, ULONG commandId, ULONG request, HRESULT result,
                          const ByteView& payload);

    // ---- Scheduling ----
    // How an accepted request of the modem completes, as its fault, the modem's latency and the
    // choices say.
    CompletionPlan PlanLocked(const Modem& modem, const mbnsim_fault& fault, bool heldForever) const;
    // Writes the request id and delivers, schedules or holds the completion of an accepted request, as
    // planned; returns `accepted`.
    HRESULT Finish(const CompletionPlan& plan, ULONG request, ULONG* requestID, HRESULT accepted,
                   RequestPtr job);
    // Runs a request job on this thread: delivers while its modem is present (or when failing).
    void RunRequest(RequestJob& job);
    // Drops the platform's reference to an unadvised sink: at once, or later on a platform thread.
    void ReleaseSink(IUnknown* sink);
    // Schedules an unsolicited delivery (notification, radio change) of a present modem.
    template <typename Fn> void ScheduleEvent(const ModemPtr& modem, Fn deliver) {
        Dispatcher::Task task;
        task.due = Dispatcher::Clock::now();
        task.modem = modem->handle;
        task.job = MakeJob([this, modem, deliver = std::move(deliver)]() mutable {
            if (PresentNow(*modem)) {
                deliver();
            }
        });
        dispatcher.Post(std::move(task));
    }
    // Schedules a delivery that does not depend on the modem being present (interface arrival/removal).
    template <typename Fn> void ScheduleDetached(Fn deliver) {
        Dispatcher::Task task;
        task.due = Dispatcher::Clock::now();
        task.job = MakeJob(std::move(deliver));
        dispatcher.Post(std::move(task));
    }
    bool PresentNow(const Modem& modem);
    void ScheduleModelTick(const ModemPtr& modem, uint64_t generation, uint32_t tickMs);

    // Hot-unplug: marks the modem absent and drops its queued and held work.
    void RemoveModem(const ModemPtr& modem);

    Dispatcher dispatcher;
    Subscriptions subscriptions;

  private:
    Platform();
    void DropTasks(std::vector<Dispatcher::Task> tasks);
    void PostRequest(RequestPtr job, uint32_t delayMs);

    std::mutex installMu_;
    bool installed_ = false;
    DWORD classCookies_[2] = {0, 0};
    CO_MTA_USAGE_COOKIE mtaCookie_ = nullptr;
    std::atomic<uint64_t> requestSeq_{0};
    std::atomic<ULONG> requestStart_{1};
    std::atomic<ULONG> requestWindow_{0};
    std::mutex idMu_;
    // Ids of requests in flight, sorted, with how many requests carry each; guarded by idMu_. Its
    // capacity is kept, so reserving an id allocates nothing once warm.
    std::vector<std::pair<ULONG, uint32_t>> idsInFlight_;
    ULONG PickRequestIdLocked();
    bool InFlightLocked(ULONG id);
    uint32_t pendingSeq_ = 0; // guarded by mu
    uint32_t getterSeq_ = 0;
    uint32_t foreignSeq_ = 0;
};

} // namespace mbnsim
