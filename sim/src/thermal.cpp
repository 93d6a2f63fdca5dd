/*
 * Holds a modem's temperature and turns its movements into threshold crossings. A background task
 * steps the model while holding the platform's mu; the step moves the temperature, the move
 * compares it with the programmed thresholds, and the number of crossings comes back to the task,
 * which posts that many notifications once mu is released. Each run posts its successor, so the
 * model keeps going until a run finds that it should stop.
 */
#include "thermal.h"

#include "data_arrays.h"
#include "notifications.h"
#include "platform_state.h"

#include <chrono>
#include <cmath>
#include <cstring>

namespace mbnsim {
namespace {

// Assembles the word byte by byte, so neither the host's byte order nor the pointer's alignment
// matters: 20 03 00 00 gives 0x320, or 800.
uint32_t Word(const uint8_t* bytes) {
    return static_cast<uint32_t>(bytes[0]) | static_cast<uint32_t>(bytes[1]) << 8 |
           static_cast<uint32_t>(bytes[2]) << 16 | static_cast<uint32_t>(bytes[3]) << 24;
}

// Byte offsets within one entry, so the second entry's threshold is at 28 + 12 = 40.
constexpr size_t kEntrySize = 28;
constexpr size_t kThresholdOffset = 12;
constexpr size_t kHysteresisOffset = 16;

} // namespace

// Rounds halves away from zero. Crossings use the unrounded value: 799.6 reads as 800 here but has
// not reached a threshold of 800.
int32_t Modem::TemperatureTenths() const {
    return static_cast<int32_t>(std::lround(temperature));
}

// Reads two whole entries without knowing the length, so the caller must have checked the size, as
// AnswerSetLocked does.
void ProgramThresholdsLocked(Modem& modem, const uint8_t* payload) {
    for (int k = 0; k < 2; ++k) {
        const uint8_t* entry = payload + static_cast<size_t>(k) * kEntrySize;
        // The threshold is reinterpreted as signed, so it can lie below zero; the hysteresis stays
        // unsigned.
        modem.threshold[k] = static_cast<int32_t>(Word(entry + kThresholdOffset));
        modem.hysteresis[k] = Word(entry + kHysteresisOffset);
        modem.programmed[k] = true;
        // A threshold already below the temperature counts as passed: only a later crossing reports.
        modem.above[k] = modem.temperature >= modem.threshold[k];
    }
    std::memcpy(modem.lastThresholdPayload, payload, MBNSIM_THRESHOLD_PAYLOAD_SIZE);
    ++modem.thresholdSets;
}

// The above flag makes each threshold report once per passage. With threshold 800 and hysteresis
// 50, reaching 800 reports, falling to 760 does not, and falling to 750 reports again. One large
// move can cross both thresholds and return 2.
int MoveTemperatureLocked(Modem& modem, double tenths) {
    modem.temperature = tenths;
    int crossings = 0;
    for (int k = 0; k < 2; ++k) {
        if (!modem.programmed[k]) {
            continue;
        }
        const double threshold = modem.threshold[k];
        if (!modem.above[k] && tenths >= threshold) {
            modem.above[k] = true;
            ++crossings;
        } else if (modem.above[k] && tenths <= threshold - static_cast<double>(modem.hysteresis[k])) {
            modem.above[k] = false;
            ++crossings;
        }
    }
    return crossings;
}

int StepModelLocked(Modem& modem, uint32_t elapsedMs) {
    if (!modem.model.enabled || elapsedMs == 0) {
        return 0;
    }
    const double target = modem.RadioOn() ? modem.model.load_tenths : modem.model.ambient_tenths;
    double next = target;
    if (modem.model.time_constant_ms > 0) {
        // Exponential approach to the target: from 300 towards 500, a step of one time constant
        // covers about 63 percent and ends near 426. Two half steps end at the same place as one
        // full step, and no step overshoots.
        const double fraction =
            1.0 - std::exp(-static_cast<double>(elapsedMs) / modem.model.time_constant_ms);
        next = modem.temperature + (target - modem.temperature) * fraction;
    }
    return MoveTemperatureLocked(modem, next);
}

std::vector<uint8_t> TemperaturePayloadLocked(const Modem& modem) {
    Bytes payload;
    TemperaturePayloadLocked(modem, &payload);
    return payload.ToVector();
}

// Negative temperatures go out in two's complement: -5 becomes FB FF FF FF.
void TemperaturePayloadLocked(const Modem& modem, Bytes* payload) {
    const auto raw = static_cast<uint32_t>(modem.TemperatureTenths());
    const uint8_t bytes[4] = {static_cast<uint8_t>(raw), static_cast<uint8_t>(raw >> 8),
                              static_cast<uint8_t>(raw >> 16), static_cast<uint8_t>(raw >> 24)};
    payload->assign(bytes, sizeof bytes);
}

void RaiseThermalNotifications(const ModemPtr& modem, int crossings) {
    for (int i = 0; i < crossings; ++i) {
        PostNotification(modem, MBNSIM_THERMAL_ID, nullptr, PlainShape());
    }
}

void Platform::ScheduleModelTick(const ModemPtr& modem, uint64_t generation, uint32_t tickMs) {
    Dispatcher::Task task;
    task.due = Dispatcher::Clock::now() + std::chrono::milliseconds(tickMs);
    task.modem = modem->handle;
    task.background = true;
    task.job = MakeJob([this, modem, generation, tickMs] {
        int crossings = 0;
        {
            std::lock_guard<std::mutex> lock(mu);
            // Returning here without posting ends the chain. The generation check retires a tick
            // queued under earlier settings, so it cannot step the modem alongside a newer chain.
            if (!modem->present || modem->modelGeneration != generation || !modem->model.enabled) {
                return;
            }
            crossings = StepModelLocked(*modem, tickMs);
        }
        RaiseThermalNotifications(modem, crossings);
        // The next due time counts from now, while the model advances by exactly tickMs per run,
        // however late the run was.
        ScheduleModelTick(modem, generation, tickMs);
    });
    dispatcher.Post(std::move(task));
}

} // namespace mbnsim
