/*
 * Turns status and event numbers into text and text back into numbers, and makes user text
 * printable. Parsing tries ParseInteger first; text that is not an integer is upper-cased and
 * compared with the names of the values from 0 up to a fixed bound. The scan calls the same name
 * lookups as StatusText and EventText, so both directions agree without a second table. A failed
 * parse leaves the output argument untouched.
 */
#include "tools/qavo-host/names.h"

#include <cctype>
#include <cstring>

#include "host/status_codes.h"
#include "tools/qavo-host/rf_notification.h"

namespace qavo::harness {

namespace {

// Every named status lies below this and every named event type below the other bound.
constexpr int32_t kStatusScanEnd = 4000;
constexpr uint32_t kEventScanEnd = 256;

std::string Upper(const std::string& text) {
    std::string out = text;
    for (char& c : out) {
        c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
    return out;
}

bool NameMatches(const char* name, const std::string& wanted, const char* prefix) {
    // "NA" is no usable name: without this test the text "NA" would match the first scanned value
    // that carries it.
    if (std::strcmp(name, "NA") == 0) {
        return false;
    }
    if (wanted == name) {
        return true;
    }
    return (std::string(prefix) + wanted) == name;
}

} // namespace

std::string StatusText(int32_t status) {
    return std::string(StatusCodeName(status)) + " (" + std::to_string(status) + ")";
}

std::string EventText(uint32_t event) {
    return std::string(EventTypeName(event)) + " (" + std::to_string(event) + ")";
}

bool ParseStatus(const std::string& text, int32_t& status) {
    int64_t number = 0;
    if (ParseInteger(text, number)) {
        // Signed and unsigned spellings of the same 32 bits are both accepted, so 0xFFFFFFFF and
        // -1 give the same status.
        if (number < INT32_MIN || number > UINT32_MAX) {
            return false;
        }
        status = static_cast<int32_t>(number);
        return true;
    }
    const std::string wanted = Upper(text);
    for (int32_t value = 0; value < kStatusScanEnd; ++value) {
        if (NameMatches(StatusCodeName(value), wanted, "QAVO_")) {
            status = value;
            return true;
        }
    }
    return false;
}

bool ParseEvent(const std::string& text, uint32_t& event) {
    int64_t number = 0;
    if (ParseInteger(text, number)) {
        if (number < 0 || number > UINT32_MAX) {
            return false;
        }
        event = static_cast<uint32_t>(number);
        return true;
    }
    const std::string wanted = Upper(text);
    for (uint32_t value = 0; value < kEventScanEnd; ++value) {
        if (NameMatches(EventTypeName(value), wanted, "QAVO_EVENT_")) {
            event = value;
            return true;
        }
    }
    return false;
}

std::string Shown(const std::string& text, size_t limit) {
    static const char* kHex = "0123456789ABCDEF";
    std::string out;
    // The limit counts input bytes, not output characters: 40 control bytes print as 160
    // characters.
    const size_t shown = text.size() <= limit ? text.size() : limit;
    for (size_t i = 0; i < shown; ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        // The backslash is escaped too, as \x5C, so a literal "\x41" in the input cannot be
        // mistaken for an escaped byte.
        if (byte < 0x20 || byte >= 0x7F || byte == '\\') {
            out += "\\x";
            out += kHex[byte >> 4];
            out += kHex[byte & 0xF];
        } else {
            out += static_cast<char>(byte);
        }
    }
    if (shown < text.size()) {
        out += "... (" + std::to_string(text.size()) + " bytes)";
    }
    return out;
}

std::string Quoted(const std::string& text) {
    return "'" + Shown(text) + "'";
}

} // namespace qavo::harness
