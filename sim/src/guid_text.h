// Braced GUID text, formatted and parsed here rather than with StringFromGUID2/IIDFromString, so the
// simulator never uses up a platform fault that a test armed for the module.
#pragma once

#include "platform/win.h"

#include <string>

namespace mbnsim {

std::wstring GuidToText(const GUID& guid);
// Accepts "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" in either case.
bool GuidFromText(const wchar_t* text, GUID* guid);
// Case-insensitive comparison of two id strings; null equals nothing.
bool SameId(const wchar_t* a, const wchar_t* b);
// The canonical braced upper-case id as presented in an mbnsim_id_format.
std::wstring PresentId(const std::wstring& canonical, int format);
// A BSTR copy, or null when out of memory.
BSTR NewBstr(const std::wstring& text);

} // namespace mbnsim
