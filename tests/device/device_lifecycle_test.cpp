// Creation, the two platform managers, and the way back to the unconfigured state.
#include "tests/device/device_fixture.h"

namespace qavo_test {
namespace {

using DeviceLifecycleTest = DeviceTest;

TEST_F(DeviceLifecycleTest, NewObjectStartsWithTheDocumentedValues) {
    EXPECT_EQ(CMbimDeviceInterface::s_Instance, m_Device);
    EXPECT_EQ(m_Device->m_SessionTimeout, 5000u);
    EXPECT_EQ(m_Device->m_QueryCommandTimeout, 5000u);
    EXPECT_EQ(m_Device->m_SetCommandTimeout, 5000u);
    EXPECT_EQ(m_Device->m_UseDeviceServices, 1u);
    // -1 stands for a threshold not yet set. It is also what the modem is sent for it, as
    // 0xFFFFFFFF.
    EXPECT_EQ(m_Device->m_Aux0Threshold, -1);
    EXPECT_EQ(m_Device->m_Aux1Threshold, -1);
    EXPECT_EQ(m_Device->m_Configured, 0u);
    EXPECT_EQ(m_Device->m_ManagersInitialized, 0u);
    for (const CommandSessionEntry& entry : m_Device->m_CommandSessions)
        EXPECT_EQ(entry.InUse, 0u);
    EXPECT_NE(m_Device->m_MbnSinks.get(), nullptr);
    // Created signalled, manual reset.
    EXPECT_TRUE(Signalled(m_Device->m_EventOnQueryCommandComplete.get()));
    // The repeated wait is deliberate: an auto-reset event would have been cleared by the first
    // one and would fail here.
    EXPECT_TRUE(Signalled(m_Device->m_EventOnQueryCommandComplete.get()));
    EXPECT_TRUE(Signalled(m_Device->m_EventOnInterfaceStateChange.get()));
}

TEST_F(DeviceLifecycleTest, CreateInstanceRefusesANullOut) {
    // E_POINTER although an instance exists, so the null check comes before the check for an
    // existing instance, which answers E_FAIL.
    EXPECT_EQ(CMbimDeviceInterface::CreateInstance(nullptr), E_POINTER);
    EXPECT_EQ(CMbimDeviceInterface::s_Instance, m_Device);
}

// The existing instance belongs to g_WwanDevice: a second creation must not release it under its owner.
TEST_F(DeviceLifecycleTest, SecondCreateInstanceFailsAndLeavesTheExistingOneAlone) {
    // Non-null beforehand, so the null expected below shows that a refused creation still writes
    // the out pointer.
    CMbimDeviceInterface* second = reinterpret_cast<CMbimDeviceInterface*>(&Sentinel());
    EXPECT_EQ(CMbimDeviceInterface::CreateInstance(&second), E_FAIL);
    EXPECT_EQ(second, nullptr);
    EXPECT_EQ(CMbimDeviceInterface::s_Instance, m_Device);
    // Still whole: one reference (the fixture's), events open.
    EXPECT_EQ(m_Device->AddRef(), 2u);
    // Undoes the AddRef above. A count of 1 leaves the fixture's reference as the only one.
    EXPECT_EQ(m_Device->Release(), 1u);
    EXPECT_TRUE(Signalled(m_Device->m_EventOnSetCommandComplete.get()));
}

TEST_F(DeviceLifecycleTest, AfterTheInstanceIsGoneANewOneCanBeCreated) {
    CMbimDeviceInterface* device = WithdrawWwanDevice();
    // This drops the last reference. Destroying the object must also clear s_Instance, or the next
    // CreateInstance would be refused.
    device->Release();
    EXPECT_EQ(CMbimDeviceInterface::s_Instance, nullptr);
    ASSERT_EQ(CMbimDeviceInterface::CreateInstance(&m_Device), S_OK);
    EXPECT_EQ(CMbimDeviceInterface::s_Instance, m_Device);
    // Hands the new object back to the fixture's arrangement, so tear-down finds a published
    // device as usual.
    PublishWwanDevice(m_Device);
}

TEST_F(DeviceLifecycleTest, QueryInterfaceAnswersForIUnknownOnly) {
    // Holds a non-null value so that the refused query can be seen to set it to null.
    void* out = static_cast<void*>(&Sentinel());
    EXPECT_EQ(m_Device->QueryInterface(IID_IMbnRadioEvents, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
    EXPECT_EQ(m_Device->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(m_Device->QueryInterface(IID_IUnknown, &out), S_OK);
    // The successful query added a reference to the same object. Releasing it here brings the
    // count back to 1.
    EXPECT_EQ(m_Device->Release(), 1u);
}

TEST_F(DeviceLifecycleTest, DisconnectOnAFreshObjectOnlyTraces) {
    // Drops the lines traced during creation, so the list compared below holds only what
    // DisconnectInterface writes.
    Host().Reset();
    m_Device->DisconnectInterface();
    std::vector<std::string> texts;
    for (const LogLine& line : Host().Lines()) {
        EXPECT_EQ(line.level, 3u) << line.text;
        texts.push_back(line.text);
    }
    // Order is part of the check: sessions close first, then the device services context and
    // manager go, and the interface manager is last. The lines appear even though there is nothing
    // to release.
    const std::vector<std::string> expected = {"Closing Open Sessions\n",
                                               "Closing Open Sessions\n",
                                               "DisconnectInterface()\n",
                                               "UninitDeviceServicesMgr()\n",
                                               "Releasing m_MbnDeviceServicesContext\n",
                                               "Releasing m_MbnDeviceServicesManager\n",
                                               "UninInterfaceMgr()\n",
                                               "Releasing m_InterfaceMgr\n"};
    EXPECT_EQ(texts, expected);
    EXPECT_TRUE(Host().Events().empty());
}

TEST_F(DeviceLifecycleTest, InitManagersCreatesBothOnceAndDisconnectDropsEverything) {
    ASSERT_EQ(m_Device->InitManagers(), S_OK);
    EXPECT_EQ(m_Device->m_ManagersInitialized, 1u);
    EXPECT_NE(m_Device->m_InterfaceMgr.get(), nullptr);
    EXPECT_NE(m_Device->m_MbnDeviceServicesManager.get(), nullptr);
    // Two managers are created, one for interfaces and one for device services. The figure is kept
    // to show that the second call adds none.
    const uint32_t created = Counters().managers_created;
    EXPECT_EQ(created, 2u);

    Host().Reset();
    EXPECT_EQ(m_Device->InitManagers(), S_OK);
    EXPECT_EQ(Counters().managers_created, created);
    // A repeated InitManagers must not tear down and rebuild, which would drop any interface
    // already connected.
    EXPECT_FALSE(Traced("DisconnectInterface()\n"));

    m_Device->DisconnectInterface();
    EXPECT_EQ(m_Device->m_ManagersInitialized, 0u);
    EXPECT_EQ(m_Device->m_InterfaceMgr.get(), nullptr);
    EXPECT_EQ(m_Device->m_MbnDeviceServicesManager.get(), nullptr);
    mbnsim_live live{};
    mbnsim_get_live(&live);
    // Null members alone would not show a leaked reference, so the simulator is also asked whether
    // any of its objects is still alive.
    EXPECT_EQ(live.objects, 0);
}

TEST_F(DeviceLifecycleTest, WithoutThePlatformTheInterfaceManagerFailsAndNothingElseIsTried) {
    // With the simulator gone, creating the manager fails as an unregistered class, 0x80040154,
    // which the trace prints in hexadecimal without a prefix.
    mbnsim_uninstall();
    Host().Reset();
    const HRESULT hr = m_Device->InitManagers();
    EXPECT_EQ(hr, REGDB_E_CLASSNOTREG);
    EXPECT_TRUE(Host().HasLine(1, "InitInterfaceMgr() : 80040154\n"));
    // The interface manager comes first and its failure ends InitManagers, so the device services
    // manager is never attempted and the object stays uninitialized.
    EXPECT_FALSE(Traced("InitDeviceServicesMgr()"));
    EXPECT_EQ(m_Device->m_ManagersInitialized, 0u);
    EXPECT_EQ(m_Device->m_InterfaceMgr.get(), nullptr);
    EXPECT_EQ(m_Device->m_MbnDeviceServicesManager.get(), nullptr);
}

} // namespace
} // namespace qavo_test
