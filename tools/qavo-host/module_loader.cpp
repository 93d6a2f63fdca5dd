#include "tools/qavo-host/module_loader.h"

#ifdef _WIN32
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>
#else
#include <dlfcn.h>
#include <unistd.h>

#include <climits>
#endif

#include <cstring>
#include <filesystem>
#include <system_error>
#include <vector>

namespace qavo::harness {

namespace {

#ifdef _WIN32
std::wstring Widen(const std::string& text) {
    if (text.empty()) {
        return {};
    }
    const int length = MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, nullptr, 0);
    // With -1 as input length the count includes the terminating NUL, and it is 0 on failure. The
    // minimum of 1 keeps the later size() - 1 from wrapping, so a failed conversion yields an
    // empty string.
    std::wstring wide(static_cast<size_t>(length > 0 ? length : 1), L'\0');
    MultiByteToWideChar(CP_UTF8, 0, text.c_str(), -1, wide.data(), length);
    wide.resize(wide.size() - 1);
    return wide;
}

std::string Narrow(const std::wstring& text) {
    if (text.empty()) {
        return {};
    }
    const int length = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string narrow(static_cast<size_t>(length > 0 ? length : 1), '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, narrow.data(), length, nullptr, nullptr);
    narrow.resize(narrow.size() - 1);
    return narrow;
}
#endif

} // namespace

std::unique_ptr<LoadedModule> LoadedModule::Load(const std::string& path, std::string& error) {
    std::unique_ptr<LoadedModule> module(new LoadedModule());
    module->m_Path = path;
#ifdef _WIN32
    HMODULE library = LoadLibraryW(Widen(path).c_str());
    if (library == nullptr) {
        error = "cannot load " + path + " (LoadLibraryW error " + std::to_string(GetLastError()) + ")";
        return nullptr;
    }
    module->m_Library = library;
    FARPROC entry = GetProcAddress(library, "GetActionInterface");
    // A function pointer read through memcpy: the export's real type is the one the contract defines.
    static_assert(sizeof(entry) == sizeof(GetActionInterfaceFn), "function pointer widths");
    std::memcpy(&module->m_GetActionInterface, &entry, sizeof(entry));
#else
    void* library = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        // dlerror starts with the path again: say it once.
        const char* said = dlerror();
        std::string reason = said != nullptr ? said : "";
        if (reason.compare(0, path.size() + 2, path + ": ") == 0) {
            reason.erase(0, path.size() + 2);
        }
        error = "cannot load " + path + ": " + (reason.empty() ? std::string("unknown error") : reason);
        return nullptr;
    }
    module->m_Library = library;
    void* entry = dlsym(library, "GetActionInterface");
    static_assert(sizeof(entry) == sizeof(GetActionInterfaceFn), "function pointer widths");
    std::memcpy(&module->m_GetActionInterface, &entry, sizeof(entry));
#endif
    if (module->m_GetActionInterface == nullptr) {
        error = path + " does not export GetActionInterface";
        return nullptr;
    }
    return module;
}

LoadedModule::~LoadedModule() {
    if (m_Library == nullptr) {
        return;
    }
#ifdef _WIN32
    FreeLibrary(static_cast<HMODULE>(m_Library));
#else
    dlclose(m_Library);
#endif
    m_Library = nullptr;
}

std::string ProgramDirectory() {
#ifdef _WIN32
    std::vector<wchar_t> buffer(32768);
    const DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    std::string path = Narrow(std::wstring(buffer.data(), length));
    const size_t slash = path.find_last_of("\\/");
#else
    std::vector<char> buffer(PATH_MAX + 1);
    // readlink adds no NUL, so the string is built from the returned length. A failure gives -1,
    // an empty path and finally ".".
    const ssize_t length = readlink("/proc/self/exe", buffer.data(), PATH_MAX);
    std::string path = length > 0 ? std::string(buffer.data(), static_cast<size_t>(length)) : std::string();
    const size_t slash = path.find_last_of('/');
#endif
    return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

std::string ResolveModulePath(const std::string& path) {
    namespace fs = std::filesystem;
    std::error_code error;
    fs::path resolved = fs::u8path(path);
    if (!resolved.has_parent_path() && !resolved.has_root_name()) {
        resolved = fs::path(".") / resolved;
    }
    fs::path absolute = fs::absolute(resolved, error);
    // The error_code overload does not throw; if no absolute path can be formed, the caller gets
    // its own text back.
    if (error) {
        return path;
    }
    return absolute.lexically_normal().u8string();
}

std::string DefaultModulePath() {
#ifdef _WIN32
    return ProgramDirectory() + "\\dov_wwan.dll";
#else
    return ProgramDirectory() + "/../lib/libdov_wwan.so";
#endif
}

} // namespace qavo::harness
