// The C API of mbnsim.h over the platform state. Nothing here throws: allocation failures become
// E_OUTOFMEMORY.
#include "mbnsim/mbnsim.h"

#include "choices.h"
#include "data_arrays.h"
#include "delivery.h"
#include "guid_text.h"
#include "live_counts.h"
#include "notifications.h"
#include "platform_state.h"
#include "thermal.h"
#include "violations.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <new>

using mbnsim::ModemPtr;
using mbnsim::Platform;

namespace {

// Gives tests a plain C surface over the one Platform: they install it, add modems, set their
// state, inject faults and read back counters and logs. A modem is named by an integer handle that
// is looked up under the platform's state lock, and in the fault, counter and log calls handle 0
// stands for the whole platform. Calls that have news for the sinks change the state under the
// lock, keep the modem pointer, and post the notification once the lock is released. The platform
// must be installed before a modem can be added, and a handle works with most calls only while its
// modem is present.
constexpr uint32_t kMaxActInfo = 4096;

// Lays out the payload as a 12-byte header followed by three 24-byte channel records at offsets
// 12, 36 and 60. The last write ends at byte 84, so MBNSIM_ACT_FREQ_INFO_SIZE must not be smaller.
// Bytes 4 to 11 of the header stay zero from the vector's fill.
std::vector<uint8_t> ActPayload(uint32_t elementCount, const mbnsim_rf_channel channels[3]) {
    std::vector<uint8_t> payload(MBNSIM_ACT_FREQ_INFO_SIZE, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        // Writes the low byte first whatever the host's byte order: 20000000 is 0x01312D00 and is
        // stored as 00 2D 31 01.
        for (int i = 0; i < 4; ++i) {
            payload[at + static_cast<size_t>(i)] = static_cast<uint8_t>(v >> (8 * i));
        }
    };
    // The count is written as given and does not steer the loop below: three records follow
    // whatever it says.
    put32(0, elementCount);
    for (size_t k = 0; k < 3; ++k) {
        const size_t at = 12 + k * 24;
        // The 64-bit frequency is split into its low half and then its high half, so the eight
        // bytes together are little-endian too.
        put32(at, static_cast<uint32_t>(channels[k].center_frequency));
        put32(at + 4, static_cast<uint32_t>(channels[k].center_frequency >> 32));
        put32(at + 8, channels[k].frequency_spread);
        put32(at + 12, channels[k].value12);
        put32(at + 16, channels[k].value16);
        put32(at + 20, channels[k].connection_status);
    }
    return payload;
}

std::vector<uint8_t> DefaultActInfo() {
    // Three connected channels, as a modem on a live network reports them.
    const mbnsim_rf_channel channels[3] = {
        {1842500000ull, 20000000u, 1u, 0u, 1u},
        {2140000000ull, 10000000u, 1u, 0u, 1u},
        {3550000000ull, 40000000u, 1u, 0u, 1u},
    };
    // The element count is 1 although three channels are filled in; the two numbers are
    // independent in ActPayload. The frequencies all fit in 32 bits, so the high halves of the
    // records are zero.
    return ActPayload(1, channels);
}

// Runs `fn(modem)` on a present modem under the state lock.
template <typename Fn> int32_t WithModem(int handle, Fn fn) {
    // The lock is held while fn runs and std::mutex is not recursive, so fn must not take
    // platform.mu again or call anything that does. Callers that must post or deliver copy the
    // ModemPtr out and do so after this returns.
    Platform& platform = Platform::Get();
    std::lock_guard<std::mutex> lock(platform.mu);
    ModemPtr modem = platform.FindPresentLocked(handle);
    if (modem == nullptr) {
        return E_INVALIDARG;
    }
    return fn(modem);
}

// Keeps exceptions from crossing into C callers. fn has to return a result code, so functions that
// return void wrap a lambda ending in S_OK. bad_alloc is caught first because the catch-all would
// otherwise report it as E_FAIL.
template <typename Fn> int32_t Guarded(Fn fn) {
    try {
        return fn();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

GUID GeneratedGuid(int handle) {
    // "MBNS" + the handle: unique per platform, recognisable in traces.
    GUID guid{};
    guid.Data1 = 0x4D424E53u;
    guid.Data2 = 0x494D;
    guid.Data3 = 0x4000;
    guid.Data4[0] = 0x80;
    guid.Data4[1] = 0x00;
    for (int i = 0; i < 4; ++i) {
        // Puts the handle in the last four bytes, high byte first, so it reads naturally at the
        // end of the GUID's text: handle 258 (0x102) gives 00 00 01 02. Data4[2] and Data4[3] stay
        // zero.
        guid.Data4[4 + i] = static_cast<uint8_t>(static_cast<uint32_t>(handle) >> (8 * (3 - i)));
    }
    return guid;
}

} // namespace

extern "C" {

int32_t mbnsim_install(void) {
    return Guarded([] { return Platform::Get().Install(); });
}

int32_t mbnsim_uninstall(void) {
    return Guarded([] { return Platform::Get().Uninstall(); });
}

int mbnsim_is_installed(void) {
    return Platform::Get().Installed() ? 1 : 0;
}

void mbnsim_reset(void) {
    // The result code is dropped because the C function returns nothing; the S_OK is there to
    // satisfy Guarded.
    Guarded([] {
        Platform::Get().Reset();
        return S_OK;
    });
}

int mbnsim_wait_idle(uint32_t timeout_ms) {
    return Platform::Get().dispatcher.WaitIdle(timeout_ms) ? 1 : 0;
}

void mbnsim_modem_config_init(mbnsim_modem_config* config) {
    if (config == nullptr) {
        return;
    }
    // A null id makes mbnsim_modem_add derive a GUID from the handle, so several modems can be
    // added from the same defaults without clashing.
    config->interface_id = nullptr;
    config->has_vendor_service = 1;
    config->software_radio = 1;
    config->hardware_radio = 1;
    // Tenths of a degree: 350 is 35.0.
    config->temperature_tenths = 350;
    config->accepted_result = S_OK;
    config->latency_ms = 0;
}

// Returns the new handle, or 0 for any failure: a bad radio value, no installed platform, an
// unreadable or duplicate id, or an exception. The caller cannot tell these apart.
int mbnsim_modem_add(const mbnsim_modem_config* config) {
    mbnsim_modem_config defaults;
    mbnsim_modem_config_init(&defaults);
    const mbnsim_modem_config& cfg = config != nullptr ? *config : defaults;
    // The radio fields must be exactly 0 or 1, whereas has_vendor_service below takes any nonzero
    // value as true.
    if ((cfg.software_radio != 0 && cfg.software_radio != 1) ||
        (cfg.hardware_radio != 0 && cfg.hardware_radio != 1)) {
        return 0;
    }
    Platform& platform = Platform::Get();
    if (!platform.Installed()) {
        return 0;
    }
    try {
        ModemPtr modem = std::make_shared<mbnsim::Modem>();
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            // Read here but advanced only after the modem is stored, so an attempt refused inside
            // this block does not use up a handle. Both steps share one lock, which keeps two
            // concurrent adds from getting the same number.
            const int handle = platform.nextHandle;
            if (cfg.interface_id != nullptr) {
                if (!mbnsim::GuidFromText(cfg.interface_id, &modem->guid)) {
                    return 0;
                }
            } else {
                modem->guid = GeneratedGuid(handle);
            }
            // The id is rebuilt from the parsed GUID, not copied from the caller's text, so two
            // spellings of one GUID give the same string and the duplicate check below catches
            // them.
            modem->id = mbnsim::GuidToText(modem->guid);
            if (platform.FindByCanonicalIdLocked(modem->id) != nullptr) {
                return 0;
            }
            modem->handle = handle;
            modem->vendorService = cfg.has_vendor_service != 0;
            modem->software = cfg.software_radio != 0 ? MBN_RADIO_ON : MBN_RADIO_OFF;
            modem->hardware = cfg.hardware_radio != 0 ? MBN_RADIO_ON : MBN_RADIO_OFF;
            modem->temperature = cfg.temperature_tenths;
            modem->acceptedResult = cfg.accepted_result;
            modem->latencyMs = cfg.latency_ms;
            modem->actInfo = DefaultActInfo();
            // With this choice set the modem starts with its command session already open, as if
            // another client had opened it; a first open then meets an open session and completes
            // with the chosen reopen status.
            modem->sessionOpen = platform.choices.session_open_by_other != 0;
            platform.modems[handle] = modem;
            ++platform.nextHandle;
        }
        // Posted outside the block above, so the state lock is free by then and the modem can
        // already be found by its handle.
        mbnsim::PostInterfaceState(modem, MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_ARRIVAL);
        return modem->handle;
    } catch (...) {
        return 0;
    }
}

int32_t mbnsim_modem_remove(int modem) {
    return Guarded([modem] {
        Platform& platform = Platform::Get();
        ModemPtr target;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            // The shared pointer keeps the modem alive past its removal, since the removal notice
            // below still needs it.
            target = platform.FindPresentLocked(modem);
        }
        if (target == nullptr) {
            return E_INVALIDARG;
        }
        // Removal comes before the notice, so a sink that reacts to the notice finds the modem
        // already gone.
        platform.RemoveModem(target);
        mbnsim::PostInterfaceState(target, MBN_DEVICE_SERVICES_CAPABLE_INTERFACE_REMOVAL);
        return S_OK;
    });
}

int mbnsim_modem_count(void) {
    Platform& platform = Platform::Get();
    std::lock_guard<std::mutex> lock(platform.mu);
    // Counts the modems PresentLocked reports, not the entries of the platform's map.
    return static_cast<int>(platform.PresentLocked().size());
}

int32_t mbnsim_modem_interface_id(int modem, wchar_t* buffer, size_t capacity) {
    return Guarded([&] {
        return WithModem(modem, [&](const ModemPtr& m) {
            const std::wstring id = Platform::Get().PresentedIdLocked(*m);
            // Capacity is in wide characters and must cover the terminator: an id of 38 characters
            // needs 39. A buffer that is too small is left untouched; the id is not truncated.
            if (buffer == nullptr || capacity < id.size() + 1) {
                return E_INVALIDARG;
            }
            std::wmemcpy(buffer, id.c_str(), id.size() + 1);
            return S_OK;
        });
    });
}

int32_t mbnsim_modem_set_completion(int modem, int32_t accepted_result, uint32_t latency_ms) {
    return WithModem(modem, [&](const ModemPtr& m) {
        // Both values change under one lock. A service call reads its accepted result and plans
        // its completion under that same lock, so it sees the old pair or the new one, not a mix.
        m->acceptedResult = accepted_result;
        m->latencyMs = latency_ms;
        return S_OK;
    });
}

int32_t mbnsim_modem_set_vendor_service(int modem, int offered) {
    return WithModem(modem, [&](const ModemPtr& m) {
        m->vendorService = offered != 0;
        return S_OK;
    });
}

int32_t mbnsim_modem_set_temperature(int modem, int32_t tenths) {
    return Guarded([&] {
        ModemPtr target;
        int crossings = 0;
        const int32_t hr = WithModem(modem, [&](const ModemPtr& m) {
            target = m;
            // The move and the count of threshold crossings happen in one locked step, so
            // concurrent temperature changes cannot count against a stale value. The notifications
            // for those crossings are raised after the lock is released.
            crossings = mbnsim::MoveTemperatureLocked(*m, tenths);
            return S_OK;
        });
        if (SUCCEEDED(hr)) {
            mbnsim::RaiseThermalNotifications(target, crossings);
        }
        return hr;
    });
}

int32_t mbnsim_modem_get_temperature(int modem, int32_t* tenths) {
    if (tenths == nullptr) {
        return E_POINTER;
    }
    return WithModem(modem, [&](const ModemPtr& m) {
        *tenths = m->TemperatureTenths();
        return S_OK;
    });
}

int32_t mbnsim_modem_set_radio(int modem, int software, int hardware) {
    // -1 leaves that radio as it is, 0 switches it off and 1 switches it on.
    auto valid = [](int state) { return state >= -1 && state <= 1; };
    if (!valid(software) || !valid(hardware)) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        ModemPtr target;
        bool changed = false;
        const int32_t hr = WithModem(modem, [&](const ModemPtr& m) {
            target = m;
            const MBN_RADIO sw = software < 0 ? m->software : static_cast<MBN_RADIO>(software);
            const MBN_RADIO hw = hardware < 0 ? m->hardware : static_cast<MBN_RADIO>(hardware);
            // Compared before the new values are stored. With both radios on, a call with (0, -1)
            // turns the software radio off, keeps the hardware radio and posts one change;
            // repeating it changes nothing and posts nothing.
            changed = sw != m->software || hw != m->hardware;
            m->software = sw;
            m->hardware = hw;
            return S_OK;
        });
        if (SUCCEEDED(hr) && changed) {
            mbnsim::PostRadioChange(target);
        }
        return hr;
    });
}

int32_t mbnsim_modem_get_radio(int modem, int* software, int* hardware) {
    return WithModem(modem, [&](const ModemPtr& m) {
        // Either pointer may be null when the caller wants only the other state.
        if (software != nullptr) {
            *software = m->software;
        }
        if (hardware != nullptr) {
            *hardware = m->hardware;
        }
        return S_OK;
    });
}

int32_t mbnsim_modem_session_open(int modem, int* open) {
    if (open == nullptr) {
        return E_POINTER;
    }
    return WithModem(modem, [&](const ModemPtr& m) {
        *open = m->sessionOpen ? 1 : 0;
        return S_OK;
    });
}

int32_t mbnsim_modem_get_thresholds(int modem, mbnsim_thresholds* thresholds) {
    if (thresholds == nullptr) {
        return E_POINTER;
    }
    return WithModem(modem, [&](const ModemPtr& m) {
        for (int k = 0; k < 2; ++k) {
            thresholds->threshold[k] = m->threshold[k];
            thresholds->hysteresis[k] = m->hysteresis[k];
        }
        thresholds->sets = m->thresholdSets;
        // The size is taken from the caller's struct, so the modem's lastThresholdPayload must
        // hold at least that many bytes.
        std::memcpy(thresholds->last_payload, m->lastThresholdPayload, sizeof thresholds->last_payload);
        return S_OK;
    });
}

int32_t mbnsim_modem_set_thermal_model(int modem, const mbnsim_thermal_model* model) {
    if (model == nullptr) {
        return E_POINTER;
    }
    return Guarded([&] {
        ModemPtr target;
        uint64_t generation = 0;
        const int32_t hr = WithModem(modem, [&](const ModemPtr& m) {
            target = m;
            m->model = *model;
            // Every new model gets a new generation, a disabled one too. The number travels with
            // the scheduled tick, so a tick belonging to a replaced model can be told from one of
            // the current model.
            generation = ++m->modelGeneration;
            return S_OK;
        });
        // A model with tick_ms 0 is stored but gets no scheduled tick; a test can still advance it
        // by hand through mbnsim_modem_thermal_step.
        if (SUCCEEDED(hr) && model->enabled != 0 && model->tick_ms > 0) {
            Platform::Get().ScheduleModelTick(target, generation, model->tick_ms);
        }
        return hr;
    });
}

int32_t mbnsim_modem_thermal_step(int modem, uint32_t elapsed_ms) {
    return Guarded([&] {
        ModemPtr target;
        int crossings = 0;
        const int32_t hr = WithModem(modem, [&](const ModemPtr& m) {
            target = m;
            // Runs the model by the given time without waiting for a tick, so a test controls the
            // timing. Crossings are handled as in mbnsim_modem_set_temperature.
            crossings = mbnsim::StepModelLocked(*m, elapsed_ms);
            return S_OK;
        });
        if (SUCCEEDED(hr)) {
            mbnsim::RaiseThermalNotifications(target, crossings);
        }
        return hr;
    });
}

int32_t mbnsim_modem_set_act_info(int modem, const uint8_t* payload, uint32_t length) {
    // A null payload is accepted with length 0 and empties the stored info. The cap is inclusive:
    // 4096 bytes pass and 4097 are refused.
    if ((payload == nullptr && length != 0) || length > kMaxActInfo) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        std::vector<uint8_t> bytes(payload, payload + length);
        return WithModem(modem, [&](const ModemPtr& m) {
            // The copy was made before the lock was taken and swapping allocates nothing. The old
            // bytes end up in the outer vector and are freed after the lock is released.
            m->actInfo.swap(bytes);
            return S_OK;
        });
    });
}

int32_t mbnsim_modem_set_act_channels(int modem, uint32_t element_count,
                                      const mbnsim_rf_channel channels[3]) {
    if (channels == nullptr) {
        return E_POINTER;
    }
    return Guarded([&] {
        // Reads three channels whatever element_count says, so the caller's array must hold three
        // even for a count of 0.
        std::vector<uint8_t> bytes = ActPayload(element_count, channels);
        return WithModem(modem, [&](const ModemPtr& m) {
            m->actInfo.swap(bytes);
            return S_OK;
        });
    });
}

int32_t mbnsim_modem_get_act_info(int modem, uint8_t* buffer, uint32_t capacity, uint32_t* length) {
    if (length == nullptr || (buffer == nullptr && capacity != 0)) {
        return E_POINTER;
    }
    return WithModem(modem, [&](const ModemPtr& m) {
        *length = static_cast<uint32_t>(m->actInfo.size());
        // length reports the full stored size while the copy stops at capacity: with 84 bytes
        // stored and room for 10, the caller gets 10 bytes and the length 84. Passing a null
        // buffer with capacity 0 asks for the size alone.
        const size_t copied = std::min<size_t>(capacity, m->actInfo.size());
        // Skips memcpy for zero bytes, when the buffer may be null.
        if (copied != 0) {
            std::memcpy(buffer, m->actInfo.data(), copied);
        }
        return S_OK;
    });
}

int32_t mbnsim_notify(int modem, uint32_t event_id, const uint8_t* payload, uint32_t length,
                      const mbnsim_array_shape* shape) {
    if (payload == nullptr && length != 0) {
        return E_INVALIDARG;
    }
    const mbnsim_array_shape chosen = shape != nullptr ? *shape : mbnsim::PlainShape();
    if (!mbnsim::ShapeSupported(chosen)) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        // The payload is copied because the notification is posted and the caller's buffer need
        // not outlive this call. Length 0 gives an empty vector, which differs from the null
        // pointer mbnsim_notify_thermal passes for no payload at all.
        auto bytes = std::make_shared<std::vector<uint8_t>>(payload, payload + length);
        ModemPtr target;
        const int32_t hr = WithModem(modem, [&](const ModemPtr& m) {
            target = m;
            return S_OK;
        });
        if (SUCCEEDED(hr)) {
            mbnsim::PostNotification(target, event_id, bytes, chosen);
        }
        return hr;
    });
}

int32_t mbnsim_notify_thermal(int modem) {
    return Guarded([&] {
        ModemPtr target;
        const int32_t hr = WithModem(modem, [&](const ModemPtr& m) {
            target = m;
            return S_OK;
        });
        if (SUCCEEDED(hr)) {
            mbnsim::PostNotification(target, MBNSIM_THERMAL_ID, nullptr, mbnsim::PlainShape());
        }
        return hr;
    });
}

int32_t mbnsim_notify_act(int modem, const mbnsim_array_shape* shape) {
    const mbnsim_array_shape chosen = shape != nullptr ? *shape : mbnsim::PlainShape();
    if (!mbnsim::ShapeSupported(chosen)) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        std::shared_ptr<std::vector<uint8_t>> bytes;
        ModemPtr target;
        const int32_t hr = WithModem(modem, [&](const ModemPtr& m) {
            target = m;
            // Takes a copy under the lock, so a later mbnsim_modem_set_act_info does not alter a
            // notification already posted.
            bytes = std::make_shared<std::vector<uint8_t>>(m->actInfo);
            return S_OK;
        });
        if (SUCCEEDED(hr)) {
            mbnsim::PostNotification(target, MBNSIM_ACT_FREQ_INFO_ID, bytes, chosen);
        }
        return hr;
    });
}

int32_t mbnsim_fault_arm(int modem, const mbnsim_fault* fault) {
    if (fault == nullptr) {
        return E_POINTER;
    }
    // op indexes the fault arrays below, so the range check guards the access. The check on kind
    // relies on MBNSIM_FAULT_NONE being the lowest value and MBNSIM_FAULT_CORRUPT_ECHO the
    // highest; a kind added after it needs this bound moved.
    if (fault->op < 0 || fault->op >= MBNSIM_OP_COUNT || fault->kind < MBNSIM_FAULT_NONE ||
        fault->kind > MBNSIM_FAULT_CORRUPT_ECHO) {
        return E_INVALIDARG;
    }
    // The array shape matters for the malformed kind alone, so other kinds may leave it unset.
    if (fault->kind == MBNSIM_FAULT_MALFORMED && !mbnsim::ShapeSupported(fault->array)) {
        return E_INVALIDARG;
    }
    Platform& platform = Platform::Get();
    std::lock_guard<std::mutex> lock(platform.mu);
    mbnsim::FaultSlot* slot = nullptr;
    if (modem == 0) {
        slot = &platform.globalFaults[fault->op];
    } else {
        ModemPtr target = platform.FindPresentLocked(modem);
        if (target == nullptr) {
            return E_INVALIDARG;
        }
        slot = &target->faults[fault->op];
    }
    *slot = mbnsim::FaultSlot{};
    // The slot has just been emptied, so arming MBNSIM_FAULT_NONE disarms this one operation.
    // Arming a real fault likewise starts afresh, with nothing left of the earlier one's progress.
    if (fault->kind == MBNSIM_FAULT_NONE) {
        return S_OK;
    }
    slot->fault = *fault;
    // nth counts from 1: nth 3 lets two calls pass and hits the third. 0 and 1 both mean the very
    // next call.
    slot->skip = fault->nth > 1 ? fault->nth - 1 : 0;
    slot->remaining = fault->count;
    slot->armed = true;
    return S_OK;
}

void mbnsim_fault_clear(int modem) {
    Platform& platform = Platform::Get();
    std::lock_guard<std::mutex> lock(platform.mu);
    auto clear = [](mbnsim::FaultSlot* slots) {
        for (int op = 0; op < MBNSIM_OP_COUNT; ++op) {
            slots[op] = mbnsim::FaultSlot{};
        }
    };
    // Handle 0 clears more than it arms: mbnsim_fault_arm with 0 sets one platform-wide slot,
    // while this also empties the slots of every modem in the map.
    if (modem == 0) {
        clear(platform.globalFaults);
        for (auto& entry : platform.modems) {
            clear(entry.second->faults);
        }
        return;
    }
    ModemPtr target = platform.FindPresentLocked(modem);
    if (target != nullptr) {
        clear(target->faults);
    }
}

int32_t mbnsim_get_counters(int modem, mbnsim_counters* counters) {
    if (counters == nullptr) {
        return E_POINTER;
    }
    Platform& platform = Platform::Get();
    std::lock_guard<std::mutex> lock(platform.mu);
    if (modem == 0) {
        *counters = platform.totals.Sum();
        return S_OK;
    }
    // Goes through the modem's tally, the record that holds its counts, and not through
    // FindPresentLocked as the setters do.
    const mbnsim::ModemTally* target = platform.FindTallyLocked(modem);
    if (target == nullptr) {
        return E_INVALIDARG;
    }
    *counters = target->counters.Sum();
    return S_OK;
}

uint32_t mbnsim_command_count(int modem, int is_set, uint32_t command_id) {
    Platform& platform = Platform::Get();
    std::lock_guard<std::mutex> lock(platform.mu);
    const mbnsim::CommandCounts* counts = &platform.commands;
    if (modem != 0) {
        const mbnsim::ModemTally* target = platform.FindTallyLocked(modem);
        if (target == nullptr) {
            return 0;
        }
        counts = &target->commands;
    }
    const auto& table = is_set != 0 ? counts->sets : counts->queries;
    // Uses find, not the index operator, so asking about an id that was not counted adds no entry.
    // Such an id and an unknown modem both give 0.
    auto it = table.find(command_id);
    return it == table.end() ? 0 : it->second;
}

int32_t mbnsim_modem_set_session(int modem, int open) {
    return WithModem(modem, [&](const ModemPtr& m) {
        // Sets the modem's flag directly, with no completion and no session counter. Under the
        // per-object scope commands go by the service object's own session, so this flag does not
        // let them through.
        m->sessionOpen = open != 0;
        return S_OK;
    });
}

int32_t mbnsim_command_log(int modem, uint32_t back, mbnsim_command_info* info, uint8_t* payload,
                           uint32_t capacity) {
    if (info == nullptr || (payload == nullptr && capacity != 0)) {
        return E_POINTER;
    }
    Platform& platform = Platform::Get();
    std::lock_guard<std::mutex> lock(platform.mu);
    const mbnsim::CommandLog* log = &platform.log;
    if (modem != 0) {
        ModemPtr target = platform.FindPresentLocked(modem);
        if (target == nullptr) {
            return E_INVALIDARG;
        }
        log = &target->log;
    }
    // back must be below the number of entries kept, so an empty log refuses every value. Commands
    // the modem refused are logged as well, with request id 0.
    if (back >= log->Size()) {
        return E_INVALIDARG;
    }
    const mbnsim::CommandLogEntry& entry = log->Back(back);
    *info = entry.info;
    // A payload longer than capacity is cut without an error; a null buffer with capacity 0
    // fetches the info alone.
    const size_t copied = std::min<size_t>(capacity, entry.payload.size());
    if (copied != 0) {
        std::memcpy(payload, entry.payload.data(), copied);
    }
    return S_OK;
}

void mbnsim_get_violations(mbnsim_violations* violations) {
    if (violations != nullptr) {
        mbnsim::GetViolations(violations);
    }
}

void mbnsim_clear_violations(void) {
    mbnsim::ClearViolations();
}

void mbnsim_choices_init(mbnsim_choices* choices) {
    if (choices != nullptr) {
        *choices = mbnsim::DefaultChoices();
    }
}

void mbnsim_choices_from_seed(uint64_t seed, mbnsim_choices* choices) {
    if (choices != nullptr) {
        *choices = mbnsim::SeededChoices(seed);
    }
}

int32_t mbnsim_set_choices(const mbnsim_choices* choices) {
    if (choices == nullptr) {
        return E_POINTER;
    }
    // Checked before anything is stored, so a rejected set leaves the current choices in force.
    if (!mbnsim::ChoicesValid(*choices)) {
        return E_INVALIDARG;
    }
    return Guarded([&] {
        Platform::Get().SetChoices(*choices);
        return S_OK;
    });
}

void mbnsim_get_choices(mbnsim_choices* choices) {
    if (choices != nullptr) {
        *choices = Platform::Get().Choices();
    }
}

void mbnsim_get_live(mbnsim_live* live) {
    if (live == nullptr) {
        return;
    }
    // The values are loaded one after another without a common lock, so they are not one
    // consistent moment while work is running. Wait for idle first when comparing them.
    live->sink_refs = mbnsim::Live().sinkRefs.load();
    live->objects = mbnsim::Live().objects.load();
    live->outstanding = mbnsim::Live().outstanding.load();
    live->held = mbnsim::Live().held.load();
    live->queued = Platform::Get().dispatcher.Busy();
    live->jobs = mbnsim::Live().jobs.load();
    live->modems = mbnsim::Live().modems.load();
}

void mbnsim_set_sink_call_hook(mbnsim_sink_call_hook hook, void* context) {
    // Passing a null hook returns DeliverTo to its direct path.
    mbnsim::SetSinkCallHook(hook, context);
}

} // extern "C"
