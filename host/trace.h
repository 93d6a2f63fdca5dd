// Trace output: the module's only diagnostic channel. One call formats one line and hands it, as 8-bit
// text, to the host's write-log function.
//
//     TraceMessage(1, L"CreateDetectionTimer failed with status %s (%d)\n", StatusCodeName(st), st);
//     TraceMessage(3, L"%S opcode:%d\n", "ActionExecuteGet", opcode);
//
// Levels: 1 failures, 2 handled but unexpected, 3 progress, 4 detail. A line is written when its level
// is at most g_TraceVerbosity (signed comparison: a negative verbosity silences everything) and the host
// gave a write-log function. The line goes out exactly as formatted: nothing is added, not even "\n".
//
// Formats follow the Windows convention on every toolchain: %s inserts wide text, %S 8-bit text,
// %d/%u/%x integers, %p a pointer. Each argument travels with its kind, so a conversion never reads an
// argument as something it is not: text of the other width prints as that text (so the host's lines
// that show StatusCodeName or EventTypeName under %s print the name), and a missing argument or one
// of a non-matching kind prints nothing. Argument types the formatter cannot show (floats, class
// objects, std::string) do not compile.
//
// Cost: below the verbosity the call is one relaxed load and a compare, inlined at the call site; the
// arguments are not even packed. Otherwise about 5 KB of stack, no heap and no lock. Lines longer than
// 1023 characters are cut to 1023; that is never an error. Safe on any thread.
#pragma once

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "host/module_globals.h"
#include "platform/wide_format.h"

namespace qavo {
namespace trace {

// Wide and 8-bit line capacity, terminator included; also the record's BufferSize and DataSize.
inline constexpr size_t kLineChars = 1024;

// Formats and writes one line whose level has already passed the verbosity check.
void WriteLine(int32_t level, const wchar_t* format, const FormatArg* args, size_t argCount) noexcept;
// The same through `writeLog` (null: dropped) instead of the recorded host's.
void WriteLineTo(QavoWriteLogFn writeLog, int32_t level, const wchar_t* format, const FormatArg* args,
                 size_t argCount) noexcept;

} // namespace trace
} // namespace qavo

template <typename... Args>
inline void TraceMessage(int32_t level, const wchar_t* format, const Args&... args) noexcept {
    static_assert((std::is_constructible_v<qavo::FormatArg, const Args&> && ...),
                  "TraceMessage takes integers, pointers and 8-bit or wide C strings only");
    if (level > g_TraceVerbosity.load(std::memory_order_relaxed))
        return;
    if constexpr (sizeof...(Args) == 0) {
        qavo::trace::WriteLine(level, format, nullptr, 0);
    } else {
        const qavo::FormatArg packed[] = {qavo::FormatArg(args)...};
        qavo::trace::WriteLine(level, format, packed, sizeof...(Args));
    }
}

// TraceMessage for a host that is not the recorded one (an ActionCreate the module refuses), judged by
// that host's own verbosity.
inline void TraceMessageTo(QavoWriteLogFn writeLog, int32_t verbosity, int32_t level,
                           const wchar_t* format) noexcept {
    if (level <= verbosity)
        qavo::trace::WriteLineTo(writeLog, level, format, nullptr, 0);
}
