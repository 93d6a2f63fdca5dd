// A test with the simulator installed, both managers created through CoCreateInstance and one
// TestSink advised on both connection points. Tear-down checks that nothing was left behind.
#pragma once

#include "mbn/com_ref.h"
#include "mbn/mbn_api.h"
#include "mbnsim/mbnsim.h"
#include "tests/support/test_arrays.h"
#include "tests/support/test_sink.h"

#include <gtest/gtest.h>

#include <vector>

namespace simtest {

using qavo_test::MakeArray;
using qavo_test::UniqueSafeArray;
std::vector<uint8_t> Le32(uint32_t value);
std::vector<uint8_t> ThresholdPayload(int32_t aux0, int32_t aux1, uint32_t hysteresis = 20);

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    int AddModem(const mbnsim_modem_config* config = nullptr);
    std::wstring IdOf(int modem);
    ComRef<IMbnDeviceService> Service(int modem);
    ComRef<IMbnRadio> Radio(int modem);
    // Opens the command session and waits for its completion.
    void OpenSession(IMbnDeviceService* service);
    // Issues a query and returns its completion record.
    Record Query(IMbnDeviceService* service, ULONG commandId, const std::vector<uint8_t>& payload);
    Record Set(IMbnDeviceService* service, ULONG commandId, const std::vector<uint8_t>& payload);
    Record WaitRequest(Call call, ULONG requestId);
    void Idle();
    mbnsim_fault Fault(mbnsim_op op, mbnsim_fault_kind kind, HRESULT result = S_OK);

    TestSink sink_;
    ComRef<IMbnInterfaceManager> interfaceManager_;
    ComRef<IMbnDeviceServicesManager> servicesManager_;
    ComRef<IConnectionPoint> radioPoint_;
    ComRef<IConnectionPoint> servicesPoint_;
    DWORD radioCookie_ = 0;
    DWORD servicesCookie_ = 0;
    bool comInitialised_ = false;
};

} // namespace simtest
