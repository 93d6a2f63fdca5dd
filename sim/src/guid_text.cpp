/*
 * Turns GUIDs into braced text and back, and compares and reshapes id strings. GuidToText and
 * GuidFromText walk the same 8-4-4-4-12 layout through AppendHex and ReadHex, which work on 64-bit
 * values so that one routine serves each field width. The functions share no mutable state, so
 * they need no lock.
 */
#include "guid_text.h"

#include "mbnsim/mbnsim.h"

#include <cwctype>

namespace mbnsim {
namespace {

// Writes the highest digit first and pads to the fixed width: 0x1F with 4 digits starts at shift
// 12 and gives "001F".
void AppendHex(std::wstring* out, uint64_t value, int digits) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) {
        out->push_back(kDigits[(value >> shift) & 0xF]);
    }
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9') {
        return c - L'0';
    }
    if (c >= L'a' && c <= L'f') {
        return c - L'a' + 10;
    }
    if (c >= L'A' && c <= L'F') {
        return c - L'A' + 10;
    }
    return -1;
}

bool ReadHex(const wchar_t* text, int digits, uint64_t* value) {
    uint64_t v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexValue(text[i]);
        if (d < 0) {
            return false;
        }
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    *value = v;
    return true;
}

} // namespace

std::wstring GuidToText(const GUID& guid) {
    std::wstring out = L"{";
    AppendHex(&out, guid.Data1, 8);
    out += L'-';
    AppendHex(&out, guid.Data2, 4);
    out += L'-';
    AppendHex(&out, guid.Data3, 4);
    out += L'-';
    // Data4 is stored as bytes, so it is printed in index order; the dash before byte 2 splits it
    // into groups of 4 and 12 digits.
    for (int i = 0; i < 8; ++i) {
        if (i == 2) {
            out += L'-';
        }
        AppendHex(&out, guid.Data4[i], 2);
    }
    out += L'}';
    return out;
}

bool GuidFromText(const wchar_t* text, GUID* guid) {
    if (text == nullptr || guid == nullptr) {
        return false;
    }
    // {8-4-4-4-12}
    static const int kGroups[] = {8, 4, 4, 4, 12};
    if (text[0] != L'{') {
        return false;
    }
    const wchar_t* p = text + 1;
    uint64_t values[5] = {};
    // A text that ends early fails inside its group, so p does not move past the terminator.
    for (int g = 0; g < 5; ++g) {
        for (int i = 0; i < kGroups[g]; ++i) {
            if (p[i] == L'\0') {
                return false;
            }
        }
        if (!ReadHex(p, kGroups[g], &values[g])) {
            return false;
        }
        p += kGroups[g];
        const wchar_t expected = g < 4 ? L'-' : L'}';
        if (*p != expected) {
            return false;
        }
        ++p;
    }
    // Trailing text is refused. The output is written only after this check, so a failed parse
    // leaves the caller's GUID as it was.
    if (*p != L'\0') {
        return false;
    }
    guid->Data1 = static_cast<uint32_t>(values[0]);
    guid->Data2 = static_cast<uint16_t>(values[1]);
    guid->Data3 = static_cast<uint16_t>(values[2]);
    // High byte first: a fourth group of 8A2B gives 0x8A, then 0x2B.
    guid->Data4[0] = static_cast<uint8_t>(values[3] >> 8);
    guid->Data4[1] = static_cast<uint8_t>(values[3]);
    // The last group holds 48 bits; the shifts run 40, 32, down to 0 to keep the order of the
    // text.
    for (int i = 0; i < 6; ++i) {
        guid->Data4[2 + i] = static_cast<uint8_t>(values[4] >> (8 * (5 - i)));
    }
    return true;
}

bool SameId(const wchar_t* a, const wchar_t* b) {
    if (a == nullptr || b == nullptr) {
        return false;
    }
    for (; *a != L'\0' && *b != L'\0'; ++a, ++b) {
        if (std::towupper(static_cast<wint_t>(*a)) != std::towupper(static_cast<wint_t>(*b))) {
            return false;
        }
    }
    // At least one text has ended here, so this is true only when both have: "AB" against "ABC"
    // compares the terminator with C.
    return *a == *b;
}

std::wstring PresentId(const std::wstring& canonical, int format) {
    switch (format) {
    case MBNSIM_ID_BRACED_LOWER: {
        std::wstring out = canonical;
        for (wchar_t& c : out) {
            c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
        }
        return out;
    }
    case MBNSIM_ID_UNBRACED:
        // Cuts the first and last characters without looking at them, so the input must already be
        // braced; texts of two characters or fewer come back whole.
        return canonical.size() > 2 ? canonical.substr(1, canonical.size() - 2) : canonical;
    case MBNSIM_ID_NOT_GUID: {
        std::wstring out = L"MBNSIM#";
        for (wchar_t c : canonical) {
            if (c != L'{' && c != L'}' && c != L'-') {
                out.push_back(c);
            }
        }
        return out;
    }
    default:
        return canonical;
    }
}

// The length is passed explicitly, so the text is not cut at an embedded null. The caller owns the
// result and frees it with SysFreeString.
BSTR NewBstr(const std::wstring& text) {
    // SysAllocStringLen: not among the stand-in's fault points (SysAllocString is).
    return SysAllocStringLen(text.c_str(), static_cast<UINT>(text.size()));
}

} // namespace mbnsim
