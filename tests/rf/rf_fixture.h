// What the RF tests share: byte arrays as the platform delivers them, ACT frequency info payloads, and a
// fixture with a published device object, its sink, and a recording host.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include <gtest/gtest.h>

#include "device/mbim_device.h"
#include "platform/win.h"
#include "rf/act_freq_info.h"
#include "rf/rf_channel.h"
#include "tests/support/published_device.h"
#include "tests/support/test_arrays.h"

namespace qavo_test {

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

// The published device, no platform: notifications are delivered to its sink directly.
class RfDeviceTest : public PublishedDeviceTest {
  protected:
    // Delivers a notification the way the platform does: on the sink's device-services interface.
    HRESULT Notify(ULONG eventId, SAFEARRAY* array) {
        IMbnDeviceServicesEvents* events = Sink();
        return events->OnEventNotification(nullptr, eventId, array);
    }
    HRESULT NotifyAct(const std::vector<uint8_t>& bytes, LONG lowerBound = 0) {
        const UniqueSafeArray array(MakeArray(bytes, lowerBound));
        EXPECT_NE(array.get(), nullptr);
        return Notify(ActFreqInfoCommandId, array.get());
    }

    // Whether the notification event is signalled now (nobody waits on it; the tests look).
    bool NotificationEventSet() const {
        return WaitForSingleObject(m_Device->m_EventOnEventNotification.get(), 0) == WAIT_OBJECT_0;
    }
};

} // namespace qavo_test
