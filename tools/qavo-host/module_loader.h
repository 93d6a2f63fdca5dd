// Loads an action module the way the framework does: by path, then GetActionInterface by name.
#pragma once

#include <memory>
#include <string>

#include "tools/qavo-host/host_abi.h"

namespace qavo::harness {

class LoadedModule {
  public:
    // nullptr with `error` set when the library or its export cannot be found.
    static std::unique_ptr<LoadedModule> Load(const std::string& path, std::string& error);
    ~LoadedModule();
    LoadedModule(const LoadedModule&) = delete;
    LoadedModule& operator=(const LoadedModule&) = delete;

    GetActionInterfaceFn GetActionInterface() const { return m_GetActionInterface; }
    const std::string& Path() const { return m_Path; }

  private:
    LoadedModule() = default;
    void* m_Library = nullptr;
    GetActionInterfaceFn m_GetActionInterface = nullptr;
    std::string m_Path;
};

// The module built beside this program: ../lib/libdov_wwan.so from bin/ on Linux, dov_wwan.dll in the
// same folder on Windows.
std::string DefaultModulePath();

// Where the module named on the command line lies: a name without a folder means the current
// directory, never the library loader's search (which would find the bundled module instead), and
// the result is absolute, so the timeline says which file was loaded.
std::string ResolveModulePath(const std::string& path);

// The folder this program runs from.
std::string ProgramDirectory();

} // namespace qavo::harness
