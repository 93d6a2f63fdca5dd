// What the RF tests share: byte arrays as the platform delivers them, ACT frequency info payloads, and a
// fixture with a published device object, its sink, and a recording host.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "device/current_device.h"
#include "device/mbim_device.h"
#include "mbn/mbn_sinks.h"
#include "platform/win.h"
#include "rf/act_freq_info.h"
#include "rf/rf_channel.h"
#include "tests/support/host_recorder.h"

namespace qavo_test {

// One owner for a test's safe array.
class SafeArrayHolder {
  public:
    explicit SafeArrayHolder(SAFEARRAY* array) : m_Array(array) {}
    ~SafeArrayHolder() {
        if (m_Array != nullptr)
            SafeArrayDestroy(m_Array);
    }
    SafeArrayHolder(const SafeArrayHolder&) = delete;
    SafeArrayHolder& operator=(const SafeArrayHolder&) = delete;
    SAFEARRAY* get() const { return m_Array; }

  private:
    SAFEARRAY* m_Array;
};

// A vector of `vartype` elements with the given lower bound, each element taking one payload byte.
inline SAFEARRAY* MakeArray(const std::vector<uint8_t>& bytes, LONG lowerBound = 0,
                            VARTYPE vartype = VT_UI1) {
    SAFEARRAY* array = SafeArrayCreateVector(vartype, lowerBound, static_cast<ULONG>(bytes.size()));
    if (array == nullptr)
        return nullptr;
    for (size_t i = 0; i < bytes.size(); ++i) {
        LONG index = lowerBound + static_cast<LONG>(i);
        if (vartype == VT_UI4) {
            ULONG value = bytes[i];
            SafeArrayPutElement(array, &index, &value);
        } else {
            BYTE value = bytes[i];
            SafeArrayPutElement(array, &index, &value);
        }
    }
    return array;
}

inline void PutLe(std::vector<uint8_t>& out, size_t at, uint64_t value, size_t width) {
    for (size_t i = 0; i < width; ++i)
        out[at + i] = static_cast<uint8_t>(value >> (8 * i));
}

inline RfChannelRecord Channel(uint64_t center, uint32_t spread, uint32_t v12, uint32_t v16,
                               uint32_t status) {
    RfChannelRecord r{};
    r.CenterFrequency = center;
    r.FrequencySpread = spread;
    r.Value12 = v12;
    r.Value16 = v16;
    r.ConnectionStatus = status;
    return r;
}

// The 84-byte ACT frequency info payload, little-endian; `length` cuts it (or pads it with 0xEE).
inline std::vector<uint8_t> ActPayload(const RfChannelRecord (&records)[3], uint32_t elementCount = 1,
                                       size_t length = 84) {
    std::vector<uint8_t> out(84, 0);
    PutLe(out, 0, elementCount, 4);
    PutLe(out, 4, 0xA1A2A3A4, 4); // unused words: must not leak into the records
    PutLe(out, 8, 0xB1B2B3B4, 4);
    for (size_t k = 0; k < 3; ++k) {
        const size_t at = 12 + 24 * k;
        PutLe(out, at, records[k].CenterFrequency, 8);
        PutLe(out, at + 8, records[k].FrequencySpread, 4);
        PutLe(out, at + 12, records[k].Value12, 4);
        PutLe(out, at + 16, records[k].Value16, 4);
        PutLe(out, at + 20, records[k].ConnectionStatus, 4);
    }
    out.resize(length, 0xEE);
    return out;
}

inline bool SameRecord(const RfChannelRecord& a, const RfChannelRecord& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// A published device object with its sink, and the recording host at full verbosity.
class RfDeviceTest : public HostRecorderTest {
  protected:
    void SetUp() override {
        HostRecorderTest::SetUp();
        CMbimDeviceInterface* device = nullptr;
        ASSERT_EQ(CMbimDeviceInterface::CreateInstance(&device), S_OK);
        ASSERT_NE(device, nullptr);
        m_Device = device;
        PublishWwanDevice(device);
        ASSERT_NE(m_Device->m_MbnSinks.get(), nullptr);
    }
    void TearDown() override {
        CMbimDeviceInterface* device = WithdrawWwanDevice();
        if (device != nullptr)
            device->Release();
        m_Device = nullptr;
        HostRecorderTest::TearDown();
    }

    CMbnSinks* Sink() const { return m_Device->m_MbnSinks.get(); }

    // Delivers a notification the way the platform does: on the sink's device-services interface.
    HRESULT Notify(ULONG eventId, SAFEARRAY* array) {
        IMbnDeviceServicesEvents* events = Sink();
        return events->OnEventNotification(nullptr, eventId, array);
    }
    HRESULT NotifyAct(const std::vector<uint8_t>& bytes, LONG lowerBound = 0) {
        SafeArrayHolder array(MakeArray(bytes, lowerBound));
        EXPECT_NE(array.get(), nullptr);
        return Notify(ActFreqInfoCommandId, array.get());
    }

    // Whether the notification event is signalled now (nobody waits on it; the tests look).
    bool NotificationEventSet() const {
        return WaitForSingleObject(m_Device->m_EventOnEventNotification.get(), 0) == WAIT_OBJECT_0;
    }

    CMbimDeviceInterface* m_Device = nullptr;
};

} // namespace qavo_test
