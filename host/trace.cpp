#include "host/trace.h"

#include "host/records.h"

namespace qavo {
namespace trace {

void WriteLine(int32_t level, const wchar_t* format, const FormatArg* args, size_t argCount) noexcept {
    // Read once: a line racing with ActionDestroy is judged by the value seen here.
    WriteLineTo(g_HostWriteLog.load(std::memory_order_relaxed), level, format, args, argCount);
}

void WriteLineTo(QavoWriteLogFn writeLog, int32_t level, const wchar_t* format, const FormatArg* args,
                 size_t argCount) noexcept {
    // Without a write-log function the line would be dropped anyway, so skip formatting it.
    if (writeLog == nullptr)
        return;

    // Zero-filled because the record reports all 1024 bytes to the host, not just the line.
    wchar_t wideLine[kLineChars] = {};
    char narrowLine[kLineChars] = {};
    WideFormat(wideLine, kLineChars, format, args, argCount);
    WideToNarrow(narrowLine, kLineChars, wideLine);

    TypedBuffer message{};
    message.Type = QAVO_DATA_STRING;
    message.Buffer = reinterpret_cast<uint8_t*>(narrowLine);
    message.BufferSize = static_cast<uint32_t>(kLineChars);
    message.DataSize = static_cast<uint32_t>(kLineChars);
    writeLog(&message, static_cast<uint32_t>(level));
}

} // namespace trace
} // namespace qavo
