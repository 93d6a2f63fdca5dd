// A test with the simulator installed, both managers created through CoCreateInstance and one
// TestSink advised on both connection points. Tear-down checks that nothing was left behind.
#pragma once

#include "mbn/mbn_api.h"
#include "mbnsim/mbnsim.h"
#include "tests/support/test_sink.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace simtest {

// One owned COM reference, released when it goes.
template <typename T> class Ref {
  public:
    Ref() = default;
    explicit Ref(T* p) : p_(p) {}
    ~Ref() { reset(); }
    Ref(const Ref&) = delete;
    Ref& operator=(const Ref&) = delete;
    Ref(Ref&& other) noexcept : p_(other.p_) { other.p_ = nullptr; }
    Ref& operator=(Ref&& other) noexcept {
        if (this != &other) {
            reset();
            p_ = other.p_;
            other.p_ = nullptr;
        }
        return *this;
    }
    T* get() const { return p_; }
    T* operator->() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    T** put() {
        reset();
        return &p_;
    }
    void** put_void() { return reinterpret_cast<void**>(put()); }
    void reset() {
        if (p_ != nullptr) {
            T* p = p_;
            p_ = nullptr;
            p->Release();
        }
    }

  private:
    T* p_ = nullptr;
};

struct ArrayDeleter {
    void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
};
using ArrayPtr = std::unique_ptr<SAFEARRAY, ArrayDeleter>;
ArrayPtr Bytes(const std::vector<uint8_t>& bytes);
std::vector<uint8_t> Le32(uint32_t value);
std::vector<uint8_t> ThresholdPayload(int32_t aux0, int32_t aux1, uint32_t hysteresis = 20);

class SimTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    int AddModem(const mbnsim_modem_config* config = nullptr);
    std::wstring IdOf(int modem);
    Ref<IMbnDeviceService> Service(int modem);
    Ref<IMbnRadio> Radio(int modem);
    // Opens the command session and waits for its completion.
    void OpenSession(IMbnDeviceService* service);
    // Issues a query and returns its completion record.
    Record Query(IMbnDeviceService* service, ULONG commandId, const std::vector<uint8_t>& payload);
    Record Set(IMbnDeviceService* service, ULONG commandId, const std::vector<uint8_t>& payload);
    Record WaitRequest(Call call, ULONG requestId);
    void Idle();
    mbnsim_fault Fault(mbnsim_op op, mbnsim_fault_kind kind, HRESULT result = S_OK);

    TestSink sink_;
    Ref<IMbnInterfaceManager> interfaceManager_;
    Ref<IMbnDeviceServicesManager> servicesManager_;
    Ref<IConnectionPoint> radioPoint_;
    Ref<IConnectionPoint> servicesPoint_;
    DWORD radioCookie_ = 0;
    DWORD servicesCookie_ = 0;
    bool comInitialised_ = false;
};

} // namespace simtest
