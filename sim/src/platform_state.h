// The simulated platform as a whole: the modems, platform-wide faults and counters, the class
// registration, the platform threads and the sink subscriptions. One instance per process.
#pragma once

#include "dispatcher.h"
#include "modem.h"
#include "subscriptions.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <vector>

namespace mbnsim {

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
    std::map<int, ModemPtr> modems; // removed modems stay, marked absent, for their counters
    int nextHandle = 1;
    FaultSlot globalFaults[MBNSIM_OP_COUNT];
    mbnsim_counters totals{};
    CommandCounts commands;

    ModemPtr FindLocked(int handle) const;        // present or not
    ModemPtr FindPresentLocked(int handle) const; // null when absent
    ModemPtr FindByIdLocked(const wchar_t* id) const;
    std::vector<ModemPtr> PresentLocked() const;

    // Adds to the modem's counter (if any) and to the platform total.
    void CountLocked(Modem* modem, uint32_t mbnsim_counters::*counter);
    // Consumes the fault that applies to this call, if any: the modem's first, then (unless
    // `modemOnly`) the platform-wide one.
    mbnsim_fault TakeFaultLocked(Modem* modem, mbnsim_op op, bool modemOnly = false);
    // The common entry check of a modem-bound call: present, then any REFUSE fault.
    // On success `fault` holds what else this call must do wrong.
    HRESULT GateLocked(Modem* modem, mbnsim_op op, mbnsim_fault* fault, bool modemOnly = false);

    ULONG NewRequestId();

    // ---- Scheduling ----
    // Schedules the completion of an accepted request, as its fault and the modem's latency say.
    // `complete` runs on a platform thread while the modem is present; it delivers to the sinks.
    void ScheduleCompletion(const ModemPtr& modem, const mbnsim_fault& fault, std::function<void()> complete);
    // Schedules an unsolicited delivery (notification, radio change) of a present modem.
    void ScheduleEvent(const ModemPtr& modem, std::function<void()> deliver);
    // Schedules a delivery that does not depend on the modem being present (interface arrival/removal).
    void ScheduleDetached(std::function<void()> deliver);
    void ScheduleModelTick(const ModemPtr& modem, uint64_t generation, uint32_t tickMs);

    // Hot-unplug: marks the modem absent and drops its queued and held work.
    void RemoveModem(const ModemPtr& modem);

    Dispatcher dispatcher;
    Subscriptions subscriptions;

  private:
    Platform() = default;
    void DropTasks(std::vector<Dispatcher::Task> tasks);

    std::mutex installMu_;
    bool installed_ = false;
    DWORD classCookies_[2] = {0, 0};
    CO_MTA_USAGE_COOKIE mtaCookie_ = nullptr;
    std::atomic<ULONG> nextRequest_{1};
};

} // namespace mbnsim
