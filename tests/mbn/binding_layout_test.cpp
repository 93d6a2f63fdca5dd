// The binding must match the operating system's vtables slot for slot: a method in the wrong slot
// calls a different function of the real service. Slots are read from pointers to virtual members
// (the Itanium C++ ABI that GCC and MinGW-w64 use stores 1 + the byte offset into the vtable).
#include "mbn/mbn_api.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

namespace {

// Takes a pointer to a virtual member function and gives its index in the vtable, without an
// object or a call. With 8-byte pointers, a method in slot 3 is stored as 25, and (25 - 1) / 8 is
// 3; with 4-byte pointers it is 13, and (13 - 1) / 4 is 3 again. The argument must name a virtual
// method: for another one the first word is a code address and the result means nothing.
template <typename Member> size_t Slot(Member member) {
    struct Raw {
        uintptr_t ptr;
        // The adjustment to this takes no part in the slot. It is declared because the pointer is
        // two words wide and the copy below fills both.
        ptrdiff_t adjust;
    } raw{};
    // Stops the build under an ABI whose member pointers have another size, where the copy would
    // read past the argument or leave half of it behind. An equal size does not prove the
    // encoding, which still has to be the one described at the top.
    static_assert(sizeof(Member) == sizeof(Raw), "pointer to member layout");
    // The language has no cast from a member pointer to an integer, so the bytes are copied.
    std::memcpy(&raw, &member, sizeof raw);
    return (raw.ptr - 1) / sizeof(void*);
}

// One row of the table: slot is measured from the header when the table is built, expected is the
// number it has to equal, and name only labels a failure.
struct Expected {
    const char* name;
    size_t slot;
    size_t expected;
};

// Slots 0 to 2 belong to the IUnknown methods QueryInterface, AddRef and Release, so the first
// method an interface declares itself is 3. Methods left out of the table still matter to it:
// without whatever sits in slot 5 of IMbnInterface, GetReadyState would move from 6 to 5 and fail
// here.
TEST(BindingLayout, MethodsSitInTheSdkSlots) {
    // The expected numbers are literals and do not follow the header, so moving a declaration
    // there changes only the measured side. Change a literal only when the interface of the
    // operating system itself has that slot.
    const Expected table[] = {
        {"IMbnInterfaceManager::GetInterface", Slot(&IMbnInterfaceManager::GetInterface), 3},
        {"IMbnInterfaceManager::GetInterfaces", Slot(&IMbnInterfaceManager::GetInterfaces), 4},
        {"IMbnInterface::get_InterfaceID", Slot(&IMbnInterface::get_InterfaceID), 3},
        {"IMbnInterface::GetInterfaceCapability", Slot(&IMbnInterface::GetInterfaceCapability), 4},
        {"IMbnInterface::GetReadyState", Slot(&IMbnInterface::GetReadyState), 6},
        {"IMbnInterface::GetVisibleProviders", Slot(&IMbnInterface::GetVisibleProviders), 11},
        {"IMbnInterface::GetConnection", Slot(&IMbnInterface::GetConnection), 13},
        {"IMbnRadio::get_SoftwareRadioState", Slot(&IMbnRadio::get_SoftwareRadioState), 3},
        {"IMbnRadio::get_HardwareRadioState", Slot(&IMbnRadio::get_HardwareRadioState), 4},
        {"IMbnRadio::SetSoftwareRadioState", Slot(&IMbnRadio::SetSoftwareRadioState), 5},
        {"IMbnRadioEvents::OnRadioStateChange", Slot(&IMbnRadioEvents::OnRadioStateChange), 3},
        {"IMbnRadioEvents::OnSetSoftwareRadioStateComplete",
         Slot(&IMbnRadioEvents::OnSetSoftwareRadioStateComplete), 4},
        {"IMbnDeviceServicesManager::GetDeviceServicesContext",
         Slot(&IMbnDeviceServicesManager::GetDeviceServicesContext), 3},
        {"IMbnDeviceServicesContext::EnumerateDeviceServices",
         Slot(&IMbnDeviceServicesContext::EnumerateDeviceServices), 3},
        {"IMbnDeviceServicesContext::GetDeviceService", Slot(&IMbnDeviceServicesContext::GetDeviceService),
         4},
        {"IMbnDeviceServicesContext::get_MaxDataSize", Slot(&IMbnDeviceServicesContext::get_MaxDataSize), 6},
        {"IMbnDeviceService::QuerySupportedCommands", Slot(&IMbnDeviceService::QuerySupportedCommands), 3},
        {"IMbnDeviceService::OpenCommandSession", Slot(&IMbnDeviceService::OpenCommandSession), 4},
        {"IMbnDeviceService::CloseCommandSession", Slot(&IMbnDeviceService::CloseCommandSession), 5},
        {"IMbnDeviceService::SetCommand", Slot(&IMbnDeviceService::SetCommand), 6},
        {"IMbnDeviceService::QueryCommand", Slot(&IMbnDeviceService::QueryCommand), 7},
        {"IMbnDeviceService::WriteData", Slot(&IMbnDeviceService::WriteData), 10},
        {"IMbnDeviceService::get_InterfaceID", Slot(&IMbnDeviceService::get_InterfaceID), 11},
        {"IMbnDeviceService::get_IsCommandSessionOpen", Slot(&IMbnDeviceService::get_IsCommandSessionOpen),
         13},
        {"IMbnDeviceService::get_IsDataSessionOpen", Slot(&IMbnDeviceService::get_IsDataSessionOpen), 14},
        {"IMbnDeviceServicesEvents::OnQuerySupportedCommandsComplete",
         Slot(&IMbnDeviceServicesEvents::OnQuerySupportedCommandsComplete), 3},
        {"IMbnDeviceServicesEvents::OnOpenCommandSessionComplete",
         Slot(&IMbnDeviceServicesEvents::OnOpenCommandSessionComplete), 4},
        {"IMbnDeviceServicesEvents::OnCloseCommandSessionComplete",
         Slot(&IMbnDeviceServicesEvents::OnCloseCommandSessionComplete), 5},
        {"IMbnDeviceServicesEvents::OnSetCommandComplete",
         Slot(&IMbnDeviceServicesEvents::OnSetCommandComplete), 6},
        {"IMbnDeviceServicesEvents::OnQueryCommandComplete",
         Slot(&IMbnDeviceServicesEvents::OnQueryCommandComplete), 7},
        {"IMbnDeviceServicesEvents::OnEventNotification",
         Slot(&IMbnDeviceServicesEvents::OnEventNotification), 8},
        {"IMbnDeviceServicesEvents::OnOpenDataSessionComplete",
         Slot(&IMbnDeviceServicesEvents::OnOpenDataSessionComplete), 9},
        {"IMbnDeviceServicesEvents::OnCloseDataSessionComplete",
         Slot(&IMbnDeviceServicesEvents::OnCloseDataSessionComplete), 10},
        {"IMbnDeviceServicesEvents::OnWriteDataComplete",
         Slot(&IMbnDeviceServicesEvents::OnWriteDataComplete), 11},
        {"IMbnDeviceServicesEvents::OnReadData", Slot(&IMbnDeviceServicesEvents::OnReadData), 12},
        {"IMbnDeviceServicesEvents::OnInterfaceStateChange",
         Slot(&IMbnDeviceServicesEvents::OnInterfaceStateChange), 13},
    };
    // EXPECT lets the loop run on after a mismatch, so one misplaced declaration shows up as the
    // whole run of shifted methods, each by name.
    for (const Expected& entry : table) {
        EXPECT_EQ(entry.slot, entry.expected) << entry.name;
    }
}

// A correct vtable is of no use under a wrong identifier: QueryInterface would refuse it, or hand
// out a different interface that is then called through the wrong slots.
TEST(BindingLayout, IdentifiersAreTheSdkValues) {
    // Spot checks of the bytes that tell neighbouring identifiers apart.
    EXPECT_EQ(IID_IMbnInterfaceManager.Data2, 0x201Bu);
    EXPECT_EQ(IID_IMbnInterface.Data2, 0x2001u);
    // The radio and its events differ in the third to fifth hex digits of Data1, CCC here and DDD
    // in the next line, which are easily swapped when copied.
    EXPECT_EQ(IID_IMbnRadio.Data1, 0xDCCCCAB6u);
    EXPECT_EQ(IID_IMbnRadioEvents.Data1, 0xDCDDDAB6u);
    EXPECT_EQ(IID_IMbnDeviceServicesEvents.Data4[7], 0x42u);
    EXPECT_EQ(CLSID_MbnInterfaceManager.Data3, 0x11DDu);
    EXPECT_EQ(CLSID_MbnDeviceServicesManager.Data1, 0x2269DAA3u);
    // The enumeration crosses the COM boundary as a 32-bit value. If the compiler chose a shorter
    // type, a callee writing four bytes through an out pointer would overwrite what lies next to
    // it.
    EXPECT_EQ(sizeof(MBN_RADIO), 4u);
}

} // namespace
