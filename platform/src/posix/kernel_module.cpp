// GetModuleHandleExW for the one use the stand-in supports: finding, and optionally pinning, the shared
// object that holds a given address.
#include "platform/win.h"

#include <dlfcn.h>

BOOL WINAPI GetModuleHandleExW(DWORD flags, LPCWSTR moduleName, HMODULE* module) {
    if (module != nullptr)
        *module = nullptr;
    if (module == nullptr || (flags & GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS) == 0 || moduleName == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    Dl_info info{};
    if (dladdr(static_cast<const void*>(moduleName), &info) == 0 || info.dli_fname == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // RTLD_NOLOAD: the object is loaded already (it holds the address), so this only finds it and, with
    // RTLD_NODELETE, keeps it mapped past its last dlclose. The reference taken is returned at once:
    // Windows' unchanged-refcount and pin forms take none the caller must give back either.
    const int mode =
        RTLD_NOW | RTLD_NOLOAD | ((flags & GET_MODULE_HANDLE_EX_FLAG_PIN) != 0 ? RTLD_NODELETE : 0);
    void* handle = dlopen(info.dli_fname, mode);
    if (handle == nullptr) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    dlclose(handle);
    *module = static_cast<HMODULE>(info.dli_fbase);
    return TRUE;
}
