// GUID text: the 38-character braced form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}", upper-case on output,
// either case on input; nothing else is accepted.
#include "internal.h"

namespace winplat {
namespace {

constexpr int kGuidChars = 38; // without the terminator
constexpr wchar_t kHexDigits[] = L"0123456789ABCDEF";

// Writes `digits` hex digits of `value`, most significant first.
wchar_t* PutHex(wchar_t* out, ULONGLONG value, int digits) {
    for (int i = digits - 1; i >= 0; --i)
        *out++ = kHexDigits[(value >> (i * 4)) & 0xF];
    return out;
}

void FormatGuid(REFGUID guid, wchar_t* out) {
    *out++ = L'{';
    out = PutHex(out, guid.Data1, 8);
    *out++ = L'-';
    out = PutHex(out, guid.Data2, 4);
    *out++ = L'-';
    out = PutHex(out, guid.Data3, 4);
    *out++ = L'-';
    for (int i = 0; i < 8; ++i) {
        if (i == 2)
            *out++ = L'-';
        out = PutHex(out, guid.Data4[i], 2);
    }
    *out++ = L'}';
    *out = L'\0';
}

int HexValue(wchar_t c) {
    if (c >= L'0' && c <= L'9')
        return c - L'0';
    if (c >= L'A' && c <= L'F')
        return c - L'A' + 10;
    if (c >= L'a' && c <= L'f')
        return c - L'a' + 10;
    return -1;
}

// Reads `digits` hex digits at text[at]; false on anything that is not one.
bool GetHex(const wchar_t* text, int at, int digits, ULONGLONG* value) {
    ULONGLONG v = 0;
    for (int i = 0; i < digits; ++i) {
        const int d = HexValue(text[at + i]);
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<ULONGLONG>(d);
    }
    *value = v;
    return true;
}

// Only the exact braced form is a GUID: no missing braces, dashes or digits, nothing after the brace.
bool ParseGuid(const wchar_t* text, GUID* guid) {
    for (int i = 0; i < kGuidChars; ++i) {
        if (text[i] == L'\0')
            return false;
    }
    if (text[kGuidChars] != L'\0' || text[0] != L'{' || text[37] != L'}')
        return false;
    if (text[9] != L'-' || text[14] != L'-' || text[19] != L'-' || text[24] != L'-')
        return false;
    ULONGLONG data1 = 0;
    ULONGLONG data2 = 0;
    ULONGLONG data3 = 0;
    if (!GetHex(text, 1, 8, &data1) || !GetHex(text, 10, 4, &data2) || !GetHex(text, 15, 4, &data3))
        return false;
    GUID parsed{};
    static const int kData4At[8] = {20, 22, 25, 27, 29, 31, 33, 35};
    for (int i = 0; i < 8; ++i) {
        ULONGLONG byte = 0;
        if (!GetHex(text, kData4At[i], 2, &byte))
            return false;
        parsed.Data4[i] = static_cast<uint8_t>(byte);
    }
    parsed.Data1 = static_cast<uint32_t>(data1);
    parsed.Data2 = static_cast<uint16_t>(data2);
    parsed.Data3 = static_cast<uint16_t>(data3);
    *guid = parsed;
    return true;
}

HRESULT GuidToTaskString(REFGUID guid, LPOLESTR* text) {
    if (text == nullptr)
        return E_INVALIDARG;
    *text = static_cast<LPOLESTR>(CoTaskMemAlloc((kGuidChars + 1) * sizeof(OLECHAR)));
    if (*text == nullptr)
        return E_OUTOFMEMORY;
    FormatGuid(guid, *text);
    return S_OK;
}

// A null string stands for the null GUID.
bool NullText(LPCOLESTR text, GUID* guid) {
    if (text != nullptr)
        return false;
    *guid = GUID_NULL;
    return true;
}

bool HasGuidLength(LPCOLESTR text) {
    int length = 0;
    while (length <= kGuidChars && text[length] != L'\0')
        ++length;
    return length == kGuidChars;
}

} // namespace
} // namespace winplat

extern "C" {

HRESULT WINAPI StringFromIID(REFIID iid, LPOLESTR* text) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::StringFromIID, &injected)) {
        if (text != nullptr)
            *text = nullptr;
        return injected;
    }
    return winplat::GuidToTaskString(iid, text);
}

HRESULT WINAPI StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
    return winplat::GuidToTaskString(clsid, text);
}

int WINAPI StringFromGUID2(REFGUID guid, LPOLESTR text, int capacity) {
    if (text == nullptr || capacity < winplat::kGuidChars + 1)
        return 0;
    winplat::FormatGuid(guid, text);
    return winplat::kGuidChars + 1;
}

HRESULT WINAPI IIDFromString(LPCOLESTR text, LPIID iid) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::IIDFromString, &injected))
        return injected;
    if (iid == nullptr)
        return E_INVALIDARG;
    if (winplat::NullText(text, iid) || winplat::ParseGuid(text, iid))
        return S_OK;
    // Text of a GUID's length that is no GUID is a bad interface string; any other length is no
    // candidate at all. Ole32 tells the two apart this way.
    return winplat::HasGuidLength(text) ? CO_E_IIDSTRING : E_INVALIDARG;
}

HRESULT WINAPI CLSIDFromString(LPCOLESTR text, LPCLSID clsid) {
    if (clsid == nullptr)
        return E_INVALIDARG;
    if (winplat::NullText(text, clsid) || winplat::ParseGuid(text, clsid))
        return S_OK;
    // Text that is no GUID would be looked up as a program id; the stand-in has none.
    return CO_E_CLASSSTRING;
}
}
