// The module stays loaded once the platform has held its sink, whatever the host unloads: the
// platform may still call the sink, or drop its last reference to it, after ActionDestroy has
// returned. A process of its own, because the other integration tests keep the module loaded. Also: a
// process may end with the action still created.
#include <gtest/gtest.h>

#include "mbnsim/mbnsim.h"
#include "tests/support/process_threads.h"
#include "tests/support/test_host.h"

#if defined(_WIN32)
#include <windows.h>
#else
#include <dlfcn.h>

#include <fstream>
#include <string>
#include <thread>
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

// The record as the loaded module's GetActionInterface fills it; false when it does not.
bool FilledRecord(Library library, InterfaceRecord* record) {
    GetActionInterfaceFn getActionInterface = nullptr;
    void* entry = Entry(library);
    std::memcpy(&getActionInterface, &entry, sizeof entry);
    record->PrepareHeader(at::End);
    return getActionInterface != nullptr && getActionInterface(record->data()) == kOk;
}

// A module loaded, asked for its interface and unloaded again without an action makes nothing it could
// not give back: it really goes, and under the leak checker nothing of it is left over at exit. First:
// once an action has run, the module is pinned.
TEST(ModulePin, AModuleUnloadedWithoutAnActionLeavesNothingBehind) {
    Library library = Load();
    ASSERT_NE(library, nullptr);
    InterfaceRecord record;
    ASSERT_TRUE(FilledRecord(library, &record));
    Unload(library);
    EXPECT_FALSE(StillLoaded());
}

TEST(ModulePin, AModuleWhoseSinkThePlatformHeldStaysLoadedAfterTheHostUnloadsIt) {
    ASSERT_EQ(mbnsim_install(), 0);
    ASSERT_GT(mbnsim_modem_add(nullptr), 0);
    Library library = Load();
    ASSERT_NE(library, nullptr);
    InterfaceRecord record;
    ASSERT_TRUE(FilledRecord(library, &record));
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

#if GTEST_HAS_DEATH_TEST && defined(__linux__)
// True once every thread of the process but the calling one is asleep (blocked in a wait).
bool OthersAsleep() {
    bool asleep = true;
    const bool listed = qavo_test::ForEachOtherThread([&asleep](const std::string& id) {
        std::ifstream stat("/proc/self/task/" + id + "/stat");
        std::string line;
        std::getline(stat, line);
        const size_t close = line.rfind(')');
        asleep = asleep && close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'S';
    });
    return listed && asleep;
}

// A host may end its process without ActionDestroy; the module's own threads, blocked in their waits,
// must not keep it from ending. In a child process of its own (the body runs there and exits).
TEST(ModuleExit, AProcessThatExitsWithTheActionStillCreatedEnds) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            Library library = Load();
            GetActionInterfaceFn getActionInterface = nullptr;
            void* entry = library != nullptr ? Entry(library) : nullptr;
            std::memcpy(&getActionInterface, &entry, sizeof entry);
            InterfaceRecord record;
            record.PrepareHeader(at::End);
            void* handle = nullptr;
            if (getActionInterface == nullptr || getActionInterface(record.data()) != kOk)
                std::exit(3);
            record.PutHostFunctions(1);
            if (FieldFunction<CreateFn>(record, at::Create)(record.data(), &handle) != kOk)
                std::exit(4);
            // No platform here: the request fails and its suspend event goes through the module's own
            // delivery thread, which then waits for the next one.
            HostData reply(kDataUInt32, 4);
            OpcodeRecord opcode("_TMP");
            FieldFunction<ExecuteGetFn>(record, at::ExecuteGet)(nullptr, nullptr, nullptr, &opcode.record,
                                                                nullptr, nullptr, nullptr, nullptr, nullptr,
                                                                &reply.record);
            if (!Recorder::Get().WaitForEvent(kEventSuspend, std::chrono::seconds(10)))
                std::exit(5);
            while (!OthersAsleep())
                std::this_thread::yield();
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}
#endif

} // namespace
} // namespace ith
