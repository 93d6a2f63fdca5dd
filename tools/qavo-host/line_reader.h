// The shell's input: with line editing, Tab completion and a history kept across sessions (libedit)
// on a terminal where the build has it, plain lines otherwise. The prompt goes to standard error and
// only to a terminal, so standard output holds nothing but the timeline; timeline lines that arrive
// while the shell waits for input are printed above the prompt, which is then drawn again with what
// was typed so far. Ctrl-C at the prompt drops the line being typed.
#pragma once

#include <string>

#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

class LineReader {
  public:
    enum class Result {
        Line,    // a line was entered
        Dropped, // Ctrl-C at the prompt: the line typed so far is gone; ask again
        End,     // end of input (Ctrl-D), or the session is to end (SIGTERM, SIGHUP)
    };

    // `interactive`: standard input is a terminal, so prompt, edit and keep a history.
    LineReader(Timeline& timeline, bool interactive);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line end.
    Result Read(std::string& line);
    // Saves the history (also done on destruction); safe to call twice.
    void Close();

    // Whether this build edits lines (libedit), for the banner.
    static bool Edits();
    // Where the history is kept: $XDG_STATE_HOME/qavo-host/history, by default
    // ~/.local/state/qavo-host/history; "" when neither variable says where home is.
    static std::string HistoryPath();
    // The history keeps this many lines, the latest.
    static constexpr int kHistoryLines = 1000;

  private:
    Timeline& m_Timeline;
    bool m_Interactive;
    bool m_Closed = false;
    std::string m_HistoryPath;
};

} // namespace qavo::harness
