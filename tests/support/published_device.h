// The base of the device and RF tests: a device object created and published as module start-up does
// it, with its sink, and the recording host at full verbosity. A test that needs a platform installs
// it in SetUpPlatform, which runs before the device is created, and removes it in TearDownPlatform,
// after the device is gone.
#pragma once

#include <gtest/gtest.h>

#include "ccb/ccb_lock.h"
#include "device/current_device.h"
#include "device/mbim_device.h"
#include "mbn/mbn_sinks.h"
#include "platform/win.h"
#include "tests/support/host_recorder.h"

namespace qavo_test {

class PublishedDeviceTest : public HostRecorderTest {
  protected:
    void SetUp() override {
        HostRecorderTest::SetUp();
        SetUpPlatform();
        if (HasFatalFailure())
            return;
        ASSERT_EQ(CMbimDeviceInterface::CreateInstance(&m_Device), S_OK);
        ASSERT_NE(m_Device, nullptr);
        qavo_ccb_lock_init(&m_Device->m_RfChannelLock);
        PublishWwanDevice(m_Device);
        ASSERT_NE(Sink(), nullptr);
    }
    void TearDown() override {
        CMbimDeviceInterface* device = WithdrawWwanDevice();
        if (device != nullptr)
            device->Release();
        m_Device = nullptr;
        TearDownPlatform();
        HostRecorderTest::TearDown();
    }
    virtual void SetUpPlatform() {}
    virtual void TearDownPlatform() {}

    CMbnSinks* Sink() const { return m_Device->m_MbnSinks.get(); }

    CMbimDeviceInterface* m_Device = nullptr;
};

} // namespace qavo_test
