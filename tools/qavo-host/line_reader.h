// The shell's input: with line editing and history (libedit) on a terminal where the build has it,
// plain lines otherwise. The prompt goes to standard error and only to a terminal, so standard
// output holds nothing but the timeline; timeline lines that arrive while the shell waits for input
// are printed above the prompt, which is then drawn again with what was typed so far.
#pragma once

#include <string>

#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

class LineReader {
  public:
    // `interactive`: standard input is a terminal, so prompt and edit.
    LineReader(Timeline& timeline, bool interactive);
    ~LineReader();
    LineReader(const LineReader&) = delete;
    LineReader& operator=(const LineReader&) = delete;

    // The next line without its line end; false at the end of input (Ctrl-D) or on Ctrl-C.
    bool Read(std::string& line);

    // Whether this build edits lines (libedit), for the banner.
    static bool Edits();

  private:
    Timeline& m_Timeline;
    bool m_Interactive;
};

} // namespace qavo::harness
