// What the device tests share: a recording host, the simulated platform installed for each test, a
// published device object, modems, and ways to watch the device's waits without waiting 5000 ms.
#pragma once

#include <atomic>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ccb/ccb_memory.h"
#include "device/mbim_device.h"
#include "host/opcodes.h"
#include "mbn/radio_value.h"
#include "mbnsim/mbnsim.h"
#include "platform/win.h"
#include "tests/support/published_device.h"
#include "tests/support/test_arrays.h"

namespace qavo_test {

// Something an out parameter holds before a call that must overwrite it.
inline int& Sentinel() {
    static int sentinel = 0;
    return sentinel;
}

inline std::string Narrow(const WCHAR* text) {
    std::string out;
    for (; text != nullptr && *text != 0; ++text)
        out += static_cast<char>(*text);
    return out;
}

// Records the limit every completion wait asks for, then waits only until the platform has delivered
// all it is going to (held requests never are): a completion that comes is seen however late a loaded
// pool thread brings it, and one that never comes shows the limit without the test taking that long.
struct WaitWatch {
    static std::atomic<DWORD>& LastLimit() {
        static std::atomic<DWORD> limit{0};
        return limit;
    }
    static std::atomic<int>& Waits() {
        static std::atomic<int> waits{0};
        return waits;
    }
    static DWORD WINAPI ShortWait(HANDLE handle, DWORD milliseconds) {
        LastLimit() = milliseconds;
        ++Waits();
        EXPECT_EQ(mbnsim_wait_idle(10000), 1);
        return WaitForSingleObject(handle, 0);
    }
};

// The published device with the simulated platform installed for it.
class DeviceTest : public PublishedDeviceTest {
  protected:
    void SetUpPlatform() override {
        const HRESULT co = CoInitializeEx(nullptr, COINIT_MULTITHREADED);
        ASSERT_TRUE(SUCCEEDED(co));
        ASSERT_EQ(mbnsim_install(), S_OK);
        mbnsim_reset();
        WaitWatch::LastLimit() = 0;
        WaitWatch::Waits() = 0;
    }
    void TearDownPlatform() override {
        mbnsim_wait_idle(10000);
        mbnsim_uninstall();
        CoUninitialize();
    }

    // A modem with the vendor service, radio on, 35.0 C, completing with `accepted`.
    int AddModem(int32_t accepted = S_OK, int vendorService = 1) {
        mbnsim_modem_config config;
        mbnsim_modem_config_init(&config);
        config.accepted_result = accepted;
        config.has_vendor_service = vendorService;
        const int modem = mbnsim_modem_add(&config);
        EXPECT_GT(modem, 0);
        // The arrival goes to the sinks advised when a pool thread delivers it: let it pass before the
        // device subscribes, or it lands in the middle of the trace a test reads.
        EXPECT_EQ(mbnsim_wait_idle(10000), 1);
        return modem;
    }
    static std::wstring InterfaceId(int modem) {
        wchar_t id[64] = {};
        mbnsim_modem_interface_id(modem, id, 64);
        return id;
    }
    static void Fault(int modem, int op, int kind, int32_t result = 0, uint32_t nth = 0, uint32_t count = 0) {
        mbnsim_fault fault{};
        fault.op = op;
        fault.kind = kind;
        fault.result = result;
        fault.nth = nth;
        fault.count = count;
        ASSERT_EQ(mbnsim_fault_arm(modem, &fault), S_OK);
    }
    static mbnsim_counters Counters(int modem = 0) {
        mbnsim_counters c{};
        mbnsim_get_counters(modem, &c);
        return c;
    }

    // Configures the device on one present modem through the dispatcher's own path.
    void Configure(ULONG commandId = ThermalCommandId) {
        ASSERT_EQ(m_Device->ConfigureWirelessDevices(commandId), S_OK);
        ASSERT_EQ(m_Device->m_Configured, 1u);
    }

    // Every wait of the device goes through the watch.
    void WatchWaits() { m_Device->m_WaitForCompletion = &WaitWatch::ShortWait; }

    StatusCode Get(ULONG opcode, TypedBuffer* response) {
        const ULONG probe = opcode == QAVO_OPCODE_RFCI ? ActFreqInfoCommandId : ThermalCommandId;
        return m_Device->ExecuteMBIMCommands(QAVO_ACTION_GET, opcode, probe, nullptr, response);
    }
    StatusCode Set(ULONG opcode, uint32_t value, uint32_t bufferSize = 4) {
        uint8_t bytes[4];
        std::memcpy(bytes, &value, 4);
        TypedBuffer request{QAVO_DATA_UINT32, bytes, bufferSize, bufferSize};
        return m_Device->ExecuteMBIMCommands(QAVO_ACTION_SET, opcode, ThermalCommandId, &request, nullptr);
    }
    // The temperature in whole degrees as "_TMP" reports it.
    StatusCode Temperature(uint32_t* degrees) {
        uint8_t bytes[4] = {};
        TypedBuffer response{QAVO_DATA_UINT32, bytes, 4, 0};
        const StatusCode status = Get(QAVO_OPCODE_TMP, &response);
        std::memcpy(degrees, bytes, 4);
        return status;
    }

    static bool Signalled(HANDLE event) { return WaitForSingleObject(event, 0) == WAIT_OBJECT_0; }
    // Whether any trace line contains `text`.
    static bool Traced(const std::string& text) { return Host().Log().find(text) != std::string::npos; }
    static size_t CountLines(const std::string& text) {
        size_t n = 0;
        for (const LogLine& line : Host().Lines())
            n += line.text == text ? 1 : 0;
        return n;
    }
    static size_t CountEvents(uint32_t type) {
        size_t n = 0;
        for (uint32_t t : Host().EventTypes())
            n += t == type ? 1 : 0;
        return n;
    }
};

} // namespace qavo_test
