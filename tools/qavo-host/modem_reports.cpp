/*
 * Turns each modem action into one timeline event: a sentence for people, and a JSON object whose
 * "action" field tells a script which action it was. The functions keep no state; they format
 * their arguments and hand both forms to Timeline::Emit. The modem number appears only in the plug
 * and unplug events, so the others do not say which modem they concern. The thermal, RF and raw
 * notifications share the action "notify" and are told apart by "notification".
 */
#include "tools/qavo-host/modem_reports.h"

#include <cmath>

namespace qavo::harness {

namespace {

std::string Degrees(double tenths) {
    return Printf("%.1f °C", tenths / 10.0);
}

} // namespace

// `count` must already include the new modem: from 2 on, the text adds a hint, because a command
// naming no modem is refused from then on.
void ReportModemAdded(Timeline& timeline, int number, const std::string& where, const std::string& device,
                      const std::string& interfaceId, bool vendorService, double tenths, size_t count) {
    // JSON carries whole tenths, rounded rather than cut off: 384.6 becomes 385, where a bare cast
    // would give 384.
    nlohmann::json fields{{"action", "modem_add"},
                          {"modem", number},
                          {"interface", interfaceId},
                          {"vendor_service", vendorService},
                          {"tenths", static_cast<int32_t>(std::lround(tenths))}};
    // Without a device path the key is left out, so a reader must test for "device" rather than
    // for an empty string.
    if (!device.empty()) {
        fields["device"] = device;
    }
    timeline.Emit("sim", "sim",
                  "modem " + std::to_string(number) + " plugged in: " + (where.empty() ? "" : where + ", ") +
                      "interface " + interfaceId + ", " + (vendorService ? "with" : "without") +
                      " the vendor thermal service, " + Degrees(tenths) +
                      (count > 1 ? ", " + std::to_string(count) + " modems now: name one in modem commands"
                                 : std::string()),
                  fields);
}

void ReportModemRemoved(Timeline& timeline, int number) {
    timeline.Emit("sim", "sim", "modem " + std::to_string(number) + " unplugged",
                  nlohmann::json{{"action", "modem_remove"}, {"modem", number}});
}

void ReportTemperature(Timeline& timeline, int32_t tenths) {
    timeline.Emit("sim", "sim", "modem temperature set to " + Degrees(tenths),
                  nlohmann::json{{"action", "temperature"}, {"tenths", tenths}});
}

// The model's temperatures are whole degrees, not tenths, so they bypass Degrees. JSON carries
// every setting even when the model is off, and the tick appears only there.
void ReportThermalModel(Timeline& timeline, const ThermalModelSpec& model) {
    const std::string text =
        model.enabled
            ? Printf("thermal model on: heats toward %.1f °C with the radio on, cools toward %.1f °C "
                     "with it off, time constant %u ms",
                     model.loadC, model.ambientC, model.timeConstantMs)
            : std::string("thermal model off");
    timeline.Emit("sim", "sim", text,
                  nlohmann::json{{"action", "model"},
                                 {"enabled", model.enabled},
                                 {"load", model.loadC},
                                 {"ambient", model.ambientC},
                                 {"tau_ms", model.timeConstantMs},
                                 {"tick_ms", model.tickMs}});
}

void ReportRadio(Timeline& timeline, bool hardware, bool on) {
    timeline.Emit("sim", "sim",
                  std::string(hardware ? "hardware" : "software") + " radio switched " + (on ? "on" : "off") +
                      " from outside the module",
                  nlohmann::json{{"action", "radio"}, {"switch", hardware ? "hw" : "sw"}, {"on", on}});
}

void ReportThermalNotification(Timeline& timeline) {
    timeline.Emit("sim", "sim", "modem reports a crossed thermal threshold",
                  nlohmann::json{{"action", "notify"}, {"notification", "thermal"}});
}

// With no channels the text ends at the colon and "channels" is an empty array, not null, because
// `list` starts as an array.
void ReportRfNotification(Timeline& timeline, const std::vector<RfChannel>& channels) {
    std::string text = "modem reports new RF channels:";
    nlohmann::json list = nlohmann::json::array();
    for (const RfChannel& c : channels) {
        // Going through std::to_string keeps the format string independent of the frequency's
        // integer type.
        text +=
            Printf(" [%s, spread %u, status %u]", std::to_string(c.frequency).c_str(), c.spread, c.status);
        // value1 and value2 are left out of the text and appear only here.
        list.push_back({{"frequency", c.frequency},
                        {"spread", c.spread},
                        {"value1", c.value1},
                        {"value2", c.value2},
                        {"status", c.status}});
    }
    timeline.Emit("sim", "sim", text,
                  nlohmann::json{{"action", "notify"}, {"notification", "rf"}, {"channels", list}});
}

// Only the payload's length is reported, not its bytes. The id is hexadecimal in the text and a
// plain number in JSON: 26 shows as 0x1A and as 26.
void ReportRawNotification(Timeline& timeline, uint32_t eventId, const std::vector<uint8_t>& payload) {
    timeline.Emit(
        "sim", "sim",
        Printf("modem sends notification 0x%X with %u payload bytes", eventId,
               static_cast<unsigned>(payload.size())),
        nlohmann::json{
            {"action", "notify"}, {"notification", "raw"}, {"id", eventId}, {"length", payload.size()}});
}

void ReportFaultArmed(Timeline& timeline, const FaultSpec& fault, const std::string& description) {
    timeline.Emit(
        "sim", "sim", "fault armed: " + description,
        nlohmann::json{
            {"action", "fault"}, {"fault", description}, {"op", fault.op}, {"fault_kind", fault.kind}});
}

void ReportFaultsCleared(Timeline& timeline) {
    timeline.Emit("sim", "sim", "every fault disarmed", nlohmann::json{{"action", "fault_clear"}});
}

} // namespace qavo::harness
