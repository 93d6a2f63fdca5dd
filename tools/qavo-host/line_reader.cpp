#include "tools/qavo-host/line_reader.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <filesystem>
#include <iostream>
#include <system_error>
#include <vector>

#ifdef QAVO_HOST_HAVE_LIBEDIT
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <editline/readline.h>

#include "tools/qavo-host/shell_completion.h"
#endif

#include "tools/qavo-host/interrupt.h"

namespace qavo::harness {

namespace {

constexpr const char* kPrompt = "qavo> ";

void EraseLine() {
    std::fputs("\r\x1b[K", stderr);
}

#ifdef QAVO_HOST_HAVE_LIBEDIT

// Timeline lines from other threads wake the prompt through this pipe, so that the prompt is drawn
// again by the thread that owns the line editor, never from theirs.
int g_WakeRead = -1;
int g_WakeWrite = -1;
bool g_Dropped = false;
std::vector<std::string> g_Matches;
size_t g_NextMatch = 0;

void Wake() {
    const char byte = 1;
    const ssize_t ignored = write(g_WakeWrite, &byte, 1);
    (void)ignored;
}

void Redraw() {
    char drain[64];
    while (read(g_WakeRead, drain, sizeof drain) > 0) {
    }
    rl_forced_update_display();
    std::fflush(stderr);
}

// Ctrl-C drops the line: it is shown as ^C, and the line ends so the editor hands it back, unused.
int DropLine() {
    g_Dropped = true;
    std::fputs("^C", stderr);
    return '\n';
}

// The editor's keys: Ctrl-C (the signal, or the byte where the terminal passes it on) drops the line,
// SIGTERM and SIGHUP end the input, and woken, the prompt is drawn again below new timeline lines.
int ReadKey(FILE* /*stream*/) {
    while (true) {
        pollfd fds[2] = {{STDIN_FILENO, POLLIN, 0}, {g_WakeRead, POLLIN, 0}};
        const int ready = poll(fds, 2, -1);
        if (ready < 0 && errno != EINTR) {
            return EOF;
        }
        if (TakePromptInterrupt()) {
            return DropLine();
        }
        if (Interrupted()) {
            return EOF;
        }
        if (ready <= 0) {
            continue;
        }
        if ((fds[1].revents & POLLIN) != 0) {
            Redraw();
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            unsigned char key = 0;
            const ssize_t got = read(STDIN_FILENO, &key, 1);
            if (got == 1) {
                return key == 0x03 ? DropLine() : key;
            }
            if (got < 0 && errno == EINTR) {
                continue;
            }
            return EOF;
        }
    }
}

char* NextMatch(const char* /*text*/, int state) {
    if (state == 0) {
        g_NextMatch = 0;
    }
    return g_NextMatch < g_Matches.size() ? strdup(g_Matches[g_NextMatch++].c_str()) : nullptr;
}

char** Complete(const char* text, int start, int /*end*/) {
    rl_attempted_completion_over = 1; // never file names
    g_Matches = Completions(std::string(rl_line_buffer, static_cast<size_t>(start)), text);
    return g_Matches.empty() ? nullptr : rl_completion_matches(text, &NextMatch);
}

void AddToHistory(std::string line) {
    line.erase(line.find_last_not_of(" \t") + 1); // completion leaves a blank after the word
    if (line.empty()) {
        return;
    }
    const HIST_ENTRY* last = history_length > 0 ? history_get(history_base + history_length - 1) : nullptr;
    if (last == nullptr || last->line == nullptr || line != last->line) {
        add_history(line.c_str());
    }
}

// Whole or not at all: the editor writes a temporary file beside it, renamed over it.
void SaveHistory(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    const fs::path file = fs::u8path(path);
    fs::create_directories(file.parent_path(), error);
    if (error) {
        std::fprintf(stderr, "qavo-host: the shell's history is not kept: cannot make %s: %s\n",
                     file.parent_path().u8string().c_str(), error.message().c_str());
        return;
    }
    const std::string temporary = path + ".tmp-" + std::to_string(getpid());
    if (write_history(temporary.c_str()) != 0) {
        std::fprintf(stderr, "qavo-host: the shell's history is not kept: cannot write %s\n", path.c_str());
        fs::remove(temporary, error);
        return;
    }
    fs::rename(temporary, file, error);
    if (error) {
        std::fprintf(stderr, "qavo-host: the shell's history is not kept: %s\n", error.message().c_str());
        fs::remove(temporary, error);
    }
}

#endif

} // namespace

std::string LineReader::HistoryPath() {
    const char* state = std::getenv("XDG_STATE_HOME");
    // A relative XDG_STATE_HOME is to be ignored, as the base directory rules say.
    if (state != nullptr && state[0] == '/') {
        return std::string(state) + "/qavo-host/history";
    }
    const char* home = std::getenv("HOME");
    if (home != nullptr && home[0] != '\0') {
        return std::string(home) + "/.local/state/qavo-host/history";
    }
    return {};
}

LineReader::LineReader(Timeline& timeline, bool interactive)
    : m_Timeline(timeline), m_Interactive(interactive) {
#ifdef QAVO_HOST_HAVE_LIBEDIT
    if (!m_Interactive) {
        return;
    }
    int wake[2];
    if (pipe(wake) == 0) {
        g_WakeRead = wake[0];
        g_WakeWrite = wake[1];
        fcntl(g_WakeRead, F_SETFL, O_NONBLOCK);
        fcntl(g_WakeWrite, F_SETFL, O_NONBLOCK);
        fcntl(g_WakeRead, F_SETFD, FD_CLOEXEC);
        fcntl(g_WakeWrite, F_SETFD, FD_CLOEXEC);
    }
    rl_outstream = stderr;
    rl_catch_signals = 0; // our Ctrl-C handler stays in charge
    rl_getc_function = &ReadKey;
    rl_attempted_completion_function = &Complete;
    using_history();
    stifle_history(kHistoryLines);
    m_HistoryPath = HistoryPath();
    if (!m_HistoryPath.empty()) {
        read_history(m_HistoryPath.c_str()); // none yet is no error
    }
#endif
}

LineReader::~LineReader() {
    Close();
}

void LineReader::Close() {
    if (m_Closed) {
        return;
    }
    m_Closed = true;
#ifdef QAVO_HOST_HAVE_LIBEDIT
    if (!m_Interactive) {
        return;
    }
    if (!m_HistoryPath.empty()) {
        SaveHistory(m_HistoryPath);
    }
    for (int* fd : {&g_WakeRead, &g_WakeWrite}) {
        if (*fd >= 0) {
            ::close(*fd);
            *fd = -1;
        }
    }
#endif
}

bool LineReader::Edits() {
#ifdef QAVO_HOST_HAVE_LIBEDIT
    return true;
#else
    return false;
#endif
}

LineReader::Result LineReader::Read(std::string& line) {
    if (!m_Interactive) {
        return std::getline(std::cin, line) ? Result::Line : Result::End;
    }
    const InterruptNote atPrompt(InterruptNote::Kind::Prompt);
#ifdef QAVO_HOST_HAVE_LIBEDIT
    g_Dropped = false;
    m_Timeline.SetLiveLine(&EraseLine, g_WakeWrite >= 0 ? &Wake : nullptr, false);
    char* text = readline(kPrompt);
    m_Timeline.ClearLiveLine();
    const bool dropped = g_Dropped;
    if (text == nullptr || (Interrupted() && !dropped)) {
        std::fputs("\n", stderr); // Ctrl-D leaves the terminal on a fresh line
        std::free(text);
        return Result::End;
    }
    line = text;
    std::free(text);
    if (dropped) {
        return Result::Dropped;
    }
    AddToHistory(line);
    return Result::Line;
#else
    m_Timeline.SetLiveLine(&EraseLine, [] {
        std::fputs(kPrompt, stderr);
        std::fflush(stderr);
    });
    const bool got = static_cast<bool>(std::getline(std::cin, line));
    // The user's Enter already moved the cursor to a new line: nothing to wipe.
    m_Timeline.SetLiveLine(nullptr, nullptr);
    m_Timeline.ClearLiveLine();
    if (TakePromptInterrupt()) {
        std::cin.clear();
        std::fputs("^C\n", stderr);
        return Result::Dropped;
    }
    if (!got || Interrupted()) {
        std::fputs("\n", stderr);
        return Result::End;
    }
    return Result::Line;
#endif
}

} // namespace qavo::harness
