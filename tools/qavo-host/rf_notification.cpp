/*
 * Builds the notification payload for RF channels and parses the numbers, channel descriptions and
 * hex bytes that users type. ParseInteger is the common base: ParseRfChannel splits its text at
 * colons and passes it each part, then narrows the results to the field widths. The parsers return
 * false on bad input, and those with an error argument fill it with a message that quotes the
 * offending text through Quoted.
 */
#include "tools/qavo-host/rf_notification.h"

#include "tools/qavo-host/names.h"

#include <cerrno>
#include <cstdlib>

namespace qavo::harness {

std::vector<uint8_t> EncodeActFreqInfo(const std::vector<RfChannel>& channels) {
    std::vector<uint8_t> bytes(kActHeaderSize + channels.size() * kRfChannelRecordSize);
    // The count is 1 however many channels follow. The other two header words keep the zeros the
    // vector was created with.
    WriteU32LE(bytes.data(), 1);
    for (size_t i = 0; i < channels.size(); ++i) {
        // The second record starts at 12 + 24 = 36; its fields sit at offsets 0, 8, 12, 16 and 20
        // and fill the 24 bytes.
        uint8_t* at = bytes.data() + kActHeaderSize + i * kRfChannelRecordSize;
        WriteU64LE(at, channels[i].frequency);
        WriteU32LE(at + 8, channels[i].spread);
        WriteU32LE(at + 12, channels[i].value1);
        WriteU32LE(at + 16, channels[i].value2);
        WriteU32LE(at + 20, channels[i].status);
    }
    return bytes;
}

bool ParseInteger(const std::string& text, int64_t& out) {
    if (text.empty()) {
        return false;
    }
    const bool negative = text[0] == '-';
    const std::string digits = negative ? text.substr(1) : text;
    // strtoull accepts a sign of its own, so without this check "--5" would get through.
    if (digits.empty() || digits[0] == '-' || digits[0] == '+') {
        return false;
    }
    errno = 0;
    char* end = nullptr;
    const unsigned long long magnitude = std::strtoull(digits.c_str(), &end, 0);
    // errno catches values too large for 64 bits, and *end catches trailing text such as "12x".
    if (errno != 0 || end == nullptr || *end != '\0') {
        return false;
    }
    if (negative) {
        if (magnitude > 0x8000000000000000ULL) {
            return false;
        }
        // The magnitude 2^63 has no positive int64_t counterpart, so INT64_MIN is given directly
        // instead of by negation.
        out = magnitude == 0x8000000000000000ULL ? INT64_MIN : -static_cast<int64_t>(magnitude);
        return true;
    }
    out = static_cast<int64_t>(magnitude);
    return true;
}

bool ParseRfChannel(const std::string& text, RfChannel& out, std::string& error) {
    std::vector<std::string> parts;
    size_t start = 0;
    while (true) {
        const size_t colon = text.find(':', start);
        // An empty piece is kept as a part, so "1::2" fails in ParseInteger instead of counting as
        // a missing part.
        parts.push_back(text.substr(start, colon == std::string::npos ? std::string::npos : colon - start));
        if (colon == std::string::npos) {
            break;
        }
        start = colon + 1;
    }
    if (parts.size() > 5) {
        error = "channel " + Quoted(text) + " has more than five parts (FREQ:SPREAD:VALUE1:VALUE2:STATUS)";
        return false;
    }
    uint64_t values[5] = {};
    for (size_t i = 0; i < parts.size(); ++i) {
        int64_t value = 0;
        const uint64_t limit = i == 0 ? UINT64_MAX : UINT32_MAX;
        if (!ParseInteger(parts[i], value) || value < 0 || static_cast<uint64_t>(value) > limit) {
            error = "channel " + Quoted(text) + ": " + Quoted(parts[i]) + " is not a valid " +
                    (i == 0 ? "64-bit" : "32-bit") + " unsigned number";
            return false;
        }
        values[i] = static_cast<uint64_t>(value);
    }
    out.frequency = values[0];
    out.spread = static_cast<uint32_t>(values[1]);
    out.value1 = static_cast<uint32_t>(values[2]);
    out.value2 = static_cast<uint32_t>(values[3]);
    out.status = static_cast<uint32_t>(values[4]);
    return true;
}

namespace {

int HexDigit(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    return -1;
}

} // namespace

bool ParseHexBytes(const std::string& text, std::vector<uint8_t>& out, std::string& error) {
    out.clear();
    // Holds the first digit of a byte until its partner arrives; -1 means none is pending.
    int high = -1;
    for (const char c : text) {
        if (c == ' ' || c == ':' || c == '-' || c == '\t') {
            // Separators may stand only between whole bytes: "01 00" passes, "0 100" does not.
            if (high >= 0) {
                error = "odd number of hex digits before " + Quoted(std::string(1, c));
                return false;
            }
            continue;
        }
        const int digit = HexDigit(c);
        if (digit < 0) {
            error = Quoted(std::string(1, c)) + " is not a hex digit";
            return false;
        }
        if (high < 0) {
            high = digit;
        } else {
            out.push_back(static_cast<uint8_t>(high << 4 | digit));
            high = -1;
        }
    }
    // Empty text passes and gives no bytes. After a failure, out may still hold the bytes decoded
    // before it.
    if (high >= 0) {
        error = "odd number of hex digits";
        return false;
    }
    return true;
}

} // namespace qavo::harness
