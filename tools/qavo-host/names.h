// Status codes and events by name, both ways, on top of the module's own pure name lookups.
#pragma once

#include <cstdint>
#include <string>

namespace qavo::harness {

// "QAVO_OK (0)", "NA (1)".
std::string StatusText(int32_t status);
// "QAVO_EVENT_PARTICIPANT_SUSPEND (5)".
std::string EventText(uint32_t event);

// Accepts a number (decimal or 0x-hex), the full name, or the name without its prefix ("OK",
// "E_NEED_LARGER_BUFFER", "PARTICIPANT_SUSPEND"), in any letter case.
bool ParseStatus(const std::string& text, int32_t& status);
bool ParseEvent(const std::string& text, uint32_t& event);

// User text as a message shows it: control and non-ASCII bytes as \xNN, cut after `limit` bytes with
// the full length named, so a binary file or a 50 MB token cannot flood or garble a terminal.
std::string Shown(const std::string& text, size_t limit = 40);
// The same in single quotes.
std::string Quoted(const std::string& text);

} // namespace qavo::harness
