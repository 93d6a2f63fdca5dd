// Bounded wide-string formatting with the Windows conventions of the module's trace formats:
// %s inserts wide text and %S 8-bit text, whatever the C library of the toolchain thinks.
// Identical output on every target, because it does not use the C library's wide printf.
#pragma once

#include <cstddef>
#include <cstdint>

namespace qavo {

// One argument of a format, tagged with what it is so a conversion can never read the wrong thing.
// `bytes` is the width of the value as the caller had it: %d of a 32-bit 0xFFFFFFFF prints -1 and %u of
// a 32-bit -1 prints 4294967295, as the Windows C library prints int-sized arguments; narrower values
// count as promoted to int, 64-bit ones print in full.
struct FormatArg {
    enum class Kind : uint8_t { Signed, Unsigned, WideText, NarrowText, Pointer };
    Kind kind;
    uint8_t bytes;
    union {
        int64_t i;
        uint64_t u;
        const wchar_t* ws;
        const char* s;
        const void* p;
    };

    FormatArg(int v) : kind(Kind::Signed), bytes(sizeof v), i(v) {}
    FormatArg(long v) : kind(Kind::Signed), bytes(sizeof v), i(v) {}
    FormatArg(long long v) : kind(Kind::Signed), bytes(sizeof v), i(v) {}
    FormatArg(short v) : kind(Kind::Signed), bytes(sizeof v), i(v) {}
    FormatArg(signed char v) : kind(Kind::Signed), bytes(sizeof v), i(v) {}
    FormatArg(unsigned v) : kind(Kind::Unsigned), bytes(sizeof v), u(v) {}
    FormatArg(unsigned long v) : kind(Kind::Unsigned), bytes(sizeof v), u(v) {}
    FormatArg(unsigned long long v) : kind(Kind::Unsigned), bytes(sizeof v), u(v) {}
    FormatArg(unsigned short v) : kind(Kind::Unsigned), bytes(sizeof v), u(v) {}
    FormatArg(unsigned char v) : kind(Kind::Unsigned), bytes(sizeof v), u(v) {}
    FormatArg(const wchar_t* v) : kind(Kind::WideText), bytes(sizeof v), ws(v) {}
    FormatArg(wchar_t* v) : kind(Kind::WideText), bytes(sizeof v), ws(v) {}
    FormatArg(const char* v) : kind(Kind::NarrowText), bytes(sizeof v), s(v) {}
    FormatArg(char* v) : kind(Kind::NarrowText), bytes(sizeof v), s(v) {}
    FormatArg(const void* v) : kind(Kind::Pointer), bytes(sizeof v), p(v) {}
    FormatArg(void* v) : kind(Kind::Pointer), bytes(sizeof v), p(v) {}
    FormatArg(std::nullptr_t) : kind(Kind::Pointer), bytes(sizeof(void*)), p(nullptr) {}
};

// Formats `format` with `args` into `out` (capacity in wide characters, terminator included).
// Supported: %d %i %u %x %X %p %s %S %c %%, flags '-' and '0', a width, and the length prefixes
// h, l, ll, I64 (accepted and ignored: the argument carries its own width).
// - %s means wide text, %S 8-bit text (each byte one character); since each argument carries its kind,
//   text of the other width is printed correctly too. A null text prints "(null)".
// - %d %i %u %x %X %c take an integer; a pointer given to them prints its address as an integer.
// - %p prints 16 upper-case hex digits, zero-padded; it takes a pointer, text or an integer.
// A conversion whose argument is missing or of the wrong kind prints nothing (and still uses up its
// argument); an unknown conversion is copied as is. Output longer than capacity - 1 is truncated; the
// result is always terminated when capacity > 0. Never allocates. Returns the number of characters
// written, terminator excluded.
size_t WideFormat(wchar_t* out, size_t capacity, const wchar_t* format, const FormatArg* args,
                  size_t argCount);

// The same with the arguments listed in the call: WideFormatArgs(buf, 64, L"%S=%d", "x", 3).
template <typename... Args>
size_t WideFormatArgs(wchar_t* out, size_t capacity, const wchar_t* format, const Args&... args) {
    const FormatArg list[sizeof...(Args) + 1] = {FormatArg(args)..., FormatArg(0)};
    return WideFormat(out, capacity, format, list, sizeof...(Args));
}

// Converts wide text to 8-bit text (characters above 0x7F become '?'), truncating to capacity - 1 and
// always terminating when capacity > 0. Returns the number of bytes written, terminator excluded.
size_t WideToNarrow(char* out, size_t capacity, const wchar_t* text);

} // namespace qavo
