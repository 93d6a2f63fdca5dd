// Status codes and events by name, both ways, on top of the module's own pure name lookups.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace qavo::harness {

// "QAVO_OK (0)", "NA (1)".
std::string StatusText(int32_t status);
// "QAVO_EVENT_PARTICIPANT_SUSPEND (5)".
std::string EventText(uint32_t event);

// Accepts a number (decimal or 0x-hex), the full name, or the name without its prefix ("OK",
// "E_NEED_LARGER_BUFFER", "PARTICIPANT_SUSPEND"), in any letter case.
bool ParseStatus(const std::string& text, int32_t& status);
bool ParseEvent(const std::string& text, uint32_t& event);

// The candidate a mistyped word was most likely meant to be, "" when none is near: the fewest
// insertions, deletions, substitutions and swaps of two neighbouring letters (Damerau's distance, so
// "hepl" is one edit from "help"), letter case aside, and at most two of them.
std::string Nearest(const std::string& word, const std::vector<std::string>& candidates);
size_t EditDistance(const std::string& a, const std::string& b);

// Every event with a name, without its QAVO_EVENT_ prefix ("PARTICIPANT_SUSPEND"), for completion
// and suggestions.
std::vector<std::string> EventShortNames();
// Every status with a name, without its QAVO_ prefix ("OK", "E_NEED_LARGER_BUFFER").
std::vector<std::string> StatusShortNames();

// User text as a message shows it: control and non-ASCII bytes as \xNN, cut after `limit` bytes with
// the full length named, so a binary file or a 50 MB token cannot flood or garble a terminal.
std::string Shown(const std::string& text, size_t limit = 40);
// The same in single quotes.
std::string Quoted(const std::string& text);

} // namespace qavo::harness
