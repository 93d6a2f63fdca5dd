// OnEventNotification: which notifications reach the host as which events, what is stored as the
// device's RF channels, and which payloads are refused.
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "rf/act_freq_info.h"
#include "tests/rf/rf_fixture.h"

namespace qavo_test {
namespace {

// Sends notifications to the sink of a test device and checks the events at the host, the trace
// lines, the device's current and previous channels, and the sink's own copy of the payload. ACT
// payloads pass length and element type checks, are decoded into three records and compared with
// the stored ones; the differences decide which events are raised. Thermal notifications raise
// their event without a look at the content. Tests about changes first store a known set and reset
// the host, since the comparison depends on what the device already holds. The last tests call the
// length and count helpers directly.
constexpr uint32_t kRfProfile = QAVO_EVENT_RF_PROFILE_CHANGED;
constexpr uint32_t kRfStatus = QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED;
constexpr uint32_t kThreshold = QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED;
const std::string kParseError = "\tError in parsing ACT Frequency Info. ACT Event not Sent\n";

class EventNotificationTest : public RfDeviceTest {
  protected:
    // Returns a copy, so a value taken before a notification does not change with it.
    RfChannelRecord Current(size_t k) const { return m_Device->m_RfChannelInfo[k]; }
    // The set that was current before the last accepted payload.
    RfChannelRecord Previous(size_t k) const { return m_Device->m_PreviousRfChannelInfo[k]; }

    // Stores a first set of channels and forgets what the host saw of it.
    void Prime(const RfChannelRecord (&records)[3]) {
        // Goes through the ordinary notification path, so the starting channels are decoded and
        // stored just like those under test.
        ASSERT_EQ(NotifyAct(ActPayload(records)), S_OK);
        Host().Reset();
    }
};

// ---- Payload length ----

struct LengthCase {
    const char* name;
    // Size of the payload in bytes; 84 is the 12-byte header plus three records of 24 bytes.
    size_t length;
    bool accepted;
    const char* refusal; // the first level-1 line of a refused payload
};

// Runs the same body for accepted and refused lengths; the flag in the case selects which checks
// apply.
class ActLengthTest : public EventNotificationTest, public testing::WithParamInterface<LengthCase> {};

TEST_P(ActLengthTest, AcceptsOnly24To84Bytes) {
    const LengthCase& c = GetParam();
    const RfChannelRecord channels[3] = {Channel(1800, 20, 3, 4, 2), Channel(2100, 10, 5, 6, 2),
                                         Channel(0x123456789A, 5, 7, 8, 2)};
    const HRESULT hr = NotifyAct(ActPayload(channels, 1, c.length));

    if (c.accepted) {
        EXPECT_EQ(hr, S_OK);
        // Only this field is compared because the shortest accepted payload ends in the middle of
        // record 0. The braces make a copy, so the macro holds no reference to the member itself.
        EXPECT_EQ(uint64_t{Current(0).CenterFrequency}, 1800u);
        EXPECT_FALSE(Host().Log().find(kParseError) != std::string::npos);
        EXPECT_FALSE(Host().EventTypes().empty());
    } else {
        EXPECT_EQ(hr, S_OK) << "a refused payload is still S_OK to the platform";
        EXPECT_TRUE(Host().HasLine(1, c.refusal)) << Host().Log();
        // The number is E_FAIL, 0x80004005, as a signed decimal: the parser's result, which the
        // callback traces but does not return.
        EXPECT_TRUE(Host().HasLine(1, "Invalid Act Freq Info Data Length [-2147467259]"));
        EXPECT_TRUE(Host().HasLine(1, kParseError));
        EXPECT_TRUE(Host().Events().empty());
        // Nothing was stored before, so untouched channels are still all zero.
        for (size_t k = 0; k < 3; ++k)
            EXPECT_TRUE(SameRecord(Current(k), RfChannelRecord{}));
    }
    // Checked for both outcomes: waiters are released whether or not the payload was usable.
    EXPECT_TRUE(NotificationEventSet());
}

// Pairs on both sides of each limit: 23 and 24 at the bottom, 84 and 85 at the top. The empty
// payload is refused too, but with a first trace line of its own.
INSTANTIATE_TEST_SUITE_P(
    Lengths, ActLengthTest,
    testing::Values(LengthCase{"empty", 0, false,
                               "CACTDeviceServicesEvents::ParseACTFreqInfo:NO data is returned [0]"},
                    LengthCase{"len23", 23, false, "Too little data:notifyReturnBufferValidDataLength [23]"},
                    LengthCase{"len24", 24, true, ""}, LengthCase{"len84", 84, true, ""},
                    LengthCase{"len85", 85, false, "Too much data:notifyReturnBufferValidDataLength [85]"}),
    [](const testing::TestParamInfo<LengthCase>& param) { return std::string(param.param.name); });

TEST_F(EventNotificationTest, ShortPayloadReadsAsZeroFilled) {
    // 24 bytes hold the header and only half of record 0: the rest counts as zero.
    const RfChannelRecord channels[3] = {Channel(0x1122334455667788, 0x99AABBCC, 3, 4, 5),
                                         Channel(1, 1, 1, 1, 1), Channel(1, 1, 1, 1, 1)};
    ASSERT_EQ(NotifyAct(ActPayload(channels, 1, 24)), S_OK);
    // The 12 bytes after the header are the 8-byte center and the 4-byte spread; the last three
    // values of the record lie beyond the end and read as 0, not as the 3, 4 and 5 given above.
    EXPECT_TRUE(SameRecord(Current(0), Channel(0x1122334455667788, 0x99AABBCC, 0, 0, 0)));
    EXPECT_TRUE(SameRecord(Current(1), RfChannelRecord{}));
    EXPECT_TRUE(SameRecord(Current(2), RfChannelRecord{}));
}

// Indexes run from 1 to 36, so the count is 36 - 1 + 1. The 36 bytes are the header and exactly
// one whole record, which leaves records 1 and 2 zero.
TEST_F(EventNotificationTest, LowerBoundOneWith36ElementsIsReadFromItsFirstElement) {
    const RfChannelRecord channels[3] = {Channel(700, 15, 9, 10, 1), Channel(1, 1, 1, 1, 1),
                                         Channel(1, 1, 1, 1, 1)};
    ASSERT_EQ(NotifyAct(ActPayload(channels, 1, 36), 1), S_OK);
    EXPECT_TRUE(SameRecord(Current(0), channels[0]));
    EXPECT_TRUE(SameRecord(Current(1), RfChannelRecord{}));
    EXPECT_TRUE(SameRecord(Current(2), RfChannelRecord{}));
    EXPECT_TRUE(Host().HasLine(4, "\t NumElements = 36\n"));
}

// The header's element count is only reported: with 2 in it, all three records are still decoded
// and stored.
TEST_F(EventNotificationTest, ElementCountOtherThanOneIsTracedAndStored) {
    const RfChannelRecord channels[3] = {Channel(5, 6, 7, 8, 0), Channel(9, 10, 11, 12, 0),
                                         Channel(13, 14, 15, 16, 0)};
    ASSERT_EQ(NotifyAct(ActPayload(channels, 2)), S_OK);
    EXPECT_TRUE(Host().HasLine(1, "1 < notifyReturnBuffer.ElementCount [2]"));
    for (size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(SameRecord(Current(k), channels[k]));
    // These are the center and spread of record 2, which shows that the trace reaches the last
    // record.
    EXPECT_TRUE(Host().HasLine(3, "  CenterFrequency :  [13]"));
    EXPECT_TRUE(Host().HasLine(3, "  FrequencySpread :  [14]"));
}

// ---- Changes and the events they raise ----

struct ChangeCase {
    const char* name;
    RfChannelRecord before[3];
    RfChannelRecord after[3];
    // Compared as a whole list, so both the order and the absence of further events count.
    std::vector<uint32_t> events;
    // Must stay below 256, because the check expects the value in the first byte and zeros in the
    // other three.
    uint32_t status; // carried by the connection status event, when sent
};

class RfChangeTest : public EventNotificationTest, public testing::WithParamInterface<ChangeCase> {};

TEST_P(RfChangeTest, RaisesTheEventsTheChangeCallsFor) {
    const ChangeCase& c = GetParam();
    // Makes the "before" set current and drops the events it raised, leaving only those of the
    // second notification to be counted.
    Prime(c.before);
    ASSERT_EQ(NotifyAct(ActPayload(c.after)), S_OK);

    EXPECT_EQ(Host().EventTypes(), c.events);
    for (const auto& e : Host().Events()) {
        EXPECT_EQ(e.domain, 12356);
        if (e.type == kRfStatus) {
            // Stops here if the event came without data, since the lines below describe that data.
            ASSERT_TRUE(e.hasData);
            EXPECT_EQ(e.dataType, QAVO_DATA_UINT32);
            EXPECT_EQ(e.dataBufferSize, 4u);
            EXPECT_EQ(e.dataSize, 4u);
            // A 32-bit little-endian value: status 7 is expected as 7, 0, 0, 0.
            EXPECT_EQ(e.bytes, (std::vector<uint8_t>{static_cast<uint8_t>(c.status), 0, 0, 0}));
        } else {
            // The profile event only says that something changed; it carries no value.
            EXPECT_FALSE(e.hasData);
        }
    }
    // The sets move on with each accepted payload, also in the cases that raise no event.
    for (size_t k = 0; k < 3; ++k) {
        EXPECT_TRUE(SameRecord(Previous(k), c.before[k]));
        EXPECT_TRUE(SameRecord(Current(k), c.after[k]));
    }
}

// The statuses 1, 0 and 4 differ, so a status event from this starting point needs a new set in
// which they agree.
const RfChannelRecord kBase[3] = {Channel(1800, 20, 3, 4, 1), Channel(2100, 10, 5, 6, 0),
                                  Channel(2600, 5, 7, 8, 4)};

// A status event needs two things: record 0's status changed, and all three new statuses are
// equal. Going from 1, 0, 4 to 2, 2, 2 sends it, while 2, 2, 3 does not. A profile event needs a
// change in any other value of any record. In "onlyHighBitsOfCenter" the low 32 bits stay 1800, so
// a comparison of just those would miss the change.
INSTANTIATE_TEST_SUITE_P(
    Changes, RfChangeTest,
    testing::Values(
        ChangeCase{"identical", {kBase[0], kBase[1], kBase[2]}, {kBase[0], kBase[1], kBase[2]}, {}, 0},
        ChangeCase{"allAgreeOnNewStatus",
                   {kBase[0], kBase[1], kBase[2]},
                   {Channel(1800, 20, 3, 4, 2), Channel(2100, 10, 5, 6, 2), Channel(2600, 5, 7, 8, 2)},
                   {kRfStatus},
                   2},
        ChangeCase{"statusesDisagree",
                   {kBase[0], kBase[1], kBase[2]},
                   {Channel(1800, 20, 3, 4, 2), Channel(2100, 10, 5, 6, 2), Channel(2600, 5, 7, 8, 3)},
                   {},
                   0},
        ChangeCase{"onlyThirdSpread",
                   {kBase[0], kBase[1], kBase[2]},
                   {kBase[0], kBase[1], Channel(2600, 6, 7, 8, 4)},
                   {kRfProfile},
                   0},
        ChangeCase{"onlyHighBitsOfCenter",
                   {kBase[0], kBase[1], kBase[2]},
                   {Channel(1800 + (1ull << 32), 20, 3, 4, 1), kBase[1], kBase[2]},
                   {kRfProfile},
                   0},
        ChangeCase{"valueAt12",
                   {kBase[0], kBase[1], kBase[2]},
                   {kBase[0], Channel(2100, 10, 99, 6, 0), kBase[2]},
                   {kRfProfile},
                   0},
        ChangeCase{"valueAt16",
                   {kBase[0], kBase[1], kBase[2]},
                   {kBase[0], kBase[1], Channel(2600, 5, 7, 99, 4)},
                   {kRfProfile},
                   0},
        ChangeCase{"statusAndProfileInThatOrder",
                   {kBase[0], kBase[1], kBase[2]},
                   {Channel(900, 20, 3, 4, 7), Channel(2100, 10, 5, 6, 7), Channel(2600, 5, 7, 8, 7)},
                   {kRfStatus, kRfProfile},
                   7},
        // Record 0 unchanged though the others moved to its status: no status event.
        ChangeCase{"othersJoinRecord0",
                   {kBase[0], kBase[1], kBase[2]},
                   {kBase[0], Channel(2100, 10, 5, 6, 1), Channel(2600, 5, 7, 8, 1)},
                   {},
                   0}),
    [](const testing::TestParamInfo<ChangeCase>& param) { return std::string(param.param.name); });

// A new device holds zeros, so an all-zero payload is no change. After it, record 0 goes from 0 to
// 3 and the others agree, which gives the status event alone because the frequencies are still 0.
TEST_F(EventNotificationTest, FirstNotificationComparesAgainstZeros) {
    const RfChannelRecord zeros[3] = {};
    ASSERT_EQ(NotifyAct(ActPayload(zeros)), S_OK);
    EXPECT_TRUE(Host().Events().empty());

    const RfChannelRecord agree[3] = {Channel(0, 0, 0, 0, 3), Channel(0, 0, 0, 0, 3), Channel(0, 0, 0, 0, 3)};
    ASSERT_EQ(NotifyAct(ActPayload(agree)), S_OK);
    EXPECT_EQ(Host().EventTypes(), (std::vector<uint32_t>{kRfStatus}));
}

// The comparison and the stored value use all 64 bits, while the trace prints the low 32: 1800 + 5
// * 2^32 is 21474838280 but appears as 1800. An unchanged number in the log can therefore go with
// a profile event.
TEST_F(EventNotificationTest, HighBitsChangeTracesTheSameLowValue) {
    const RfChannelRecord before[3] = {Channel(1800, 20, 0, 0, 0), {}, {}};
    const RfChannelRecord after[3] = {Channel(1800 + (5ull << 32), 20, 0, 0, 0), {}, {}};
    Prime(before);
    ASSERT_EQ(NotifyAct(ActPayload(after)), S_OK);
    EXPECT_TRUE(Host().HasLine(3, "  CenterFrequency :  [1800]"));
    EXPECT_EQ(Host().EventTypes(), (std::vector<uint32_t>{kRfProfile}));
    EXPECT_EQ(uint64_t{Current(0).CenterFrequency}, 1800 + (5ull << 32));
}

// A payload of 23 bytes is refused before anything is stored, so neither the channels nor the
// basis of the next comparison move.
TEST_F(EventNotificationTest, RefusedPayloadKeepsStoredChannels) {
    Prime(kBase);
    const RfChannelRecord other[3] = {Channel(1, 2, 3, 4, 5), Channel(1, 2, 3, 4, 5), Channel(1, 2, 3, 4, 5)};
    // Refused, and still S_OK to the platform, which requires it of every sink call.
    EXPECT_EQ(NotifyAct(ActPayload(other, 1, 23)), S_OK);
    for (size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(SameRecord(Current(k), kBase[k]));
    EXPECT_TRUE(Host().Events().empty());

    // The next accepted one still compares against the channels before the refused payload.
    ASSERT_EQ(NotifyAct(ActPayload(kBase)), S_OK);
    EXPECT_TRUE(Host().Events().empty());
}

// ---- Arrays: null, empty, not bytes ----

TEST_F(EventNotificationTest, NullArraySendsNothingAndSetsTheEvent) {
    // Cleared first, so that the check below shows the event was set during these two calls.
    ResetEvent(m_Device->m_EventOnEventNotification.get());
    // A null array suppresses even the thermal event, in contrast to an array that exists but has
    // no elements.
    EXPECT_EQ(Notify(ThermalCommandId, nullptr), S_OK);
    EXPECT_EQ(Notify(ActFreqInfoCommandId, nullptr), S_OK);
    EXPECT_TRUE(Host().Events().empty());
    EXPECT_TRUE(NotificationEventSet());
    EXPECT_EQ(Sink()->m_NotificationLength, 0u);
}

// An empty array is still a valid notification: the event goes out without data, and the trace
// shows the count and a line end but no response heading.
TEST_F(EventNotificationTest, ThermalWithEmptyArraySendsThresholdEvent) {
    UniqueSafeArray empty(MakeArray({}));
    ResetEvent(m_Device->m_EventOnEventNotification.get());
    EXPECT_EQ(Notify(ThermalCommandId, empty.get()), S_OK);
    EXPECT_EQ(Host().EventTypes(), (std::vector<uint32_t>{kThreshold}));
    EXPECT_FALSE(Host().Events()[0].hasData);
    EXPECT_TRUE(Host().HasLine(4, "\t NumElements = 0\n"));
    EXPECT_TRUE(Host().HasLine(4, "\n"));
    EXPECT_EQ(Host().Log().find("\t Response = "), std::string::npos);
    EXPECT_TRUE(NotificationEventSet());
}

// A host that turns the event down changes only the trace; the platform is still answered S_OK.
TEST_F(EventNotificationTest, ThermalRefusedByHostIsTraced) {
    Host().SetSendResult(QAVO_E_UNSPECIFIED);
    UniqueSafeArray payload(MakeArray({0x5E, 0x01, 0, 0}));
    EXPECT_EQ(Notify(ThermalCommandId, payload.get()), S_OK);
    EXPECT_TRUE(Host().HasLine(1, "\tError in sending the Thermal Event\n"));
}

TEST_F(EventNotificationTest, PayloadIsTracedAndKeptInTheSink) {
    // The lower bound of 3 must not shift the copy: the element at index 3 lands in byte 0 of the
    // sink's buffer.
    UniqueSafeArray payload(MakeArray({0x5E, 0x01, 0xAB, 0x00}, 3));
    EXPECT_EQ(Notify(0x1234, payload.get()), S_OK);
    EXPECT_TRUE(Host().Events().empty()); // an id the module does not act on
    EXPECT_TRUE(Host().HasLine(4, "\t Response = "));
    EXPECT_TRUE(Host().HasLine(4, "5E "));
    EXPECT_TRUE(Host().HasLine(4, "AB "));
    ASSERT_EQ(Sink()->m_NotificationLength, 4u);
    // The length is given explicitly because the last byte is 0, where a string comparison would
    // already have stopped.
    EXPECT_EQ(std::memcmp(Sink()->m_NotificationData, "\x5E\x01\xAB\x00", 4), 0);
}

TEST_F(EventNotificationTest, LongPayloadIsStoredUpTo512Bytes) {
    std::vector<uint8_t> bytes(600);
    // The pattern wraps at 256: index 36 holds 252 and index 37 holds 3. Neighbouring bytes
    // differ, so a copy shifted by one would be noticed.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 7);
    UniqueSafeArray payload(MakeArray(bytes));
    g_TraceVerbosity = 1; // 600 byte lines are not the point here
    EXPECT_EQ(Notify(ThermalCommandId, payload.get()), S_OK);
    // Of the 600 bytes the first 512 are kept and the length reports the kept part; the event is
    // sent regardless.
    ASSERT_EQ(Sink()->m_NotificationLength, 512u);
    EXPECT_EQ(std::memcmp(Sink()->m_NotificationData, bytes.data(), 512), 0);
    EXPECT_EQ(Host().EventTypes(), (std::vector<uint32_t>{kThreshold}));
}

TEST_F(EventNotificationTest, NonByteElementsAreRefusedLikeABadLength) {
    // Stored channels that are not zero let the test tell "kept" from "cleared".
    Prime(kBase);
    const RfChannelRecord other[3] = {Channel(1, 2, 3, 4, 5), Channel(1, 2, 3, 4, 5), Channel(1, 2, 3, 4, 5)};
    // 84 four-byte elements: as many elements as a valid payload has bytes.
    UniqueSafeArray wide(MakeArray(ActPayload(other), 0, VT_UI4));
    ASSERT_NE(wide.get(), nullptr);

    EXPECT_EQ(Notify(ActFreqInfoCommandId, wide.get()), S_OK);
    // Type 19 is VT_UI4, whose elements are 4 bytes wide.
    EXPECT_TRUE(Host().HasLine(1, "Invalid Act Freq Info element type [19] size [4]")) << Host().Log();
    EXPECT_TRUE(Host().HasLine(1, kParseError));
    EXPECT_TRUE(Host().Events().empty());
    for (size_t k = 0; k < 3; ++k)
        EXPECT_TRUE(SameRecord(Current(k), kBase[k]));

    // A thermal notification does not look at its payload: it is still reported.
    EXPECT_EQ(Notify(ThermalCommandId, wide.get()), S_OK);
    EXPECT_EQ(Host().EventTypes(), (std::vector<uint32_t>{kThreshold}));
}

// The empty array at INT32_MIN (upper bound wrapped to INT32_MAX) counts 0 here as everywhere else.
TEST_F(EventNotificationTest, AnEmptyArrayAtTheBottomOfTheIndexRangeCountsNothing) {
    // The upper bound would be one below INT32_MIN and wraps to INT32_MAX. Computed in 64 bits,
    // upper - lower + 1 would be 4294967296 instead of 0.
    UniqueSafeArray empty(SafeArrayCreateVector(VT_UI1, INT32_MIN, 0));
    ASSERT_NE(empty.get(), nullptr);
    EXPECT_EQ(ArrayElementCount(empty.get()), 0);
    EXPECT_EQ(Notify(ActFreqInfoCommandId, empty.get()), S_OK);
    EXPECT_TRUE(Host().HasLine(4, "\t NumElements = 0\n"));
    EXPECT_TRUE(Host().HasLine(1, "CACTDeviceServicesEvents::ParseACTFreqInfo:NO data is returned [0]"));
}

// Calls the parser without the callback around it, so its E_FAIL is visible here; through the
// callback the same array is answered with S_OK.
TEST_F(EventNotificationTest, NonByteElementsAreRefusedByTheParserItself) {
    UniqueSafeArray wide(MakeArray(ActPayload(kBase), 0, VT_UI4));
    EXPECT_EQ(ParseACTFreqInfo(m_Device, wide.get()), E_FAIL);
    EXPECT_TRUE(SameRecord(Current(0), RfChannelRecord{}));
}

TEST_F(EventNotificationTest, ElementTypeOtherThanUnsignedByteIsRefused) {
    // VT_I1 elements are one byte wide, so the size alone would let them through; the type, 16, is
    // what refuses them.
    UniqueSafeArray signedBytes(MakeArray(ActPayload(kBase), 0, VT_I1));
    if (signedBytes.get() == nullptr)
        GTEST_SKIP() << "this platform makes no VT_I1 arrays"; // the POSIX stand-in; Windows does
    EXPECT_EQ(Notify(ActFreqInfoCommandId, signedBytes.get()), S_OK);
    EXPECT_TRUE(Host().HasLine(1, "Invalid Act Freq Info element type [16] size [1]")) << Host().Log();
    EXPECT_TRUE(SameRecord(Current(0), RfChannelRecord{}));
}

// Without the flag the array cannot name its element type. Such an array is still decoded, so a
// failed type query on its own must not lead to a refusal.
TEST_F(EventNotificationTest, ByteArrayWithoutRecordedTypeIsDecoded) {
    UniqueSafeArray array(MakeArray(ActPayload(kBase)));
    ASSERT_NE(array.get(), nullptr);
    const USHORT features = array.get()->fFeatures;
    array.get()->fFeatures = static_cast<USHORT>(features & ~FADF_HAVEVARTYPE);
    VARTYPE vartype = VT_EMPTY;
    // Confirms that clearing the flag really makes the type query fail, which is the condition
    // under test.
    EXPECT_TRUE(FAILED(SafeArrayGetVartype(array.get(), &vartype)));

    EXPECT_EQ(Notify(ActFreqInfoCommandId, array.get()), S_OK);
    EXPECT_TRUE(SameRecord(Current(2), kBase[2]));
    // Put back before the array is destroyed, because destruction looks at these flags.
    array.get()->fFeatures = features;
}

// ---- Without a device ----

TEST_F(EventNotificationTest, AfterTheDeviceIsGoneActIsIgnoredAndThermalStillSent) {
    CMbnSinks* sink = Sink();
    sink->AddRef(); // outlives the device, as the platform's subscription reference would
    // The test takes over the returned reference and has to release it itself.
    CMbimDeviceInterface* device = WithdrawWwanDevice();
    ASSERT_EQ(device, m_Device);
    device->Release();
    // Leaves no pointer to the released device in the fixture.
    m_Device = nullptr;

    IMbnDeviceServicesEvents* events = sink;
    UniqueSafeArray act(MakeArray(ActPayload(kBase)));
    EXPECT_EQ(events->OnEventNotification(nullptr, ActFreqInfoCommandId, act.get()), S_OK);
    EXPECT_TRUE(Host().Events().empty());
    // The missing trace shows that the ACT payload was passed over, not parsed and found bad.
    EXPECT_FALSE(Host().HasLine(1, kParseError));
    UniqueSafeArray thermal(MakeArray({1, 2, 3, 4}));
    // The thermal event needs no device, and the sink keeps the payload as before.
    EXPECT_EQ(events->OnEventNotification(nullptr, ThermalCommandId, thermal.get()), S_OK);
    EXPECT_EQ(Host().EventTypes(), (std::vector<uint32_t>{kThreshold}));
    EXPECT_EQ(sink->m_NotificationLength, 4u);
    // Balances the AddRef at the top; the sink must not be used after this.
    sink->Release();
}

// ---- The helpers on their own ----

TEST(ActFreqInfoHelpers, ValidateLengthBoundaries) {
    // Includes the largest ULONG, which would turn into -1 if it were handled as a signed length
    // and so slip under the upper limit.
    struct {
        ULONG length;
        HRESULT expected;
    } const cases[] = {{0, E_FAIL}, {1, E_FAIL},  {23, E_FAIL},        {24, S_OK},
                       {84, S_OK},  {85, E_FAIL}, {0xFFFFFFFF, E_FAIL}};
    for (const auto& c : cases)
        EXPECT_EQ(ValidateACTFreqInfoLength(c.length, 84), c.expected) << c.length;
}

TEST(ActFreqInfoHelpers, ArrayElementCountFollowsTheBounds) {
    UniqueSafeArray a(MakeArray(std::vector<uint8_t>(36), 1));
    EXPECT_EQ(ArrayElementCount(a.get()), 36);
    // An empty array starting at -5 has the upper bound -6, and -6 + 5 + 1 gives 0.
    UniqueSafeArray b(MakeArray({}, -5));
    EXPECT_EQ(ArrayElementCount(b.get()), 0);
}

} // namespace
} // namespace qavo_test
