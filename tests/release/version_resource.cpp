// Reads a DLL's version resource as Explorer and inventory tools do (GetFileVersionInfoW,
// VerQueryValueW), prints every field as "Name=value" and fails unless each equals what this build
// put there: the project version, the module's name and description, the file name.
// Usage: version_resource <path of dov_wwan.dll>
#include <windows.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "qavo/version.h"

namespace {

// Loads the version resource of the DLL named on the command line, checks its binary fixed part
// against numbers built from the version macros, then looks up each string under the first listed
// translation and compares it with its macro. A mismatch only clears a flag, so one run can report
// several; a missing resource or translation table ends the run at once. VerQueryValueW hands back
// pointers into the loaded block, so the block must outlive each use of them. Narrow turns the
// UTF-16 strings into UTF-8 for printing and comparing.
std::string Narrow(const wchar_t* text, size_t length) {
    // WideCharToMultiByte treats a length of 0 as an error, so empty text is answered before the
    // call.
    if (length == 0) {
        return {};
    }
    // This call only measures. With an explicit length no terminator is counted, so the string
    // gets exactly the converted bytes.
    int size = WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
    std::string out(static_cast<size_t>(size), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text, static_cast<int>(length), out.data(), size, nullptr, nullptr);
    return out;
}

struct Expected {
    const char* name;
    const char* value;
};

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: version_resource <dll>\n");
        return 2;
    }
    // One wide character per input byte plus the terminator is room enough; the -1 below makes the
    // terminator part of the conversion, and c_str() ends there even if characters are left over.
    std::wstring path(std::strlen(argv[1]) + 1, L'\0');
    MultiByteToWideChar(CP_ACP, 0, argv[1], -1, path.data(), static_cast<int>(path.size()));

    DWORD ignored = 0;
    DWORD size = GetFileVersionInfoSizeW(path.c_str(), &ignored);
    if (size == 0) {
        std::fprintf(stderr, "%s: no version resource (error %lu)\n", argv[1], GetLastError());
        return 1;
    }
    std::vector<unsigned char> block(size);
    if (!GetFileVersionInfoW(path.c_str(), 0, size, block.data())) {
        std::fprintf(stderr, "%s: GetFileVersionInfoW failed (error %lu)\n", argv[1], GetLastError());
        return 1;
    }

    bool ok = true;
    void* value = nullptr;
    UINT length = 0;
    const VS_FIXEDFILEINFO* fixed = nullptr;
    // The root query yields the fixed structure, and its length is in bytes, hence the sizeof test
    // before the cast.
    if (VerQueryValueW(block.data(), L"\\", &value, &length) && length >= sizeof(VS_FIXEDFILEINFO)) {
        fixed = static_cast<const VS_FIXEDFILEINFO*>(value);
    }
    // Each DWORD packs two 16-bit numbers: version 1.2.3 gives 0x00010002 here and 0x00030000
    // below, so the fourth number has to be 0.
    const DWORD wantMs = (QAVO_VERSION_MAJOR << 16) | QAVO_VERSION_MINOR;
    const DWORD wantLs = QAVO_VERSION_PATCH << 16;
    // Without a usable fixed part the run is already failed, but the strings are still read and
    // printed.
    if (fixed == nullptr || fixed->dwSignature != VS_FFI_SIGNATURE) {
        std::fprintf(stderr, "no fixed file information\n");
        ok = false;
    } else {
        const auto part = [](DWORD word, bool high) {
            return static_cast<unsigned>(high ? HIWORD(word) : LOWORD(word));
        };
        std::printf("FILEVERSION=%u.%u.%u.%u\n", part(fixed->dwFileVersionMS, true),
                    part(fixed->dwFileVersionMS, false), part(fixed->dwFileVersionLS, true),
                    part(fixed->dwFileVersionLS, false));
        std::printf("PRODUCTVERSION=%u.%u.%u.%u\n", part(fixed->dwProductVersionMS, true),
                    part(fixed->dwProductVersionMS, false), part(fixed->dwProductVersionLS, true),
                    part(fixed->dwProductVersionLS, false));
        if (fixed->dwFileVersionMS != wantMs || fixed->dwFileVersionLS != wantLs ||
            fixed->dwProductVersionMS != wantMs || fixed->dwProductVersionLS != wantLs) {
            std::fprintf(stderr, "fixed version differs from %s\n", QAVO_VERSION_STRING);
            ok = false;
        }
        if (fixed->dwFileType != VFT_DLL) {
            std::fprintf(stderr, "file type %lu is not VFT_DLL\n", fixed->dwFileType);
            ok = false;
        }
    }

    // The strings live under the first language and code page the resource lists.
    const WORD* translation = nullptr;
    // One entry is two WORDs, language and code page, so fewer than 4 bytes cannot hold the first.
    if (!VerQueryValueW(block.data(), L"\\VarFileInfo\\Translation", &value, &length) || length < 4) {
        std::fprintf(stderr, "no translation table\n");
        return 1;
    }
    translation = static_cast<const WORD*>(value);
    wchar_t prefix[64];
    // Both numbers become four hex digits each: 0x0409 and 0x04B0 give
    // "\StringFileInfo\040904b0\".
    swprintf(prefix, sizeof prefix / sizeof prefix[0], L"\\StringFileInfo\\%04x%04x\\", translation[0],
             translation[1]);

    const Expected expected[] = {
        {"FileVersion", QAVO_VERSION_STRING},         {"ProductVersion", QAVO_VERSION_STRING},
        {"FileDescription", QAVO_MODULE_DESCRIPTION}, {"InternalName", QAVO_MODULE_NAME},
        {"OriginalFilename", QAVO_MODULE_FILE_NAME},  {"ProductName", QAVO_MODULE_NAME},
    };
    for (const Expected& field : expected) {
        std::wstring query = prefix;
        // The field names are plain ASCII, so widening them character by character is exact.
        for (const char* c = field.name; *c != '\0'; ++c) {
            query += static_cast<wchar_t>(*c);
        }
        if (!VerQueryValueW(block.data(), query.c_str(), &value, &length)) {
            std::fprintf(stderr, "%s: missing\n", field.name);
            ok = false;
            continue;
        }
        // The length counts the terminating NUL when the resource stores one.
        const auto* text = static_cast<const wchar_t*>(value);
        // Stops at the first NUL or at the reported length, so a string stored without a
        // terminator is not read past its end.
        std::string got = Narrow(text, wcsnlen(text, length));
        std::printf("%s=%s\n", field.name, got.c_str());
        if (got != field.value) {
            std::fprintf(stderr, "%s: \"%s\", expected \"%s\"\n", field.name, got.c_str(), field.value);
            ok = false;
        }
    }
    return ok ? 0 : 1;
}
