// Validation of get and set requests before anything reaches the device: null records and buffers,
// opcode records too short to hold an opcode, unknown opcodes, and the host context that every get
// and set takes first.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "tests/support/module_fixture.h"

namespace ith {
namespace {

// Get and set requests are sent in broken or unknown forms, and the host's call log and the
// caller's buffers are the evidence: a malformed request leaves one trace line and untouched
// buffers, while an unknown get opcode clears the first four reply bytes if they fit. Where a
// record has to be broken, or looked at afterwards, the raw entry points from action.get() and
// action.set() are called; otherwise the Get and Set helpers take the opcode as text. The last
// test needs a simulated modem, since the stored context becomes visible only when an event
// arrives.
enum class Broken { OpcodeRecord, OpcodeBuffer, DataRecord, DataBuffer, ShortOpcode };

// One table serves both directions; isSet picks the entry point and the opcode, PAT0 or _TMP. The
// level is part of the case because null arguments are traced at 4 for a get but at 1 for a set,
// while a short opcode is traced at 1 for both.
struct RequestCase {
    const char* name;
    bool isSet;
    Broken broken;
    Status expected;
    const char* line;
    uint32_t level;
};

class RequestValidation : public ModuleTest, public ::testing::WithParamInterface<RequestCase> {};

TEST_P(RequestValidation, IsRefusedWithItsStatusAndLineAndNothingWritten) {
    const RequestCase& c = GetParam();
    // Verbosity 4 is needed to hear the null-argument lines of a get. Clearing afterwards drops
    // the lines from create, so exactly one call must remain.
    ASSERT_EQ(action.Create(4), kOk);
    host().Clear();

    // The opcode lives in a heap block of exactly BufferSize bytes, so reading past it is caught.
    const uint32_t opcodeBytes = c.broken == Broken::ShortOpcode ? 3 : 4;
    std::unique_ptr<uint8_t[]> opcodeText(new uint8_t[opcodeBytes]);
    // For the short case only 3 bytes are copied, _TM or PAT, and both sizes in the record say 3.
    std::memcpy(opcodeText.get(), c.isSet ? "PAT0" : "_TMP", opcodeBytes);
    HostBuffer opcode{kDataUInt32, opcodeText.get(), opcodeBytes, opcodeBytes};
    HostData data(kDataUInt32, 8, 0xAA);
    // DataSize 5 matches neither the 8-byte buffer nor a 4-byte value, so a write to it would
    // stand out.
    data.record.DataSize = 5;

    HostBuffer* opcodeRecord = &opcode;
    HostBuffer* dataRecord = &data.record;
    switch (c.broken) {
    case Broken::OpcodeRecord:
        opcodeRecord = nullptr;
        break;
    case Broken::OpcodeBuffer:
        opcode.Buffer = nullptr;
        break;
    case Broken::DataRecord:
        dataRecord = nullptr;
        break;
    case Broken::DataBuffer:
        data.record.Buffer = nullptr;
        break;
    // Nothing to break here: the 3-byte opcode was already built above.
    case Broken::ShortOpcode:
        break;
    }

    void* const context = Context(0x5000);
    // The two signatures differ: a get takes one more pointer between the opcode and the data
    // record, five nulls here against four for a set.
    const Status status = c.isSet ? action.set()(nullptr, context, nullptr, opcodeRecord, nullptr, nullptr,
                                                 nullptr, nullptr, dataRecord)
                                  : action.get()(nullptr, context, nullptr, opcodeRecord, nullptr, nullptr,
                                                 nullptr, nullptr, nullptr, dataRecord);
    EXPECT_EQ(status, c.expected);

    const std::vector<HostCall> calls = host().Calls();
    ASSERT_EQ(calls.size(), 1u) << "one line, no device request";
    EXPECT_EQ(calls[0].text, c.line);
    EXPECT_EQ(calls[0].level, c.level);
    EXPECT_EQ(data.bytes, std::vector<uint8_t>(8, 0xAA));
    EXPECT_EQ(data.record.DataSize, 5u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, RequestValidation,
    ::testing::Values(RequestCase{"getNullOpcode", false, Broken::OpcodeRecord, kParameterIsNull,
                                  "Input Parameter is NULL\n", 4},
                      RequestCase{"getNullOpcodeBuffer", false, Broken::OpcodeBuffer, kParameterIsNull,
                                  "Input Parameter is NULL\n", 4},
                      RequestCase{"getNullResponse", false, Broken::DataRecord, kParameterIsNull,
                                  "Input Parameter is NULL\n", 4},
                      RequestCase{"getNullResponseBuffer", false, Broken::DataBuffer, kParameterIsNull,
                                  "Input Parameter is NULL\n", 4},
                      RequestCase{"getOpcodeOf3Bytes", false, Broken::ShortOpcode, kReqSizeTypeMismatch,
                                  "Input parameter size mismatch\n", 1},
                      RequestCase{"setNullOpcode", true, Broken::OpcodeRecord, kParameterIsNull,
                                  "Input Parameter is NULL\n", 1},
                      RequestCase{"setNullOpcodeBuffer", true, Broken::OpcodeBuffer, kParameterIsNull,
                                  "Input Parameter is NULL\n", 1},
                      RequestCase{"setNullRequest", true, Broken::DataRecord, kParameterIsNull,
                                  "Input Parameter is NULL\n", 1},
                      RequestCase{"setNullRequestBuffer", true, Broken::DataBuffer, kParameterIsNull,
                                  "Input Parameter is NULL\n", 1},
                      RequestCase{"setOpcodeOf3Bytes", true, Broken::ShortOpcode, kReqSizeTypeMismatch,
                                  "Input parameter size mismatch\n", 1}),
    CaseName<RequestCase>);

TEST_F(ModuleTest, UnknownGetOpcodeWritesZeroIntoTheFirstFourBytesOnly) {
    ASSERT_EQ(action.Create(2), kOk);

    HostData reply(kDataUInt32, 8, 0xAA);
    reply.record.DataSize = 77;
    EXPECT_EQ(action.Get("ABCD", reply), kNotImplemented);
    EXPECT_EQ(reply.bytes, (std::vector<uint8_t>{0, 0, 0, 0, 0xAA, 0xAA, 0xAA, 0xAA}));
    // The size stays at 77 even though four bytes were written, so a caller can't take DataSize as
    // the length of the zero.
    EXPECT_EQ(reply.record.DataSize, 77u);
    EXPECT_TRUE(host().HasLine("Invalid Opcode returning 0\n"));

    // A set opcode is not a get opcode.
    HostData setOpcodeReply(kDataUInt32, 4, 0xAA);
    EXPECT_EQ(action.Get("PAT0", setOpcodeReply), kNotImplemented);
    EXPECT_EQ(setOpcodeReply.U32(), 0u);

    // Too small to hold the zero: left alone.
    HostData tiny(kDataUInt32, 3, 0xAA);
    EXPECT_EQ(action.Get("ABCD", tiny), kNotImplemented);
    EXPECT_EQ(tiny.bytes, std::vector<uint8_t>(3, 0xAA));
}

TEST_F(ModuleTest, UnknownSetOpcodeWritesNothing) {
    ASSERT_EQ(action.Create(2), kOk);
    for (const char* opcode : {"ABCD", "_TMP", "PPSS"}) {
        OpcodeRecord op(opcode);
        HostData request(kDataUInt32, 4, 0xAA);
        request.record.DataSize = 4;
        // The raw entry point is used so that the request record stays in the test's hands and can
        // be compared after the call.
        EXPECT_EQ(action.set()(nullptr, nullptr, nullptr, &op.record, nullptr, nullptr, nullptr, nullptr,
                               &request.record),
                  kNotImplemented)
            << opcode;
        EXPECT_EQ(request.bytes, std::vector<uint8_t>(4, 0xAA)) << opcode;
        EXPECT_EQ(request.record.DataSize, 4u) << opcode;
    }
    EXPECT_EQ(host().CountLine("Invalid Opcode returning 0\n"), 3u);
}

TEST_F(ModuleTest, OpcodesAreTracedAsDecimalNumbers) {
    ASSERT_EQ(action.Create(3), kOk);
    HostData reply(kDataUInt32, 4);
    action.Get("ABCD", reply);
    // The four characters are read as a little-endian number: A is 0x41 in the lowest byte and D
    // is 0x44 in the highest, which is traced as 1145258561.
    const uint32_t abcd = 0x44434241;
    EXPECT_TRUE(host().HasLine("ActionExecuteGet opcode:" + std::to_string(abcd) + "\n"));
    EXPECT_TRUE(host().HasLine("Opcode : " + std::to_string(abcd) + "\n"));
    // The 9 passed here does not show up in the trace: for this unknown opcode both lines give
    // Param : 0.
    action.Set("ABCD", 9);
    EXPECT_TRUE(host().HasLine("Opcode : " + std::to_string(abcd) + " Param : 0\n"));
    EXPECT_TRUE(host().HasLine("ActionExecuteSet opcode:" + std::to_string(abcd) + " Param : 0\n"));
}

TEST_F(ModuleTest, EveryGetAndSetTakesTheHostContextBeforeAnyCheckAndEventsCarryIt) {
    const int modem = AddModem();
    ASSERT_GT(modem, 0);
    ASSERT_EQ(action.Create(1), kOk);
    HostData reply(kDataUInt32, 4);
    // A different context for each call shows which one was stored last: the first event below
    // must carry 0x2222, not the 0x1111 of this successful get.
    ASSERT_EQ(action.Get("_TMP", reply, Context(0x1111)), kOk);
    ASSERT_EQ(reply.U32(), 35u);

    // A get refused for its 3-byte opcode record still leaves its context behind ...
    uint8_t shortText[3] = {'_', 'T', 'M'};
    HostBuffer shortOpcode{kDataUInt32, shortText, 3, 3};
    EXPECT_EQ(action.get()(nullptr, Context(0x2222), nullptr, &shortOpcode, nullptr, nullptr, nullptr,
                           nullptr, nullptr, &reply.record),
              kReqSizeTypeMismatch);
    // ... which the next event carries.
    ASSERT_EQ(mbnsim_notify_thermal(modem), 0);
    ASSERT_TRUE(host().WaitForEvent(kEventTempThresholdCrossed, kEventWait));
    EXPECT_EQ(host().EventsOf(kEventTempThresholdCrossed)[0].context, Context(0x2222));

    // So does a set refused for a null request.
    OpcodeRecord op("SPPC");
    EXPECT_EQ(action.set()(nullptr, Context(0x3333), nullptr, &op.record, nullptr, nullptr, nullptr, nullptr,
                           nullptr),
              kParameterIsNull);
    // The set was refused for its null request, so the suspend event has to be provoked by
    // switching the radio in the simulated modem.
    ASSERT_EQ(mbnsim_modem_set_radio(modem, 0, -1), 0);
    ASSERT_TRUE(host().WaitForEvent(kEventSuspend, kEventWait));
    const HostCall suspend = host().EventsOf(kEventSuspend)[0];
    EXPECT_EQ(suspend.context, Context(0x3333));
    EXPECT_EQ(suspend.domain, kDomainId);
    EXPECT_FALSE(suspend.hasData);
}

} // namespace
} // namespace ith
