/*
 * Offers the single Platform object to C callers. Each call checks its pointers, turns C strings
 * and options into C++ values and passes them on; Guarded turns the resulting HRESULT or an
 * exception into an int32_t. The wait functions answer 1 or 0 instead, and the live counters are
 * read straight from the platform and its links.
 */
#include "mbimplat/mbimplat.h"

#include "platform_state.h"

#include <cstring>
#include <exception>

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
        return static_cast<int32_t>(E_INVALIDARG);
    }
    return Guarded([&] { return Platform::Get().AddDevice(path, timeout_ms); });
}

int32_t mbimplat_add_device_ex(const char* path, const mbimplat_device_options* options,
                               uint32_t timeout_ms) {
    // A null list is accepted only with a count of 0, since the loop below indexes it up to the
    // count.
    if (path == nullptr || *path == 0 || options == nullptr ||
        (options->subscribe == nullptr && options->subscribe_count > 0)) {
        return static_cast<int32_t>(E_INVALIDARG);
    }
    return Guarded([&] {
        // The id derived from the path is the default. A given interface_id replaces it in the
        // canonical spelling ParseServiceId returns; the parsed UUID itself is not needed.
        std::wstring id = mbimplat::InterfaceIdForPath(path);
        if (options->interface_id != nullptr) {
            MbimUuid ignored{};
            std::string canonical;
            if (!mbimplat::ParseServiceId(mbimplat::Widen(options->interface_id).c_str(), &ignored,
                                          &canonical)) {
                return E_INVALIDARG;
            }
            id = mbimplat::Widen(canonical);
        }
        mbimplat::OpenOptions open;
        open.proxy = options->proxy != 0;
        // One null or unreadable entry refuses the whole call before the platform hears of the
        // device, so no device is added with half its list.
        for (uint32_t i = 0; i < options->subscribe_count; ++i) {
            MbimUuid uuid{};
            std::string canonical;
            const char* text = options->subscribe[i];
            if (text == nullptr ||
                !mbimplat::ParseServiceId(mbimplat::Widen(text).c_str(), &uuid, &canonical)) {
                return E_INVALIDARG;
            }
            open.subscribe.push_back(uuid);
        }
        return Platform::Get().AddDevice(path, id, std::move(open), timeout_ms);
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

void mbimplat_set_command_timeout(uint32_t seconds) {
    mbimplat::SetCommandTimeoutSeconds(seconds);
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
    // Summed over the links below. The counters are read one after another, so they need not
    // describe the same moment while work is running.
    live->pending = 0;
    live->completions = platform.completions.load();
    live->inline_completions = platform.inlineCompletions.load();
    for (const auto& link : platform.Links()) {
        live->pending += link->Pending();
    }
}

} // extern "C"
