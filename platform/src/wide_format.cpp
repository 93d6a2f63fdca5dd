#include "platform/wide_format.h"

namespace qavo {

size_t WideFormat(wchar_t* out, size_t capacity, const wchar_t* format, const FormatArg*, size_t) {
    if (capacity == 0)
        return 0;
    size_t n = 0;
    for (; format && format[n] && n + 1 < capacity; ++n)
        out[n] = format[n];
    out[n] = 0;
    return n;
}

size_t WideToNarrow(char* out, size_t capacity, const wchar_t* text) {
    if (capacity == 0)
        return 0;
    size_t n = 0;
    for (; text && text[n] && n + 1 < capacity; ++n)
        out[n] = text[n] < 0x80 ? static_cast<char>(text[n]) : '?';
    out[n] = 0;
    return n;
}

} // namespace qavo
