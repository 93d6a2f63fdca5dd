/*
 * Completes a partly typed shell word. Completions splits the text before the cursor into words,
 * Candidates picks a list from the verb and the number of words already there, and StartsWith
 * filters that list by the typed prefix. The modem verb has its own table in ModemCandidates,
 * reached once an optional modem selector is dropped. Nothing is kept between calls, and a line no
 * rule knows yields an empty list.
 */
#include "tools/qavo-host/shell_completion.h"

#include <cctype>
#include <sstream>

#include "tools/qavo-host/names.h"
#include "tools/qavo-host/rf_notification.h"
#include "tools/qavo-host/script.h"

namespace qavo::harness {

namespace {

using Words = std::vector<std::string>;

// Any run of blanks separates words, so no empty word comes out; callers rely on that when they
// look at a word's first character.
Words Split(const std::string& text) {
    std::istringstream in(text);
    Words words;
    std::string word;
    while (in >> word) {
        words.push_back(word);
    }
    return words;
}

// An empty prefix matches everything, so Tab after a blank offers the whole list. The casts matter
// because toupper is undefined for negative char values.
bool StartsWith(const std::string& candidate, const std::string& prefix) {
    if (prefix.size() > candidate.size()) {
        return false;
    }
    for (size_t i = 0; i < prefix.size(); ++i) {
        if (std::toupper(static_cast<unsigned char>(candidate[i])) !=
            std::toupper(static_cast<unsigned char>(prefix[i]))) {
            return false;
        }
    }
    return true;
}

Words Opcodes(bool set) {
    return set ? Words{"PAT0", "PAT1", "SPPC"} : Words{"_TMP", "PPPS", "RFCI", "PPSS"};
}

Words Join(Words a, const Words& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// After "modem [N]": `words` from the modem subcommand on.
Words ModemCandidates(const Words& words) {
    if (words.empty()) {
        return ModemCommandWords();
    }
    const std::string& what = words[0];
    // For "modem radio sw " the words are radio and sw, so n is 1 and the on/off pair is offered.
    const size_t n = words.size() - 1; // words typed after the subcommand
    if (what == "add") {
        return Words{"--no-service"};
    }
    if (what == "notify" && n == 0) {
        return Words{"thermal", "rf", "raw"};
    }
    if (what == "radio") {
        return n == 0 ? Words{"sw", "hw"} : n == 1 ? Words{"on", "off"} : Words{};
    }
    if (what == "model") {
        return n == 0             ? Words{"on", "off"}
               : words[1] == "on" ? Words{"load", "ambient", "tau", "tick"}
                                  : Words{};
    }
    if (what == "fault") {
        if (n == 0) {
            return Join(FaultOperationWords(), Words{"clear"});
        }
        if (n == 1 && words[1] != "clear") {
            return Words{"refuse", "fail", "never", "late", "malformed", "short-echo", "corrupt-echo"};
        }
        if (n == 2 && (words[2] == "refuse" || words[2] == "fail")) {
            return Words{"E_FAIL", "E_INVALIDARG", "E_OUTOFMEMORY", "E_UNEXPECTED", "E_PENDING", "TIMEOUT"};
        }
        // Positions with no fixed vocabulary give an empty list, such as the one after "clear".
        return n >= 3 ? Words{"nth", "count"} : Words{};
    }
    return {};
}

Words Candidates(const Words& words) {
    if (words.empty()) {
        return CommandWords();
    }
    const std::string& verb = words[0];
    // Here n counts the verb too, so n == 1 means the verb's first argument is being typed;
    // ModemCandidates counts from zero instead.
    const size_t n = words.size();
    if (verb == "get") {
        return n == 1 ? Opcodes(false) : Words{"type", "size"};
    }
    if (verb == "set") {
        return n == 1 ? Opcodes(true) : Words{};
    }
    if (verb == "event") {
        return n == 1 ? Join(Words{"verbosity"}, EventShortNames()) : Words{};
    }
    if (verb == "wait") {
        return n == 1 ? Words{"event"} : n == 2 ? EventShortNames() : Words{};
    }
    if (verb == "expect") {
        if (n == 1) {
            return ExpectationWords();
        }
        if (n == 2 && (words[1] == "event" || words[1] == "no-event")) {
            return EventShortNames();
        }
        if (n == 2 && words[1] == "status") {
            return StatusShortNames();
        }
        return {};
    }
    if (verb == "modem") {
        Words rest(words.begin() + 1, words.end());
        int64_t number = 0;
        // The selector is a number or an id that opens with a brace. Calling front() is valid
        // because Split yields no empty word.
        if (!rest.empty() && (ParseInteger(rest[0], number) || rest[0].front() == '{')) {
            rest.erase(rest.begin()); // "modem 2 temp 50"
        }
        return ModemCandidates(rest);
    }
    return {};
}

} // namespace

std::vector<std::string> Completions(const std::string& before, const std::string& word) {
    std::vector<std::string> out;
    for (const std::string& candidate : Candidates(Split(before))) {
        if (StartsWith(candidate, word)) {
            out.push_back(candidate);
        }
    }
    return out;
}

} // namespace qavo::harness
