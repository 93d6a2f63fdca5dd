// Files the harness writes (the demo's plot, the shell's history): written whole or not at all, to a
// temporary file in the same folder that is renamed over the target at the end, so an interrupted or
// failed run never leaves a truncated file; and checked beforehand without creating or truncating
// anything, so a path that cannot be written is refused before a long run rather than after it.
#pragma once

#include <string>

namespace qavo::harness {

// "" when `path` can be written; otherwise why not, in a few words ("no such folder ...").
std::string CheckOutputFile(const std::string& path);

// Writes `content` to `path` whole; false with `error` set, the target untouched, when it cannot.
bool WriteFileWhole(const std::string& path, const std::string& content, std::string& error);

} // namespace qavo::harness
