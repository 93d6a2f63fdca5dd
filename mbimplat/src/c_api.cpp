#include "mbimplat/mbimplat.h"

#include "platform_state.h"

#include <algorithm>
#include <cstring>
#include <exception>
#include <string>

using mbimplat::Platform;

namespace {

// Nothing throws across the C boundary.
template <typename Fn> int32_t Guarded(Fn fn) {
    try {
        return static_cast<int32_t>(fn());
    } catch (const std::bad_alloc&) {
        // Running out of memory keeps its own code; everything else thrown becomes E_FAIL.
        return static_cast<int32_t>(E_OUTOFMEMORY);
    } catch (...) {
        return static_cast<int32_t>(E_FAIL);
    }
}

// Why the calling thread's last add failed.
thread_local std::string t_LastError;

} // namespace

extern "C" {

int32_t mbimplat_install(void) {
    return Guarded([] { return Platform::Get().Install(); });
}

int32_t mbimplat_uninstall(void) {
    return Guarded([] { return Platform::Get().Uninstall(); });
}

int32_t mbimplat_add_device(const char* path, uint32_t timeout_ms) {
    if (path == nullptr || *path == 0) {
        t_LastError = "no path given";
        return static_cast<int32_t>(E_INVALIDARG);
    }
    return Guarded([&] {
        return Platform::Get().AddDevice(path, mbimplat::InterfaceIdForPath(path), mbimplat::OpenOptions{},
                                         timeout_ms, &t_LastError);
    });
}

void mbimplat_last_error(char* text, uint32_t capacity) {
    if (text == nullptr || capacity == 0) {
        return;
    }
    const size_t length = std::min<size_t>(t_LastError.size(), capacity - 1);
    std::memcpy(text, t_LastError.data(), length);
    text[length] = 0;
}

int32_t mbimplat_add_device_ex(const char* path, const mbimplat_device_options* options,
                               uint32_t timeout_ms) {
    if (path == nullptr || *path == 0 || options == nullptr ||
        (options->subscribe == nullptr && options->subscribe_count > 0)) {
        t_LastError = "no path or options given";
        return static_cast<int32_t>(E_INVALIDARG);
    }
    return Guarded([&] {
        std::wstring id = mbimplat::InterfaceIdForPath(path);
        if (options->interface_id != nullptr) {
            MbimUuid ignored{};
            std::string canonical;
            if (!mbimplat::ParseServiceId(mbimplat::Widen(options->interface_id).c_str(), &ignored,
                                          &canonical)) {
                t_LastError = "the interface id is not a GUID";
                return E_INVALIDARG;
            }
            id = mbimplat::Widen(canonical);
        }
        mbimplat::OpenOptions open;
        open.proxy = options->proxy != 0;
        for (uint32_t i = 0; i < options->subscribe_count; ++i) {
            MbimUuid uuid{};
            std::string canonical;
            const char* text = options->subscribe[i];
            if (text == nullptr ||
                !mbimplat::ParseServiceId(mbimplat::Widen(text).c_str(), &uuid, &canonical)) {
                t_LastError = "a service to subscribe to is not a UUID";
                return E_INVALIDARG;
            }
            open.subscribe.push_back(uuid);
        }
        return Platform::Get().AddDevice(path, id, std::move(open), timeout_ms, &t_LastError);
    });
}

int mbimplat_wait_indications(const char* path, uint32_t count, uint32_t timeout_ms) {
    if (path == nullptr) {
        return 0;
    }
    // The answer is a yes or no without room for an error code, so an exception counts as no.
    try {
        return Platform::Get().WaitIndications(path, count, timeout_ms) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int32_t mbimplat_remove_device(const char* path) {
    if (path == nullptr) {
        return static_cast<int32_t>(E_INVALIDARG);
    }
    return Guarded([&] { return Platform::Get().RemoveDevice(path); });
}

int32_t mbimplat_interface_id(const char* path, char* id, uint32_t capacity) {
    if (path == nullptr || id == nullptr) {
        return static_cast<int32_t>(E_POINTER);
    }
    return Guarded([&] {
        // A device already added answers with its own id, which the caller may have chosen; for
        // any other path the derived id is given.
        const auto link = Platform::Get().FindByPath(path);
        const std::wstring wide = link != nullptr ? link->InterfaceId() : mbimplat::InterfaceIdForPath(path);
        // The terminator needs room too: an id of 38 characters needs a capacity of 39, and with
        // 38 nothing is written.
        if (capacity <= wide.size()) {
            return E_INVALIDARG;
        }
        for (size_t i = 0; i < wide.size(); ++i) {
            id[i] = static_cast<char>(wide[i]);
        }
        id[wide.size()] = 0;
        return S_OK;
    });
}

int32_t mbimplat_device_count(void) {
    return static_cast<int32_t>(Platform::Get().Links().size());
}

int mbimplat_wait_device_count_at_most(int32_t count, uint32_t timeout_ms) {
    // Cast to size_t, a negative count would become a huge limit that is met at once.
    if (count < 0) {
        return 0;
    }
    return Platform::Get().WaitDeviceCountAtMost(static_cast<size_t>(count), timeout_ms) ? 1 : 0;
}

int mbimplat_wait_reopened(const char* path, uint32_t reopens, uint32_t timeout_ms) {
    if (path == nullptr) {
        return 0;
    }
    try {
        return Platform::Get().WaitReopened(path, reopens, timeout_ms) ? 1 : 0;
    } catch (...) {
        return 0;
    }
}

int mbimplat_device_lists_service(const char* path, const char* service) {
    if (path == nullptr || service == nullptr) {
        return -1;
    }
    try {
        MbimUuid uuid{};
        std::string canonical;
        const auto link = Platform::Get().FindByPath(path);
        std::vector<mbimplat::ServiceEntry> services;
        if (link == nullptr ||
            !mbimplat::ParseServiceId(mbimplat::Widen(service).c_str(), &uuid, &canonical) ||
            !link->Services(&services)) {
            return -1;
        }
        return std::any_of(services.begin(), services.end(),
                           [&](const mbimplat::ServiceEntry& entry) {
                               return mbim_uuid_cmp(&entry.uuid, &uuid) != FALSE;
                           })
                   ? 1
                   : 0;
    } catch (...) {
        return -1;
    }
}

void mbimplat_set_command_timeout(uint32_t seconds) {
    mbimplat::SetCommandWaitMs(seconds * 1000);
}

void mbimplat_set_inline_answer_wait(uint32_t microseconds) {
    // Zero restores the default; it does not turn the wait off.
    mbimplat::Platform::Get().inlineAnswerWaitUs.store(microseconds == 0 ? mbimplat::kInlineAnswerWaitUs
                                                                         : microseconds);
}

void mbimplat_get_live(mbimplat_live* live) {
    if (live == nullptr) {
        return;
    }
    Platform& platform = Platform::Get();
    live->objects = platform.liveObjects.load();
    live->subscriptions = platform.radioSinks.Count() + platform.serviceSinks.Count();
    live->pending = 0;
    live->completions = platform.completions.load();
    live->inline_completions = platform.inlineCompletions.load();
    const mbimplat::LinkCounters& counters = mbimplat::Counters();
    live->foreign_answers = counters.foreignAnswers.load();
    live->unsubscribed_indications = counters.unsubscribedIndications.load();
    live->resets = counters.resets.load();
    live->reopens = counters.reopens.load();
    for (const auto& link : platform.Links()) {
        live->pending += link->Pending();
    }
}

} // extern "C"
