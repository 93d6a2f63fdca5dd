// A completion is the answer only to the command that waits for its request id, and reaches that
// command's buffer only while it still waits; a callback never outlives the device it found.
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>

#include "tests/device/device_fixture.h"
#include "tests/device/fake_radio.h"

namespace qavo_test {
namespace {

// The device a test's own wait function works on: the device calls that function through a plain
// pointer, so it reaches the device through here.
CMbimDeviceInterface*& WaitingDevice() {
    static CMbimDeviceInterface* device = nullptr;
    return device;
}

class CompletionTest : public DeviceTest {
  protected:
    // Every wait of the device goes through `wait`.
    void WaitThrough(CompletionWaitFn wait) {
        WaitingDevice() = m_Device;
        m_Device->m_WaitForCompletion = wait;
    }
    // A configured modem at 30.0 C whose query answers come 50 ms late: a test's wait function runs
    // before the answer does.
    void ConfigureWithLateAnswers() {
        const int modem = AddModem();
        Configure();
        ASSERT_EQ(mbnsim_modem_set_temperature(modem, 300), S_OK);
        mbnsim_fault late{};
        late.op = MBNSIM_OP_QUERY;
        late.kind = MBNSIM_FAULT_LATE;
        late.delay_ms = 50;
        ASSERT_EQ(mbnsim_fault_arm(modem, &late), S_OK);
    }
};

std::vector<uint8_t> QcBytes(const CMbimDeviceInterface* device) {
    return std::vector<uint8_t>(device->m_QcBuffer, device->m_QcBuffer + device->m_QcLength);
}

TEST_F(CompletionTest, ACompletionBeforeTheRequestIdIsKnownIsClaimedWithIt) {
    m_Device->BeginCompletion(CompletionKind::Query);
    ResetEvent(m_Device->m_EventOnQueryCommandComplete.get());
    const uint8_t own[] = {0x11, 0x22};
    EXPECT_TRUE(m_Device->DeliverCompletion(CompletionKind::Query, 7, S_OK, own, 2, true));
    EXPECT_FALSE(Signalled(m_Device->m_EventOnQueryCommandComplete.get())) << "staged, not yet accepted";
    m_Device->ClaimCompletion(CompletionKind::Query, 7);
    EXPECT_TRUE(Signalled(m_Device->m_EventOnQueryCommandComplete.get()));
    HRESULT status = E_FAIL;
    EXPECT_TRUE(m_Device->EndCompletion(CompletionKind::Query, &status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(QcBytes(m_Device), (std::vector<uint8_t>{0x11, 0x22}));
}

struct EarlyOrder {
    const char* name;
    bool staleFirst;
};

class EarlyCompletions : public DeviceTest, public testing::WithParamInterface<EarlyOrder> {};

TEST_P(EarlyCompletions, AStaleOneInTheSameWindowIsNotTaken) {
    m_Device->BeginCompletion(CompletionKind::Query);
    ResetEvent(m_Device->m_EventOnQueryCommandComplete.get());
    const uint8_t stale[] = {0xDE, 0xAD};
    const uint8_t own[] = {0x11, 0x22};
    if (GetParam().staleFirst)
        m_Device->DeliverCompletion(CompletionKind::Query, 5, E_ACCESSDENIED, stale, 2, true);
    m_Device->DeliverCompletion(CompletionKind::Query, 7, S_OK, own, 2, true);
    if (!GetParam().staleFirst)
        m_Device->DeliverCompletion(CompletionKind::Query, 5, E_ACCESSDENIED, stale, 2, true);
    m_Device->ClaimCompletion(CompletionKind::Query, 7);
    HRESULT status = E_FAIL;
    EXPECT_TRUE(m_Device->EndCompletion(CompletionKind::Query, &status));
    EXPECT_EQ(status, S_OK);
    EXPECT_EQ(QcBytes(m_Device), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(m_Device->m_MbnStatus, S_OK);
    EXPECT_TRUE(Host().HasLine(2, "\t Dropped 1 completion(s) of an abandoned command\n"));
}

INSTANTIATE_TEST_SUITE_P(Orders, EarlyCompletions,
                         testing::Values(EarlyOrder{"StaleFirst", true}, EarlyOrder{"StaleSecond", false}),
                         [](const testing::TestParamInfo<EarlyOrder>& param) { return param.param.name; });

// Completions of other clients' requests reach the sink too: however many of them arrive before the
// request id is known, in whatever order, the command's own is still there to be claimed.
TEST_F(CompletionTest, ManyStaleCompletionsBeforeTheRequestIdIsKnownDoNotPushTheOwnOneOut) {
    for (const ULONG stale : {2u, 3u, 40u}) {
        for (ULONG ownAt = 0; ownAt <= stale; ownAt += stale == 40u ? 13u : 1u) {
            SCOPED_TRACE("stale " + std::to_string(stale) + ", own completion at " + std::to_string(ownAt));
            const std::string dropped =
                "\t Dropped " + std::to_string(stale) + " completion(s) of an abandoned command\n";
            const size_t droppedBefore = CountLines(dropped);
            m_Device->BeginCompletion(CompletionKind::Query);
            ResetEvent(m_Device->m_EventOnQueryCommandComplete.get());
            const uint8_t own[] = {0x11, 0x22};
            for (ULONG i = 0; i <= stale; ++i) {
                if (i == ownAt) {
                    EXPECT_TRUE(m_Device->DeliverCompletion(CompletionKind::Query, 7, S_OK, own, 2, true));
                } else {
                    const uint8_t other[] = {0xDE, 0xAD, static_cast<uint8_t>(i)};
                    m_Device->DeliverCompletion(CompletionKind::Query, 100 + i, E_ACCESSDENIED, other, 3,
                                                true);
                }
            }
            m_Device->ClaimCompletion(CompletionKind::Query, 7);
            EXPECT_TRUE(Signalled(m_Device->m_EventOnQueryCommandComplete.get()));
            HRESULT status = E_FAIL;
            EXPECT_TRUE(m_Device->EndCompletion(CompletionKind::Query, &status));
            EXPECT_EQ(status, S_OK);
            EXPECT_EQ(QcBytes(m_Device), (std::vector<uint8_t>{0x11, 0x22}));
            EXPECT_EQ(CountLines(dropped), droppedBefore + 1);
        }
    }
}

// Through the whole command: its own answer and then two foreign completions arrive after the platform
// call has taken the command but before the issuing thread has claimed the id (the platform's own
// completion is held back; the test delivers these from a "platform" thread at that very moment).
struct ForeignCompletions {
    static StatusCode WriteLog(TypedBuffer* message, uint32_t level) {
        HostRecorder::WriteLog(message, level);
        const std::string text(reinterpret_cast<const char*>(message->Buffer));
        const std::string prefix = "\t QueryCommand call successful... waiting for callback -> requestID=";
        if (text.compare(0, prefix.size(), prefix) != 0)
            return QAVO_OK;
        const ULONG id = static_cast<ULONG>(std::stoul(text.substr(prefix.size())));
        IMbnDeviceServicesEvents* events = g_WwanDevice->m_MbnSinks.get();
        std::thread platform([events, id] {
            UniqueSafeArray own(MakeArray({0x36, 0x01, 0, 0})); // 310 tenths
            events->OnQueryCommandComplete(nullptr, 1, own.get(), S_OK, id);
            for (ULONG other : {id + 1000, id + 2000}) {
                UniqueSafeArray stale(MakeArray({0xE7, 0x03, 0, 0})); // 999 tenths
                events->OnQueryCommandComplete(nullptr, 1, stale.get(), S_OK, other);
            }
        });
        platform.join();
        return QAVO_OK;
    }
};

TEST_F(CompletionTest, AQueryIsAnsweredThoughForeignCompletionsFollowItsOwnBeforeItsId) {
    const int modem = AddModem();
    Configure();
    Fault(modem, MBNSIM_OP_QUERY, MBNSIM_FAULT_NEVER_COMPLETE);
    g_HostWriteLog = &ForeignCompletions::WriteLog;
    uint32_t degrees = 0;
    ASSERT_EQ(Temperature(&degrees), QAVO_OK) << std::hex << m_Device->LastError();
    EXPECT_EQ(degrees, 31u);
}

// A completion whose command gave up is accepted too late for it and sets the event after the next
// command of its kind has reset it: that wake must not end the next command's wait.
struct LateWake {
    static std::atomic<int>& Waits() {
        static std::atomic<int> waits{0};
        return waits;
    }
    static DWORD WINAPI Wait(HANDLE handle, DWORD milliseconds) {
        if (handle == WaitingDevice()->m_EventOnQueryCommandComplete.get() && Waits()++ == 0)
            SetEvent(handle); // the earlier command's late SetEvent
        return WaitForSingleObject(handle, milliseconds);
    }
};

TEST_F(CompletionTest, ALateWakeForAnEarlierCommandDoesNotEndTheWait) {
    ConfigureWithLateAnswers();
    LateWake::Waits() = 0;
    WaitThrough(&LateWake::Wait);
    uint32_t degrees = 0;
    ASSERT_EQ(Temperature(&degrees), QAVO_OK);
    EXPECT_EQ(degrees, 30u);
    EXPECT_EQ(LateWake::Waits().load(), 2) << "woken once early, then waited for its own completion";
}

TEST_F(CompletionTest, ACompletionAfterTheWaitEndedIsDropped) {
    m_Device->BeginCompletion(CompletionKind::Query);
    m_Device->ClaimCompletion(CompletionKind::Query, 7);
    m_Device->EndCompletion(CompletionKind::Query, nullptr);
    m_Device->m_QcLength = 0;
    const uint8_t late[] = {1, 2, 3};
    EXPECT_FALSE(m_Device->DeliverCompletion(CompletionKind::Query, 7, S_OK, late, 3, true));
    EXPECT_EQ(m_Device->m_QcLength, 0u);
    EXPECT_EQ(m_Device->m_Completions[static_cast<size_t>(CompletionKind::Query)].Stale, 1u);
}

// ---- A late answer of an abandoned query must not be reported as the current temperature ----

struct StaleInjection {
    // Before the real wait, the platform delivers the answer of an earlier, abandoned query.
    static DWORD WINAPI Wait(HANDLE handle, DWORD milliseconds) {
        CMbimDeviceInterface* device = WaitingDevice();
        const CommandCompletion& slot = device->m_Completions[static_cast<size_t>(CompletionKind::Query)];
        if (handle == device->m_EventOnQueryCommandComplete.get() && slot.IdKnown != 0) {
            UniqueSafeArray stale(MakeArray({0xE7, 0x03, 0, 0})); // 999 tenths
            IMbnDeviceServicesEvents* events = device->m_MbnSinks.get();
            events->OnQueryCommandComplete(nullptr, 1, stale.get(), S_OK, slot.RequestId + 1000);
        }
        return WaitForSingleObject(handle, milliseconds);
    }
};

TEST_F(CompletionTest, AStaleTemperatureIsNotTakenForTheCurrentOne) {
    ConfigureWithLateAnswers(); // the current answer comes after the stale one
    WaitThrough(&StaleInjection::Wait);
    uint32_t degrees = 0;
    ASSERT_EQ(Temperature(&degrees), QAVO_OK);
    EXPECT_EQ(degrees, 30u);
    EXPECT_TRUE(Traced("Dropped a completion no command waits for"));
}

// ---- A set completion that outlasts its waiter never writes into the waiter's buffer ----

// The sink's platform thread is held at the first traced response byte, that is after it has seen a
// set waiting and while it copies, until the test lets it go on.
constexpr const char* kFirstResponseByte = "AB ";

struct RacingSetCompletion {
    static std::thread& Platform() {
        static std::thread thread;
        return thread;
    }
    // The set's own completion starts on a "platform" thread while the set waits; the wait then times
    // out while that completion is still copying.
    static DWORD WINAPI Wait(HANDLE handle, DWORD milliseconds) {
        CMbimDeviceInterface* device = WaitingDevice();
        if (handle != device->m_EventOnSetCommandComplete.get())
            return WaitForSingleObject(handle, milliseconds);
        const ULONG requestId = device->m_Completions[static_cast<size_t>(CompletionKind::Set)].RequestId;
        IMbnDeviceServicesEvents* events = device->m_MbnSinks.get();
        Platform() = std::thread([events, requestId] {
            UniqueSafeArray echo(MakeArray(std::vector<uint8_t>(kThresholdPayloadSize, 0xAB)));
            events->OnSetCommandComplete(nullptr, 1, echo.get(), S_OK, requestId);
        });
        EXPECT_TRUE(HostRecorder::Instance().WaitHoldingLine());
        return WAIT_TIMEOUT;
    }
};

TEST_F(CompletionTest, ASetCompletionStillCopyingWhenTheWaitEndsLeavesTheBufferAlone) {
    const int modem = AddModem();
    ASSERT_EQ(m_Device->InitManagers(), S_OK);
    const std::wstring id = InterfaceId(modem);
    ASSERT_EQ(m_Device->ConnectInterface(id.c_str()), S_OK);
    ASSERT_TRUE(m_Device->OpenCommandSession(id.c_str(), VendorDeviceServiceId));
    Fault(modem, MBNSIM_OP_SET, MBNSIM_FAULT_NEVER_COMPLETE); // the test delivers the completion
    WaitThrough(&RacingSetCompletion::Wait);
    Host().HoldLine(kFirstResponseByte);

    std::vector<uint8_t> payload(kThresholdPayloadSize, 0x01);
    std::vector<uint8_t> buffer(kThresholdPayloadSize, 0xCC);
    ULONG length = kThresholdPayloadSize;
    EXPECT_FALSE(m_Device->SetCommand(id.c_str(), VendorDeviceServiceId, ThermalCommandId,
                                      kThresholdPayloadSize, payload.data(), &length, buffer.data()));
    EXPECT_EQ(m_Device->LastError(), static_cast<HRESULT>(0x80070102));
    m_Device->m_WaitForCompletion = nullptr;
    // The caller has returned: its buffer now belongs to someone else.
    std::fill(buffer.begin(), buffer.end(), 0xEE);
    Host().ReleaseLine();
    RacingSetCompletion::Platform().join();
    for (uint8_t b : buffer)
        ASSERT_EQ(b, 0xEE) << "the late completion wrote into the caller's buffer";
    EXPECT_TRUE(Traced("Dropped a completion no command waits for"));
}

// ---- A callback racing with the device's destruction ----

// A radio-change callback is held inside its guard, right after it found the device, at this line.
// Once let go it is still inside the guard: the device must outlive it, and a wrong destruction gets
// every chance to finish before the guard ends.
struct HeldInsideTheGuard {
    static constexpr const char* kLine = "\t *****Received OnRadioStateChange(1) Event\n";
    static std::atomic<bool>& Destroyed() {
        static std::atomic<bool> destroyed{false};
        return destroyed;
    }
    static std::atomic<bool>& DestroyedWhileHeld() {
        static std::atomic<bool> destroyed{false};
        return destroyed;
    }
    static StatusCode WriteLog(TypedBuffer* message, uint32_t level) {
        HostRecorder::WriteLog(message, level); // holds the line until the test releases it
        if (std::string(reinterpret_cast<const char*>(message->Buffer)) != kLine)
            return QAVO_OK;
        for (int i = 0; i < 200 && !Destroyed(); ++i)
            std::this_thread::yield();
        DestroyedWhileHeld() = Destroyed().load();
        return QAVO_OK;
    }
};

TEST_F(CompletionTest, DestructionWaitsForACallbackThatFoundTheDevice) {
    Host().HoldLine(HeldInsideTheGuard::kLine);
    HeldInsideTheGuard::Destroyed() = false;
    g_HostWriteLog = &HeldInsideTheGuard::WriteLog;
    IMbnRadioEvents* events = m_Device->m_MbnSinks.get();
    m_Device->m_MbnSinks->AddRef(); // as the platform holds a subscribed sink
    FakeRadio radio;
    std::thread platform([events, &radio] { events->OnRadioStateChange(&radio); });
    ASSERT_TRUE(Host().WaitHoldingLine());

    CMbimDeviceInterface* device = WithdrawWwanDevice();
    m_Device = nullptr;
    std::thread shutdown([device] {
        device->Release();
        HeldInsideTheGuard::Destroyed() = true;
    });
    // Retiring the device comes first in its destruction: once no new guard finds it, the
    // destruction is waiting for the one that is held.
    for (;;) {
        CurrentDevice probe;
        if (!probe)
            break;
        std::this_thread::yield();
    }
    Host().ReleaseLine();
    platform.join();
    shutdown.join();
    EXPECT_FALSE(HeldInsideTheGuard::DestroyedWhileHeld().load());
    EXPECT_TRUE(HeldInsideTheGuard::Destroyed().load());
    events->Release();
}

TEST_F(CompletionTest, AGuardFindsTheDeviceUntilItsDestructionRetiresIt) {
    {
        CurrentDevice guard;
        EXPECT_EQ(guard.get(), m_Device);
    }
    CMbimDeviceInterface* device = WithdrawWwanDevice();
    EXPECT_EQ(g_WwanDevice, nullptr);
    {
        CurrentDevice guard;
        EXPECT_EQ(guard.get(), device) << "still talking to the platform";
    }
    device->Release();
    m_Device = nullptr;
    CurrentDevice guard;
    EXPECT_FALSE(guard);
}

} // namespace
} // namespace qavo_test
