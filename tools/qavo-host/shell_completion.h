// What Tab offers in the shell: the word being typed completed from what can stand there, given the
// words before it (commands, opcodes, modem subcommands, event and status names, fault words).
#pragma once

#include <string>
#include <vector>

namespace qavo::harness {

// The candidates that begin with `word` (letter case aside), for a line that reads `before` up to it.
std::vector<std::string> Completions(const std::string& before, const std::string& word);

} // namespace qavo::harness
