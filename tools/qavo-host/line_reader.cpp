#include "tools/qavo-host/line_reader.h"

#include <cstdio>
#include <cstdlib>
#include <iostream>

#ifdef QAVO_HOST_HAVE_LIBEDIT
#include <editline/readline.h>
#endif

#include "tools/qavo-host/interrupt.h"

namespace qavo::harness {

namespace {

constexpr const char* kPrompt = "qavo> ";

} // namespace

LineReader::LineReader(Timeline& timeline, bool interactive)
    : m_Timeline(timeline), m_Interactive(interactive) {
#ifdef QAVO_HOST_HAVE_LIBEDIT
    if (m_Interactive) {
        rl_outstream = stderr;
        rl_catch_signals = 0; // our Ctrl-C handler stays in charge
    }
#endif
}

LineReader::~LineReader() = default;

bool LineReader::Edits() {
#ifdef QAVO_HOST_HAVE_LIBEDIT
    return true;
#else
    return false;
#endif
}

bool LineReader::Read(std::string& line) {
    if (!m_Interactive) {
        return static_cast<bool>(std::getline(std::cin, line));
    }
    auto erase = [] { std::fputs("\r\x1b[K", stderr); };
#ifdef QAVO_HOST_HAVE_LIBEDIT
    // While readline waits, timeline lines from platform threads print above the prompt and the
    // prompt comes back with the input typed so far.
    m_Timeline.SetLiveLine(
        erase,
        [] {
            rl_forced_update_display();
            std::fflush(stderr);
        },
        false);
    char* text = readline(kPrompt);
    m_Timeline.ClearLiveLine();
    if (text == nullptr || Interrupted()) {
        std::fputs("\n", stderr); // Ctrl-D leaves the terminal on a fresh line
        std::free(text);
        return false;
    }
    line = text;
    if (!line.empty()) {
        add_history(text);
    }
    std::free(text);
    return true;
#else
    m_Timeline.SetLiveLine(erase, [] {
        std::fputs(kPrompt, stderr);
        std::fflush(stderr);
    });
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    // The user's Enter already moved the cursor to a new line: nothing to wipe.
    m_Timeline.SetLiveLine(nullptr, nullptr);
    m_Timeline.ClearLiveLine();
    if (!got || Interrupted()) {
        std::fputs("\n", stderr);
        return false;
    }
    return true;
#endif
}

} // namespace qavo::harness
