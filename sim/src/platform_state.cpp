#include "platform_state.h"

#include "class_factory.h"
#include "guid_text.h"
#include "live_counts.h"

#include <chrono>
#include <thread>
#include <utility>

namespace mbnsim {

namespace {
constexpr unsigned kPlatformThreads = 3;
} // namespace

LiveCounts& Live() {
    static LiveCounts counts;
    return counts;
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
    std::thread worker(fn);
    worker.join();
}

} // namespace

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
    subscriptions.RemoveAll(nullptr);
    std::vector<ModemPtr> present;
    {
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
    DropTasks(dispatcher.Purge(0));
    std::lock_guard<std::mutex> lock(mu);
    modems.clear();
    for (FaultSlot& slot : globalFaults) {
        slot = FaultSlot{};
    }
    totals = mbnsim_counters{};
    commands = CommandCounts{};
}

// ---- State ----

ModemPtr Platform::FindLocked(int handle) const {
    auto it = modems.find(handle);
    return it == modems.end() ? nullptr : it->second;
}

ModemPtr Platform::FindPresentLocked(int handle) const {
    ModemPtr modem = FindLocked(handle);
    return modem != nullptr && modem->present ? modem : nullptr;
}

ModemPtr Platform::FindByIdLocked(const wchar_t* id) const {
    for (const auto& entry : modems) {
        if (entry.second->present && SameId(entry.second->id.c_str(), id)) {
            return entry.second;
        }
    }
    return nullptr;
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

void Platform::CountLocked(Modem* modem, uint32_t mbnsim_counters::*counter) {
    if (modem != nullptr) {
        ++(modem->counters.*counter);
    }
    ++(totals.*counter);
}

namespace {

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

HRESULT Platform::GateLocked(Modem* modem, mbnsim_op op, mbnsim_fault* fault, bool modemOnly) {
    if (modem != nullptr && !modem->present) {
        CountLocked(modem, &mbnsim_counters::refused);
        return MBNSIM_E_REMOVED;
    }
    *fault = TakeFaultLocked(modem, op, modemOnly);
    if (fault->kind == MBNSIM_FAULT_REFUSE) {
        CountLocked(modem, &mbnsim_counters::refused);
        return fault->result;
    }
    return S_OK;
}

ULONG Platform::NewRequestId() {
    ULONG id = nextRequest_.fetch_add(1);
    while (id == 0) {
        id = nextRequest_.fetch_add(1);
    }
    return id;
}

// ---- Scheduling ----

void Platform::ScheduleCompletion(const ModemPtr& modem, const mbnsim_fault& fault,
                                  std::function<void()> complete) {
    Live().outstanding.fetch_add(1);
    uint32_t delayMs = 0;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (fault.kind == MBNSIM_FAULT_NEVER_COMPLETE) {
            ++modem->held;
            Live().held.fetch_add(1);
            return;
        }
        delayMs = modem->latencyMs + (fault.kind == MBNSIM_FAULT_LATE ? fault.delay_ms : 0);
    }
    Dispatcher::Task task;
    task.due = Dispatcher::Clock::now() + std::chrono::milliseconds(delayMs);
    task.modem = modem->handle;
    task.request = true;
    task.run = [this, modem, complete = std::move(complete)] {
        bool present = false;
        {
            std::lock_guard<std::mutex> lock(mu);
            present = modem->present;
        }
        if (present) {
            complete();
            std::lock_guard<std::mutex> lock(mu);
            CountLocked(modem.get(), &mbnsim_counters::completions);
        }
        Live().outstanding.fetch_sub(1);
    };
    if (!dispatcher.Post(std::move(task))) {
        Live().outstanding.fetch_sub(1);
    }
}

void Platform::ScheduleEvent(const ModemPtr& modem, std::function<void()> deliver) {
    Dispatcher::Task task;
    task.due = Dispatcher::Clock::now();
    task.modem = modem->handle;
    task.run = [this, modem, deliver = std::move(deliver)] {
        bool present = false;
        {
            std::lock_guard<std::mutex> lock(mu);
            present = modem->present;
        }
        if (present) {
            deliver();
        }
    };
    dispatcher.Post(std::move(task));
}

void Platform::ScheduleDetached(std::function<void()> deliver) {
    Dispatcher::Task task;
    task.due = Dispatcher::Clock::now();
    task.run = std::move(deliver);
    dispatcher.Post(std::move(task));
}

void Platform::DropTasks(std::vector<Dispatcher::Task> tasks) {
    for (Dispatcher::Task& task : tasks) {
        if (task.request) {
            Live().outstanding.fetch_sub(1);
        }
        task.run = nullptr;
    }
}

void Platform::RemoveModem(const ModemPtr& modem) {
    int32_t held = 0;
    {
        std::lock_guard<std::mutex> lock(mu);
        if (!modem->present) {
            return;
        }
        modem->present = false;
        modem->sessionOpen = false;
        modem->dataSessionOpen = false;
        ++modem->modelGeneration;
        held = modem->held;
        modem->held = 0;
    }
    Live().held.fetch_sub(held);
    Live().outstanding.fetch_sub(held);
    DropTasks(dispatcher.Purge(modem->handle));
}

} // namespace mbnsim
