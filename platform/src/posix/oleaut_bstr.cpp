// BSTR: characters preceded by their 32-bit byte count and followed by a terminator. The count lets a
// BSTR carry embedded nulls; the terminator lets it pass as an ordinary wide string.
#include "internal.h"

#include <cstdlib>
#include <cwchar>

namespace winplat {
namespace {

// The count sits in the four bytes just before the characters; the block starts eight bytes before
// them so the characters keep the alignment of the allocation.
constexpr size_t kPrefix = 8;

ULONG* ByteCount(BSTR text) {
    return reinterpret_cast<ULONG*>(reinterpret_cast<char*>(text) - sizeof(ULONG));
}

BSTR Allocate(const OLECHAR* text, UINT length) {
    // The byte count must fit its 32 bits.
    if (length > (0xFFFFFFFFu - sizeof(OLECHAR)) / sizeof(OLECHAR))
        return nullptr;
    const size_t bytes = static_cast<size_t>(length) * sizeof(OLECHAR);
    char* block = static_cast<char*>(std::malloc(kPrefix + bytes + sizeof(OLECHAR)));
    if (block == nullptr)
        return nullptr;
    BSTR result = reinterpret_cast<BSTR>(block + kPrefix);
    *ByteCount(result) = static_cast<ULONG>(bytes);
    if (text != nullptr)
        std::memcpy(result, text, bytes);
    else
        std::memset(result, 0, bytes);
    result[length] = L'\0';
    AddLive(LiveCount::Bstrs, 1);
    return result;
}

} // namespace
} // namespace winplat

extern "C" {

BSTR WINAPI SysAllocString(const OLECHAR* text) {
    HRESULT injected = E_FAIL;
    if (winplat::FaultHit(winplat::FaultPoint::SysAllocString, &injected)) {
        winplat::SetLastErrorFromFault(injected);
        return nullptr;
    }
    if (text == nullptr)
        return nullptr;
    const size_t length = std::wcslen(text);
    if (length > 0xFFFFFFFFu)
        return nullptr;
    return winplat::Allocate(text, static_cast<UINT>(length));
}

BSTR WINAPI SysAllocStringLen(const OLECHAR* text, UINT length) {
    return winplat::Allocate(text, length);
}

void WINAPI SysFreeString(BSTR text) {
    if (text == nullptr)
        return;
    winplat::AddLive(winplat::LiveCount::Bstrs, -1);
    std::free(reinterpret_cast<char*>(text) - winplat::kPrefix);
}

UINT WINAPI SysStringLen(BSTR text) {
    if (text == nullptr)
        return 0;
    return *winplat::ByteCount(text) / sizeof(OLECHAR);
}

UINT WINAPI SysStringByteLen(BSTR text) {
    if (text == nullptr)
        return 0;
    return *winplat::ByteCount(text);
}
}
