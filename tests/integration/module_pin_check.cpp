// The module stays loaded once the platform has held its sink, whatever the host unloads: the
// platform may still call the sink, or drop its last reference to it, after ActionDestroy has
// returned. A process of its own, because the other integration tests keep the module loaded.
#include <gtest/gtest.h>

#include "mbnsim/mbnsim.h"
#include "tests/integration/test_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>
#endif

namespace ith {
namespace {

#if defined(_WIN32)
using Library = HMODULE;
Library Load() {
    return LoadLibraryW(QAVO_MODULE_PATH);
}
void* Entry(Library library) {
    return reinterpret_cast<void*>(GetProcAddress(library, "GetActionInterface"));
}
void Unload(Library library) {
    FreeLibrary(library);
}
bool StillLoaded() {
    return GetModuleHandleW(QAVO_MODULE_PATH) != nullptr;
}
#else
using Library = void*;
Library Load() {
    return dlopen(QAVO_MODULE_PATH, RTLD_NOW | RTLD_LOCAL);
}
void* Entry(Library library) {
    return dlsym(library, "GetActionInterface");
}
void Unload(Library library) {
    dlclose(library);
}
bool StillLoaded() {
    void* again = dlopen(QAVO_MODULE_PATH, RTLD_NOW | RTLD_NOLOAD);
    if (again != nullptr)
        dlclose(again);
    return again != nullptr;
}
#endif

TEST(ModulePin, AModuleWhoseSinkThePlatformHeldStaysLoadedAfterTheHostUnloadsIt) {
    ASSERT_EQ(mbnsim_install(), 0);
    ASSERT_GT(mbnsim_modem_add(nullptr), 0);
    Library library = Load();
    ASSERT_NE(library, nullptr);
    GetActionInterfaceFn getActionInterface = nullptr;
    void* entry = Entry(library);
    std::memcpy(&getActionInterface, &entry, sizeof entry);
    ASSERT_NE(getActionInterface, nullptr);

    InterfaceRecord record;
    record.PrepareHeader(at::End);
    ASSERT_EQ(getActionInterface(record.data()), kOk);
    record.PutHostFunctions(1);
    void* handle = nullptr;
    ASSERT_EQ(FieldFunction<CreateFn>(record, at::Create)(record.data(), &handle), kOk);
    HostData reply(kDataUInt32, 4);
    OpcodeRecord opcode("_TMP");
    ASSERT_EQ(FieldFunction<ExecuteGetFn>(record, at::ExecuteGet)(nullptr, nullptr, nullptr, &opcode.record,
                                                                  nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                  &reply.record),
              kOk);
    EXPECT_EQ(reply.U32(), 35u) << "the modem was configured, so the platform held the sink";
    EXPECT_EQ(FieldFunction<DestroyFn>(record, at::Destroy)(handle), kOk);

    Unload(library);
    EXPECT_TRUE(StillLoaded()) << "the host could unload code the platform may still call";
    mbnsim_uninstall();
}

} // namespace
} // namespace ith
