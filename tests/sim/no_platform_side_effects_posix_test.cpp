// The simulator leaves the stand-in as it found it: no safe array or BSTR left behind, and no call of
// the platform's fault points that the module's tests arm (the simulator must not use them up).
#include "platform/testing.h"
#include "sim_fixture.h"

namespace simtest {
namespace {

using PlatformSideEffects = SimTest;

TEST_F(PlatformSideEffects, AFullRoundLeavesNoArrayOrStringAndUsesNoModuleFaultPoint) {
    const int modem = AddModem();
    Idle(); // the arrival's interface-state change carries a BSTR of its own
    qavo_platform_stats before{};
    qavo_platform_get_stats(&before);
    const char* modulePoints[] = {"SafeArrayCreate",    "SafeArrayPutElement", "SafeArrayGetElement",
                                  "SafeArrayGetLBound", "SafeArrayGetUBound",  "SafeArrayAccessData",
                                  "StringFromIID",      "IIDFromString",       "SysAllocString",
                                  "CoTaskMemAlloc"};
    {
        ComRef<IMbnDeviceService> service = Service(modem); // allocates its BSTRs before the reset
        qavo_fault_reset();
        ULONG request = 0;
        ASSERT_EQ(service->OpenCommandSession(&request), S_OK);
        ASSERT_TRUE(sink_.WaitFor(Call::OpenCommandSessionComplete, 1));
        UniqueSafeArray list;
        ASSERT_EQ(interfaceManager_->GetInterfaces(list.put()), S_OK);
        for (const char* point : modulePoints) {
            EXPECT_EQ(qavo_fault_calls(point), 0u) << point;
        }
        list.reset();
        UniqueSafeArray command(SafeArrayCreateVector(VT_UI1, 0, 4));
        ASSERT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, command.get(), &request), S_OK);
        command.reset();
        ASSERT_EQ(mbnsim_notify_act(modem, nullptr), S_OK);
        ASSERT_EQ(mbnsim_modem_set_radio(modem, 0, -1), S_OK);
        Idle();
    }
    qavo_platform_stats after{};
    qavo_platform_get_stats(&after);
    EXPECT_EQ(after.live_safearrays, before.live_safearrays);
    EXPECT_EQ(after.live_bstrs, before.live_bstrs);
}

} // namespace
} // namespace simtest
