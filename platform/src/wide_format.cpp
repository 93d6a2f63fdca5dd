// Our own wide formatter: the C libraries of our toolchains disagree on what %s and %S mean in a wide
// format, and trace lines must read the same on every target.
#include "platform/wide_format.h"

#include <type_traits>

namespace qavo {
namespace {

// Writes into a bounded buffer, always leaving room for the terminator; what does not fit is dropped.
class Output {
  public:
    Output(wchar_t* out, size_t capacity) : m_out(out), m_capacity(capacity) {}

    void Put(wchar_t c) {
        if (m_count + 1 < m_capacity)
            m_out[m_count++] = c;
    }
    void Repeat(wchar_t c, size_t times) {
        for (size_t i = 0; i < times && m_count + 1 < m_capacity; ++i)
            m_out[m_count++] = c;
    }
    size_t Finish() {
        if (m_capacity != 0)
            m_out[m_count] = L'\0';
        return m_count;
    }

  private:
    wchar_t* m_out;
    size_t m_capacity;
    size_t m_count = 0;
};

struct Conversion {
    bool left = false;
    bool zero = false;
    size_t width = 0;
    wchar_t conversion = 0;
};

// Longer widths than any line can hold gain nothing; the cap keeps the parse from overflowing.
constexpr size_t kMaxWidth = 1u << 20;

const wchar_t kNull[] = L"(null)";

// Pads `text` (already rendered) to the width. Zero padding goes after a leading sign.
void Emit(Output& out, const Conversion& conv, const wchar_t* text, size_t length, bool numeric) {
    const size_t pad = conv.width > length ? conv.width - length : 0;
    if (conv.left) {
        for (size_t i = 0; i < length; ++i)
            out.Put(text[i]);
        out.Repeat(L' ', pad);
        return;
    }
    if (conv.zero && numeric) {
        size_t i = 0;
        if (length > 0 && text[0] == L'-')
            out.Put(text[i++]);
        out.Repeat(L'0', pad);
        for (; i < length; ++i)
            out.Put(text[i]);
        return;
    }
    out.Repeat(L' ', pad);
    for (size_t i = 0; i < length; ++i)
        out.Put(text[i]);
}

template <typename Char> size_t Length(const Char* text) {
    size_t n = 0;
    while (text[n] != 0)
        ++n;
    return n;
}

// Text goes out character by character, so a long argument is never copied anywhere first.
template <typename Char> void EmitText(Output& out, const Conversion& conv, const Char* text) {
    const size_t length = Length(text);
    const size_t pad = conv.width > length ? conv.width - length : 0;
    if (!conv.left)
        out.Repeat(L' ', pad);
    for (size_t i = 0; i < length; ++i)
        out.Put(static_cast<wchar_t>(static_cast<std::make_unsigned_t<Char>>(text[i])));
    if (conv.left)
        out.Repeat(L' ', pad);
}

uint64_t Mask(uint8_t bytes) {
    return bytes >= 8 ? ~uint64_t{0} : (uint64_t{1} << (bytes * 8)) - 1;
}

// Narrower values reach a C library's printf promoted to int; they print the same here.
uint8_t PromotedWidth(const FormatArg& arg) {
    return arg.bytes < 4 ? uint8_t{4} : arg.bytes;
}

// The integer a conversion sees: the value cut to its own width. False for text.
bool IntegerOf(const FormatArg& arg, uint64_t* bits, uint8_t* bytes) {
    switch (arg.kind) {
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Unsigned:
        *bytes = PromotedWidth(arg);
        *bits = arg.u & Mask(*bytes);
        return true;
    case FormatArg::Kind::Pointer:
        *bytes = sizeof(void*);
        *bits = reinterpret_cast<uintptr_t>(arg.p);
        return true;
    default:
        return false;
    }
}

int64_t SignExtend(uint64_t bits, uint8_t bytes) {
    if (bytes >= 8)
        return static_cast<int64_t>(bits);
    const uint64_t sign = uint64_t{1} << (bytes * 8 - 1);
    return static_cast<int64_t>((bits ^ sign) - sign);
}

// Renders digits right to left into the end of `buffer`; returns the first character.
wchar_t* Digits(uint64_t value, unsigned base, bool upper, wchar_t* end) {
    const wchar_t* digits = upper ? L"0123456789ABCDEF" : L"0123456789abcdef";
    wchar_t* p = end;
    do {
        *--p = digits[value % base];
        value /= base;
    } while (value != 0);
    return p;
}

void FormatInteger(Output& out, const Conversion& conv, const FormatArg& arg) {
    uint64_t bits = 0;
    uint8_t bytes = 0;
    if (!IntegerOf(arg, &bits, &bytes))
        return;
    wchar_t buffer[24];
    wchar_t* end = buffer + sizeof buffer / sizeof buffer[0];
    wchar_t* first = nullptr;
    switch (conv.conversion) {
    case L'd':
    case L'i': {
        const int64_t value = SignExtend(bits, bytes);
        // Negating in unsigned arithmetic keeps INT64_MIN well-defined.
        const uint64_t magnitude = value < 0 ? uint64_t{0} - static_cast<uint64_t>(value) : bits;
        first = Digits(magnitude, 10, false, end);
        if (value < 0)
            *--first = L'-';
        break;
    }
    case L'u':
        first = Digits(bits, 10, false, end);
        break;
    default:
        first = Digits(bits, 16, conv.conversion == L'X', end);
        break;
    }
    Emit(out, conv, first, static_cast<size_t>(end - first), true);
}

void FormatPointer(Output& out, const Conversion& conv, const FormatArg& arg) {
    uint64_t bits = 0;
    switch (arg.kind) {
    case FormatArg::Kind::Signed:
    case FormatArg::Kind::Unsigned:
        bits = arg.u & Mask(PromotedWidth(arg));
        break;
    case FormatArg::Kind::WideText:
        bits = reinterpret_cast<uintptr_t>(arg.ws);
        break;
    case FormatArg::Kind::NarrowText:
        bits = reinterpret_cast<uintptr_t>(arg.s);
        break;
    case FormatArg::Kind::Pointer:
        bits = reinterpret_cast<uintptr_t>(arg.p);
        break;
    }
    wchar_t buffer[16];
    for (int i = 15; i >= 0; --i) {
        buffer[i] = L"0123456789ABCDEF"[bits & 0xF];
        bits >>= 4;
    }
    Emit(out, conv, buffer, 16, true);
}

void FormatChar(Output& out, const Conversion& conv, const FormatArg& arg) {
    if (arg.kind != FormatArg::Kind::Signed && arg.kind != FormatArg::Kind::Unsigned)
        return;
    const auto c = static_cast<wchar_t>(arg.u);
    // A terminator in mid-line would silently cut it; it prints nothing instead.
    if (c == L'\0')
        return;
    Emit(out, conv, &c, 1, false);
}

// The format letter says which width the caller meant; the tagged argument says which it is. Text is
// read by its tag, so a status name (8-bit) under a %s prints as the name instead of as garbage.
void FormatText(Output& out, const Conversion& conv, const FormatArg& arg) {
    switch (arg.kind) {
    case FormatArg::Kind::WideText:
        EmitText(out, conv, arg.ws != nullptr ? arg.ws : kNull);
        break;
    case FormatArg::Kind::NarrowText:
        if (arg.s != nullptr)
            EmitText(out, conv, arg.s);
        else
            EmitText(out, conv, kNull);
        break;
    case FormatArg::Kind::Pointer:
        if (arg.p == nullptr)
            EmitText(out, conv, kNull);
        break;
    default:
        break;
    }
}

// Reads flags, width and length prefix after a '%'; returns where the conversion character is.
const wchar_t* ParseConversion(const wchar_t* p, Conversion* conv) {
    for (;; ++p) {
        if (*p == L'-')
            conv->left = true;
        else if (*p == L'0')
            conv->zero = true;
        else
            break;
    }
    for (; *p >= L'0' && *p <= L'9'; ++p) {
        conv->width = conv->width * 10 + static_cast<size_t>(*p - L'0');
        if (conv->width > kMaxWidth)
            conv->width = kMaxWidth;
    }
    if (p[0] == L'I' && p[1] == L'6' && p[2] == L'4')
        p += 3;
    else if (p[0] == L'l' && p[1] == L'l')
        p += 2;
    else if (p[0] == L'l' || p[0] == L'h')
        p += 1;
    conv->conversion = *p;
    return p;
}

bool IsConversion(wchar_t c) {
    switch (c) {
    case L'd':
    case L'i':
    case L'u':
    case L'x':
    case L'X':
    case L'p':
    case L's':
    case L'S':
    case L'c':
        return true;
    default:
        return false;
    }
}

} // namespace

size_t WideFormat(wchar_t* out, size_t capacity, const wchar_t* format, const FormatArg* args,
                  size_t argCount) {
    if (out == nullptr)
        return 0;
    Output result(out, capacity);
    if (format == nullptr)
        return result.Finish();
    if (args == nullptr)
        argCount = 0;
    size_t next = 0;
    for (const wchar_t* p = format; *p != L'\0'; ++p) {
        if (*p != L'%') {
            result.Put(*p);
            continue;
        }
        if (p[1] == L'%') {
            result.Put(L'%');
            ++p;
            continue;
        }
        Conversion conv;
        const wchar_t* conversion = ParseConversion(p + 1, &conv);
        if (!IsConversion(conv.conversion)) {
            // Copied as written, up to and including the character that is not a conversion.
            for (; p < conversion; ++p)
                result.Put(*p);
            if (*conversion == L'\0')
                break;
            result.Put(*conversion);
            continue;
        }
        p = conversion;
        if (next >= argCount)
            continue; // missing argument: nothing to print, nothing to read
        const FormatArg& arg = args[next++];
        switch (conv.conversion) {
        case L'p':
            FormatPointer(result, conv, arg);
            break;
        case L's':
        case L'S':
            FormatText(result, conv, arg);
            break;
        case L'c':
            FormatChar(result, conv, arg);
            break;
        default:
            FormatInteger(result, conv, arg);
            break;
        }
    }
    return result.Finish();
}

size_t WideToNarrow(char* out, size_t capacity, const wchar_t* text) {
    if (out == nullptr || capacity == 0)
        return 0;
    size_t n = 0;
    for (; text != nullptr && text[n] != L'\0' && n + 1 < capacity; ++n) {
        const wchar_t c = text[n];
        out[n] = static_cast<uint32_t>(c) < 0x80u ? static_cast<char>(c) : '?';
    }
    out[n] = '\0';
    return n;
}

} // namespace qavo
