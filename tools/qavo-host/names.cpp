#include "tools/qavo-host/names.h"

#include <algorithm>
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

size_t EditDistance(const std::string& a, const std::string& b) {
    // Three rows of the optimal-string-alignment table: the one two back sees a swap.
    std::vector<size_t> before(b.size() + 1);
    std::vector<size_t> previous(b.size() + 1);
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j) {
        previous[j] = j;
    }
    for (size_t i = 1; i <= a.size(); ++i) {
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
            row[j] = std::min({previous[j] + 1, row[j - 1] + 1, previous[j - 1] + cost});
            if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1]) {
                row[j] = std::min(row[j], before[j - 2] + 1);
            }
        }
        before.swap(previous);
        previous.swap(row);
    }
    return previous[b.size()];
}

std::string Nearest(const std::string& word, const std::vector<std::string>& candidates) {
    const std::string wanted = Upper(word.substr(0, 64));
    std::string nearest;
    size_t best = 3; // farther than two edits is no suggestion
    for (const std::string& candidate : candidates) {
        const size_t d = EditDistance(wanted, Upper(candidate));
        if (d < best && d < candidate.size()) {
            best = d;
            nearest = candidate;
        }
    }
    return nearest;
}

namespace {

// The names `nameOf` gives the values below `end`, those that carry `prefix`, without it.
template <typename Value, typename NameOf>
std::vector<std::string> ShortNames(Value end, const std::string& prefix, NameOf nameOf) {
    std::vector<std::string> names;
    for (Value value = 0; value < end; ++value) {
        const std::string name = nameOf(value);
        if (name.compare(0, prefix.size(), prefix) == 0) {
            names.push_back(name.substr(prefix.size()));
        }
    }
    return names;
}

} // namespace

std::vector<std::string> EventShortNames() {
    return ShortNames(kEventScanEnd, "QAVO_EVENT_", [](uint32_t v) { return EventTypeName(v); });
}

std::vector<std::string> StatusShortNames() {
    return ShortNames(kStatusScanEnd, "QAVO_", [](int32_t v) { return StatusCodeName(v); });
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
