// Bounded wide-string formatting with the Windows conventions of the module's trace formats:
// %s inserts wide text and %S 8-bit text, whatever the C library of the toolchain thinks.
// Identical output on every target, because it does not use the C library's wide printf.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qavo {

// One argument of a format, tagged with what it is so a conversion can never read the wrong thing.
struct FormatArg {
    enum class Kind : uint8_t { Signed, Unsigned, WideText, NarrowText, Pointer };
    Kind kind;
    union {
        int64_t i;
        uint64_t u;
        const wchar_t* ws;
        const char* s;
        const void* p;
    };

    FormatArg(int v) : kind(Kind::Signed), i(v) {}
    FormatArg(long v) : kind(Kind::Signed), i(v) {}
    FormatArg(long long v) : kind(Kind::Signed), i(v) {}
    FormatArg(short v) : kind(Kind::Signed), i(v) {}
    FormatArg(signed char v) : kind(Kind::Signed), i(v) {}
    FormatArg(unsigned v) : kind(Kind::Unsigned), u(v) {}
    FormatArg(unsigned long v) : kind(Kind::Unsigned), u(v) {}
    FormatArg(unsigned long long v) : kind(Kind::Unsigned), u(v) {}
    FormatArg(unsigned short v) : kind(Kind::Unsigned), u(v) {}
    FormatArg(unsigned char v) : kind(Kind::Unsigned), u(v) {}
    FormatArg(const wchar_t* v) : kind(Kind::WideText), ws(v) {}
    FormatArg(wchar_t* v) : kind(Kind::WideText), ws(v) {}
    FormatArg(const char* v) : kind(Kind::NarrowText), s(v) {}
    FormatArg(char* v) : kind(Kind::NarrowText), s(v) {}
    FormatArg(const void* v) : kind(Kind::Pointer), p(v) {}
    FormatArg(void* v) : kind(Kind::Pointer), p(v) {}
    FormatArg(std::nullptr_t) : kind(Kind::Pointer), p(nullptr) {}
};

// Formats `format` with `args` into `out` (capacity in wide characters, terminator included).
// Supported: %d %i %u %x %X %p %s %S %c %%, flags '-' and '0', a width, and the length prefixes
// l, ll, h, I64 (accepted and ignored: the argument carries its own width). A conversion whose
// argument is missing or of the wrong kind prints nothing; an unknown conversion is copied as is.
// Output longer than capacity - 1 is truncated; the result is always terminated when capacity > 0.
// Returns the number of characters written, terminator excluded.
size_t WideFormat(wchar_t* out, size_t capacity, const wchar_t* format, const FormatArg* args, size_t argCount);

// Converts wide text to 8-bit text (characters above 0x7F become '?'), truncating to capacity - 1 and
// always terminating when capacity > 0. Returns the number of bytes written, terminator excluded.
size_t WideToNarrow(char* out, size_t capacity, const wchar_t* text);

} // namespace qavo
