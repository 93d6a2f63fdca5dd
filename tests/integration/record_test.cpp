// The interface record as the host exchanges it: what GetActionInterface checks and writes, what
// ActionCreate takes over, and the registration for verbosity changes.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "tests/support/module_fixture.h"

namespace ith {
namespace {

// Fills the host's record before the call, so a byte the module writes stands out against the
// snapshot taken just before.
constexpr uint8_t kHostFill = 0xA5;

GetActionInterfaceFn Entry() {
    return LoadedModule::Get().GetActionInterface();
}

// One record offered to GetActionInterface. sizeField is what the header claims and bytes is what
// the test allocates, so the two can disagree: oneByteShort claims 221 over 222 real bytes, which
// keeps the whole layout readable for the comparison afterwards.
struct RecordCase {
    const char* name;
    uint32_t type;
    uint16_t sizeField;
    size_t bytes; // how large the host's record really is
    Status expected;
};

// Also carries a TEST_F below. That works as long as the plain test never calls GetParam, which
// has a value only in the TEST_P instances.
class RecordCheck : public ModuleTest, public ::testing::WithParamInterface<RecordCase> {};

TEST_P(RecordCheck, GetActionInterfaceChecksTypeAndSizeAndFillsOnlyTheModulesFields) {
    const RecordCase& c = GetParam();
    InterfaceRecord record(c.bytes, kHostFill);
    record.Put<uint32_t>(at::InterfaceType, c.type);
    record.Put<uint16_t>(at::InterfaceSize, c.sizeField);
    record.Put<uint16_t>(at::InterfaceVersion, 7); // the version is not checked here, only written
    // Taken after the three header fields are put in, so any difference found later was made by
    // the module and not by this setup.
    const std::vector<uint8_t> before = record.bytes();

    ASSERT_EQ(Entry()(record.data()), c.expected);

    if (c.expected != kOk) {
        EXPECT_EQ(record.bytes(), before) << "a refused record is left alone";
        return;
    }
    EXPECT_EQ(record.Read<uint16_t>(at::InterfaceVersion), 2);
    // Written back and not merely checked: in the "larger" case the host put 300 here and reads
    // 222 afterwards.
    EXPECT_EQ(record.Read<uint16_t>(at::InterfaceSize), 222);
    EXPECT_EQ(record.Read<uint32_t>(at::ActionType), 50u);
    EXPECT_EQ(record.Read<uint16_t>(at::ActionAttribute), 2);
    EXPECT_EQ(record.Text(at::Name, 64), "DOV_WWAN");
    EXPECT_EQ(record.Text(at::Description, 64), "DOV WWAN Mobile Broadband Action");
    for (size_t field : {at::Create, at::Destroy, at::ExecuteGet, at::ExecuteSet, at::ReceiveEvent})
        EXPECT_NE(record.Read<uint64_t>(field), 0u) << "entry point at " << field;

    // The host's bytes: 12-15, its functions and verbosity at 186-213, 214-221, and whatever lies
    // beyond 222 in a larger record.
    auto untouched = [&](size_t from, size_t to) {
        // Half-open range, so equal bounds check nothing. That is the last call below for a
        // 222-byte record; with 300 bytes it covers 222 to 299.
        for (size_t i = from; i < to; ++i)
            EXPECT_EQ(record.bytes()[i], before[i]) << "host byte " << i;
    };
    untouched(12, 16);
    untouched(at::SendEvent, at::End);
    untouched(at::End, c.bytes);
}

// A larger size is accepted and a smaller one refused, so the size is a minimum, while the type
// has to match exactly: 3 and 0 both fail with a correct size.
INSTANTIATE_TEST_SUITE_P(Records, RecordCheck,
                         ::testing::Values(RecordCase{"exact", 2, 222, 222, kOk},
                                           RecordCase{"larger", 2, 300, 300, kOk},
                                           RecordCase{"oneByteShort", 2, 221, 222, kNotSupported},
                                           RecordCase{"wrongType", 3, 222, 222, kNotSupported},
                                           RecordCase{"typeZero", 0, 222, 222, kNotSupported}),
                         CaseName<RecordCase>);

TEST_F(RecordCheck, NullRecordIsRefused) {
    EXPECT_EQ(Entry()(nullptr), kParameterIsNull);
}

// The refusals are kNotSupported although an instance is running, whereas a well-formed second
// create gets kUnspecified further down. The header is therefore judged before the running
// instance is.
TEST_F(ModuleTest, CreateRefusesWhatGetActionInterfaceAcceptedWhenTheVersionIsNot2) {
    // A running instance has recorded the host's write-log function, so the refusal is heard.
    ASSERT_EQ(action.Create(1), kOk);

    InterfaceRecord record;
    record.PrepareHeader(222, 7);
    ASSERT_EQ(Entry()(record.data()), kOk);
    EXPECT_EQ(record.Read<uint16_t>(at::InterfaceVersion), 2) << "GetActionInterface writes version 2";

    // GetActionInterface has just replaced the 7 with 2, so the wrong version must be put back for
    // ActionCreate to see it.
    record.Put<uint16_t>(at::InterfaceVersion, 7);
    // A non-null marker that no create would hand out: if a refused call wrote a null or a handle
    // of its own, the comparison at the end would notice either.
    void* slot = &record;
    EXPECT_EQ(action.create()(record.data(), &slot), kNotSupported);
    EXPECT_TRUE(host().HasLine("Interface not supported: Type = 2, size = 222, ver = 7; Req 2:222:2"));

    // The version is made right again so that only the size is wrong. The trace names what was
    // found, then what is required as type:size:version.
    record.Put<uint16_t>(at::InterfaceVersion, 2);
    record.Put<uint16_t>(at::InterfaceSize, 221);
    EXPECT_EQ(action.create()(record.data(), &slot), kNotSupported);
    EXPECT_TRUE(host().HasLine("Interface not supported: Type = 2, size = 221, ver = 2; Req 2:222:2"));
    EXPECT_EQ(slot, &record) << "a refused create leaves the handle slot alone";
}

TEST_F(ModuleTest, CreateWithNullArgumentsIsRefusedWithoutTrace) {
    ASSERT_EQ(action.Create(4), kOk);
    // Drops what the successful create logged and registered, so the empty call list at the end
    // speaks only for the two refused calls. Verbosity 4 lets detailed lines through, which makes
    // that silence meaningful.
    host().Clear();

    void* slot = nullptr;
    EXPECT_EQ(action.create()(action.record().data(), nullptr), kParameterIsNull);
    EXPECT_EQ(action.create()(nullptr, &slot), kParameterIsNull);
    EXPECT_TRUE(host().Calls().empty());
}

TEST_F(ModuleTest, CreateGivesANullHandleCopiesTheVerbosityAndRegistersForVerbosityChanges) {
    ASSERT_EQ(action.Create(4), kOk);
    // Null is the handle of a successful create here, so success has to be read from the status
    // and not from the handle.
    EXPECT_EQ(action.handle(), nullptr);

    std::vector<HostCall> registrations;
    for (const HostCall& call : host().Calls()) {
        if (call.kind == HostCall::Kind::Register)
            registrations.push_back(call);
    }
    ASSERT_EQ(registrations.size(), 1u);
    EXPECT_EQ(registrations[0].actionType, 50u);
    EXPECT_EQ(registrations[0].event, kEventLogVerbosityChanged);
    EXPECT_EQ(registrations[0].flag, 1);
    // Level 4 reaches the host because the record said 4.
    EXPECT_TRUE(host().HasLine("WWAN DOV is registering for event: QAVO_EVENT_LOG_VERBOSITY_CHANGED \n"));
    const std::vector<std::string> lines = host().Lines();
    ASSERT_FALSE(lines.empty());
    // rfind with position 0 is a starts-with test; the rest of the line holds an address that
    // changes from run to run.
    EXPECT_EQ(lines.front().rfind("ActionCreate v2IfacePtr [0", 0), 0u) << lines.front();

    host().Clear();
    ASSERT_EQ(action.Destroy(), kOk);
    // Both the host's call list and the local vector are emptied, otherwise the registration made
    // by create would be counted again and the size would be 2.
    registrations.clear();
    for (const HostCall& call : host().Calls()) {
        if (call.kind == HostCall::Kind::Register)
            registrations.push_back(call);
    }
    ASSERT_EQ(registrations.size(), 1u) << "destroy unregisters, once";
    EXPECT_EQ(registrations[0].actionType, 50u);
    EXPECT_EQ(registrations[0].event, kEventLogVerbosityChanged);
    EXPECT_EQ(registrations[0].flag, 0);
    EXPECT_FALSE(registrations[0].afterClose);
}

TEST_F(ModuleTest, LinesAboveTheHostsVerbosityStayInsideAndTheIdentityLineIsExact) {
    ASSERT_EQ(action.Create(3), kOk);
    for (const HostCall& call : host().Calls()) {
        if (call.kind == HostCall::Kind::Log) {
            EXPECT_LE(call.level, 3u) << call.text;
        }
    }
    // The same line is expected at verbosity 4 in the test above, so its absence at 3 shows the
    // filter at work and not a missing trace.
    EXPECT_FALSE(host().HasLine("WWAN DOV is registering for event: QAVO_EVENT_LOG_VERBOSITY_CHANGED \n"));

    // This second record has no host functions of its own; the call is traced through the host
    // that the running instance recorded at create.
    InterfaceRecord other;
    other.PrepareHeader(222);
    ASSERT_EQ(Entry()(other.data()), kOk);
    EXPECT_TRUE(host().HasLine("qavo_uf_action_iface --> DOV_WWAN[GetActionInterface]\n"));
    for (const HostCall& call : host().Calls()) {
        if (call.kind == HostCall::Kind::Log) {
            EXPECT_EQ(call.dataType, kDataString);
            // The announced size has to cover the terminating zero as well: a line of 10
            // characters needs at least 11.
            EXPECT_GE(call.dataBufferSize, call.text.size() + 1);
        }
    }
}

// One ReceiveEvent call. bufferSize is the size claimed in the record, not the storage behind it,
// and value is always stored as four bytes, even when the claim is smaller.
struct VerbosityCase {
    const char* name;
    uint32_t eventType;
    bool nullRecord;
    bool nullBuffer;
    uint32_t bufferSize;
    uint32_t value;
    Status expected;
    bool levelFourHeard; // a level-4 line reaches the host afterwards
};

class VerbosityEvent : public ModuleTest, public ::testing::WithParamInterface<VerbosityCase> {};

TEST_P(VerbosityEvent, ReceiveEventTakesOnlyAWellFormedVerbosityChange) {
    const VerbosityCase& c = GetParam();
    ASSERT_EQ(action.Create(1), kOk);

    // Eight real bytes back every claimed size in the table (2, 4 and 8), so a wrong claim never
    // makes the module read outside the storage.
    HostData data(kDataUInt32, 8);
    std::memcpy(data.bytes.data(), &c.value, sizeof c.value);
    data.record.BufferSize = c.bufferSize;
    if (c.nullBuffer)
        data.record.Buffer = nullptr;
    // Whether the event took effect is not visible in the status alone: other events also return
    // kOk. The lines provoked below tell the cases apart.
    EXPECT_EQ(action.ReceiveEvent(c.eventType, c.nullRecord ? nullptr : &data.record), c.expected);

    // An unknown opcode traces at level 2; a ReceiveEvent with 4 makes level 4 heard.
    host().Clear();
    HostData reply(kDataUInt32, 4);
    EXPECT_EQ(action.Get("XXXX", reply), kNotImplemented);
    InterfaceRecord other;
    other.PrepareHeader(222);
    ASSERT_EQ(Entry()(other.data()), kOk);
    // The expected line is rebuilt from the record's address as 16 upper-case hex digits; text has
    // 17 places for the terminating zero. HasLine is compared with levelFourHeard, so the test
    // fails both when the line is missing and when it is heard wrongly.
    EXPECT_EQ(host().HasLine("GetActionInterface actInterface [0x" +
                             [&] {
                                 char text[17];
                                 std::snprintf(text, sizeof text, "%016llX",
                                               static_cast<unsigned long long>(
                                                   reinterpret_cast<uintptr_t>(other.data())));
                                 return std::string(text);
                             }() +
                             "]\n"),
              c.levelFourHeard);
    EXPECT_EQ(host().HasLine("Invalid Opcode returning 0\n"), c.levelFourHeard);
}

// The event type is looked at first: 33 with null data is still kOk, while 34 with null data is
// refused. For 34 the claimed size must be at least 4, so 2 is out of bounds and 8 is accepted.
INSTANTIATE_TEST_SUITE_P(
    Events, VerbosityEvent,
    ::testing::Values(VerbosityCase{"otherEventNullData", 33, true, false, 4, 4, kOk, false},
                      VerbosityCase{"otherEventWithData", 16, false, false, 4, 4, kOk, false},
                      VerbosityCase{"nullData", 34, true, false, 4, 4, kParameterIsNull, false},
                      VerbosityCase{"nullBuffer", 34, false, true, 4, 4, kParameterIsNull, false},
                      VerbosityCase{"twoBytes", 34, false, false, 2, 4, kParameterIsOutOfBounds, false},
                      VerbosityCase{"four", 34, false, false, 4, 4, kOk, true},
                      VerbosityCase{"fourInALargerBuffer", 34, false, false, 8, 4, kOk, true}),
    CaseName<VerbosityCase>);

TEST_F(ModuleTest, VerbosityChangeIsTracedWithTheNewValue) {
    ASSERT_EQ(action.Create(1), kOk);
    HostData data(kDataUInt32, 4);
    const uint32_t three = 3;
    std::memcpy(data.bytes.data(), &three, sizeof three);
    EXPECT_EQ(action.ReceiveEvent(kEventLogVerbosityChanged, &data.record), kOk);
    EXPECT_TRUE(host().HasLine("Trace verbosity changed to 3\n"));
}

} // namespace
} // namespace ith

namespace ith {
namespace {

// A second host, whose functions only count: nothing but the refusal's own line may reach them while
// the first instance runs.
std::atomic<int> s_SecondHostCalls{0};
// The log lines need a lock where the counter is atomic: the module has threads of its own, and
// the test thread reads and clears this vector.
std::mutex s_SecondHostLock;
std::vector<std::string> s_SecondHostLines;
// Stores level and text as one string, such as "1:" followed by the line, so a single comparison
// checks both. The text is read up to its terminating zero, not by the buffer's size.
Status SecondHostLog(HostBuffer* message, uint32_t level) {
    const std::lock_guard<std::mutex> hold(s_SecondHostLock);
    s_SecondHostLines.push_back(std::to_string(level) + ":" + reinterpret_cast<const char*>(message->Buffer));
    return kOk;
}
// Shares its counter with the register function below; a final count of zero therefore rules out
// events and registrations together.
Status SecondHostSend(void*, uint32_t, uint16_t, HostBuffer*) {
    ++s_SecondHostCalls;
    return kOk;
}
Status SecondHostRegister(uint32_t, uint32_t, uint8_t) {
    ++s_SecondHostCalls;
    return kOk;
}

TEST_F(ModuleTest, ARefusedSecondCreateLeavesTheRunningInstanceItsHostAndItsVerbosity) {
    const int modem = AddModem();
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(1), kOk);
    // The counter is a global and outlives a test run, so it starts from zero here.
    s_SecondHostCalls = 0;

    InterfaceRecord second;
    second.PrepareHeader(at::End);
    ASSERT_EQ(LoadedModule::Get().GetActionInterface()(second.data()), kOk);
    // The host's fields can be set after GetActionInterface because that call leaves them alone.
    // Verbosity 4 differs from the running instance's 1, so a takeover would show up as extra
    // lines.
    second.Put<uint32_t>(at::TraceLevel, 4);
    second.Put<WriteLogFn>(at::WriteLog, &SecondHostLog);
    second.Put<SendEventFn>(at::SendEvent, &SecondHostSend);
    second.Put<RegisterEventFn>(at::RegisterEvent, &SecondHostRegister);
    void* secondHandle = nullptr;
    EXPECT_EQ(FieldFunction<CreateFn>(second, at::Create)(second.data(), &secondHandle), kUnspecified);
    EXPECT_NE(secondHandle, nullptr) << "the refused caller's handle must differ from the running one";
    {
        // Held only for this block. SecondHostLog takes the same non-recursive mutex, so keeping
        // it during the module calls that follow could block them.
        const std::lock_guard<std::mutex> hold(s_SecondHostLock);
        EXPECT_EQ(s_SecondHostLines, std::vector<std::string>{"1:\nInitialization failed.\n"})
            << "the refused caller reads why in its own log, and nothing else";
        // Removes the one permitted line, so the check at the end demands that nothing more
        // arrived after the refusal.
        s_SecondHostLines.clear();
    }

    // The running instance still answers with its own host and verbosity 1.
    HostData reply(kDataUInt32, 4);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), 35u);
    ASSERT_EQ(mbnsim_notify_thermal(modem), 0);
    // Waiting for the event first means the notification has gone through the module before the
    // absence of its verbose line is checked.
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kEventWait));
    EXPECT_FALSE(host().HasLine("Sending QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED event to QAVO\n"))
        << "the refused create's verbosity 4 took over";

    // Destroying through the refused caller's handle leaves the running instance alone.
    EXPECT_NE(FieldFunction<DestroyFn>(second, at::Destroy)(secondHandle), kOk);
    ASSERT_EQ(action.Get("_TMP", reply), kOk);
    EXPECT_EQ(reply.U32(), 35u);
    EXPECT_EQ(s_SecondHostCalls.load(), 0);
    const std::lock_guard<std::mutex> hold(s_SecondHostLock);
    EXPECT_TRUE(s_SecondHostLines.empty());
}

} // namespace
} // namespace ith
