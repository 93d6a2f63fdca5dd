/*
 * Checks the lookups that turn status codes and event numbers into names, in 8-bit and wide form,
 * along with the numeric values behind a few enumerators. Two sample tables feed the spelling
 * tests, other tests probe values that must give "NA", and two more count the named values over a
 * wide range. The samples alone would miss a row added or dropped between them, and the counts
 * alone would miss a misspelling, so a change to a name table has to satisfy both. The tests share
 * just the constant tables and can run in any order.
 */
#include "host/status_codes.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

// One row type serves both tables: int64_t holds every int32_t status and every uint32_t event
// number without change, and each test casts back to the type its lookup takes.
struct NamedValue {
    int64_t value;
    const char* name;
};

// First and last of every group, the codes the module returns, and the host's misspellings.
const NamedValue kStatusNames[] = {
    {0, "QAVO_OK"},
    {100, "QAVO_I_ACPI_TRIP_POINT_NOT_PRESENT"},
    {104, "QAVO_I_INIT_PAUSED"},
    {1000, "QAVO_E_NOT_IMPLEMENTED"},
    {1002, "QAVO_E_NOT_SUPPORTED"},
    {1003, "QAVO_E_UNSPECIFIED"},
    {1004, "QAVO_E_INVALID_HANDLE"},
    {1008, "QAVO_E_API_ERROR"},
    {1011, "QAVO_E_NOT_INITIALIZED"},
    {1100, "QAVO_E_NO_ACPI_SUPPORT"},
    {1101, "QAVO_E_NO_ACPII_SUPPORT"},
    {1107, "QAVO_E_UNSUPPORTED_ACPI_NOTIFY_EVENT"},
    {1203, "QAVO_E_UNSUPPORTED_REQUEST_DATA_TYPE"},
    {1204, "QAVO_E_UNSUPPORTED_RESULT_DATA_TYPE"},
    {1207, "QAVO_E_REQUEST_DATA_OUT_OF_BOUNDS"},
    {1209, "QAVO_E_APP_ALREADY_STARTED"},
    {1300, "QAVO_E_NEED_LARGER_BUFFER"},
    {1302, "QAVO_E_REQ_SIZE_TYPE_MISTMATCH"},
    {1303, "QAVO_E_COMPRESSION_ERROR"},
    {1400, "QAVO_E_CALLBACK_IS_NULL"},
    {1501, "QAVO_E_DSP_ALREADY_LOADED"},
    {1603, "QAVO_E_CPC_PRIMITIVE_SIZE_INVALID"},
    {1700, "QAVO_E_IPC_DATA_INVALID"},
    {1800, "QAVO_E_NO_MEMORY"},
    {1801, "QAVO_E_NO_CREATE"},
    {1900, "QAVO_E_NO_MMIO_SUPPORT"},
    {2000, "QAVO_E_NO_MBI_SUPPORT"},
    {2102, "QAVO_E_MSR_AFFINITY"},
    {2200, "QAVO_E_PARTICIPANT_NOT_FOUND"},
    {2300, "QAVO_E_PARAMETER_IS_NULL"},
    {2301, "QAVO_E_PARAMETER_IS_OUT_OF_BOUNDS"},
    {2400, "QAVO_E_NULL_PRIMITIVE"},
    {2402, "QAVO_E_PRIMITIVE_ACTION_FAILURE"},
    {2408, "QAVO_E_PRIMITIVE_SUR_NOT_FOUND_IN_DSP"},
    {2501, "QAVO_E_UNSUPPORTED_RESULT_TEMP_TYPE"},
    {2600, "QAVO_E_TIMEOUT"},
    {2700, "QAVO_E_NOT_TABLE"},
    {2801, "QAVO_E_UNSUPPORTED_RESULT_POWER_TYPE"},
    {2901, "QAVO_E_UNSUPPORTED_ALGORITHM"},
    {3000, "QAVO_E_NOT_FOUND"},
    {3007, "QAVO_E_IO_ALREADY_EXISTS"},
    {3100, "QAVO_E_WS_DISC"},
    {3108, "QAVO_E_WS_UNAUTHORIZED"},
    {3201, "QAVO_E_UNSUPPORTED_RESULT_TIME_TYPE"},
    {3301, "QAVO_E_UNSUPPORTED_RESULT_PERCENT_TYPE"},
    {3400, "QAVO_E_IFACE_DISABLED"},
    {3401, "QAVO_E_IFACE_NOT_SUPPORTED"},
    {3500, "QAVO_E_EVENT_NOT_FOUND"},
    {3603, "QAVO_E_INVALID_CAPABILITY_MASK"},
    {3700, "QAVO_E_ABAT_ERRORS_RSVD"},
};

// Most rows sit at the edge of a run of consecutive event numbers, for example 21 before the gap
// at 22 and 23, or 63 and 86 around the longest run. A row shifted by one therefore shows up here
// or in the gap test below.
const NamedValue kEventNames[] = {
    {0, "QAVO_EVENT_APP_CONNECTED_STANDBY_ENTRY"},
    {5, "QAVO_EVENT_PARTICIPANT_SUSPEND"},
    {6, "QAVO_EVENT_PARTICIPANT_RESUME"},
    {16, "QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED"},
    {21, "QAVO_EVENT_ACPI"},
    {24, "QAVO_EVENT_PASSIVE_TABLE_CHANGED"},
    {26, "QAVO_EVENT_DISPLAY_ORIENTATION_CHANGED"},
    {29, "QAVO_EVENT_SYSTEM_COOLING_POLICY_CHANGED"},
    {31, "QAVO_EVENT_OS_CTDP_CAPABILITY_CHANGED"},
    {32, "QAVO_EVENT_RF_PROFILE_CHANGED"},
    {33, "QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED"},
    {34, "QAVO_EVENT_LOG_VERBOSITY_CHANGED"},
    {37, "QAVO_EVENT_POWER_SOURCE_CHANGED"},
    {39, "QAVO_EVENT_TEMP_THRESHOLD_INTERRUPT"},
    {52, "QAVO_EVENT_DOMAIN_VIRTUAL_SENSOR_RECALC_CHANGED"},
    {54, "QAVO_EVENT_DOMAIN_BATTERY_STATUS_CHANGED"},
    {57, "QAVO_EVENT_DOMAIN_PLATFORM_POWER_SOURCE_CHANGED"},
    {59, "QAVO_EVENT_DOMAIN_CHARGER_TYPE_CHANGED"},
    {60, "QAVO_EVENT_DOMAIN_PLATFORM_REST_OF_POWER_CHANGED"},
    {63, "QAVO_EVENT_POWER_BOSS_CONDITIONS_TABLE_CHANGED"},
    {86, "QAVO_EVENT_LF_UNLOADED"},
    {91, "QAVO_EVENT_DOMAIN_ENERGY_THRESHOLD_CROSSED"},
    {106, "QAVO_EVENT_OS_POWER_SLIDER_VALUE_CHANGED"},
};

// EXPECT_STREQ compares characters, so the lookup may return any pointer to the right text. The
// trace adds the number to a failure, which would otherwise show just the two names.
TEST(StatusCodeName, NamesEveryGroupBoundaryAndTheHostsSpelling) {
    for (const auto& expected : kStatusNames) {
        SCOPED_TRACE(expected.value);
        EXPECT_STREQ(StatusCodeName(static_cast<int32_t>(expected.value)), expected.name);
    }
}

// The wide names serve formats with a wide %s; they must spell exactly what the 8-bit ones do.
TEST(StatusCodeName, WideNamesMatchTheEightBitOnes) {
    // The range starts below zero and runs past the last sampled code, 3700, so gaps and their
    // "NA" are compared as well as names. Widening char by char is enough because the names are
    // plain ASCII. ASSERT stops at the first mismatch instead of reporting thousands.
    for (int32_t value = -10; value < 4000; ++value) {
        const char* narrow = StatusCodeName(value);
        const wchar_t* wide = StatusCodeNameW(value);
        ASSERT_EQ(std::wstring(narrow, narrow + std::strlen(narrow)), wide) << value;
    }
    // Event numbers are unsigned, so this loop starts at 0; 199 lies well past the last sampled
    // event, 106.
    for (uint32_t value = 0; value < 200; ++value) {
        const char* narrow = EventTypeName(value);
        const wchar_t* wide = EventTypeNameW(value);
        ASSERT_EQ(std::wstring(narrow, narrow + std::strlen(narrow)), wide) << value;
    }
}

TEST(StatusCodeName, UnknownValuesAreNA) {
    // Most values lie one step outside a group: 99 and 105 enclose 100 to 104, and 1012 follows
    // 1011. The negative and extreme values would expose a lookup that indexes a table without
    // checking both ends.
    for (int32_t value : {1, 99, 105, 999, 1012, 1108, 1210, 2409, 3109, 3701, -1, INT32_MIN, INT32_MAX}) {
        SCOPED_TRACE(value);
        EXPECT_STREQ(StatusCodeName(value), "NA");
    }
}

TEST(StatusCodeName, HoldsExactly104Names) {
    int named = 0;
    // Values far beyond the last sampled code are included, so a stray name above 3700 changes the
    // count too. Adding a status code means raising the expected total along with the table.
    for (int32_t value = -10; value < 10000; ++value)
        named += std::strcmp(StatusCodeName(value), "NA") != 0;
    EXPECT_EQ(named, 104);
}

TEST(StatusCode, EnumeratorsCarryTheHostsValues) {
    EXPECT_EQ(QAVO_E_UNSPECIFIED, 1003);
    EXPECT_EQ(QAVO_E_PRIMITIVE_ACTION_FAILURE, 2402);
    EXPECT_EQ(QAVO_E_REQ_SIZE_TYPE_MISTMATCH, 1302);
    EXPECT_EQ(QAVO_E_IFACE_DISABLED, 3400);
    // Four bytes match the int32_t casts used throughout. The -7 below also needs a signed
    // underlying type that can hold values no enumerator has.
    EXPECT_EQ(sizeof(StatusCode), 4u);
    // A host status that is not listed passes through the enum unchanged.
    EXPECT_EQ(static_cast<int32_t>(static_cast<StatusCode>(-7)), -7);
}

TEST(EventTypeName, NamesEveryRowBoundary) {
    for (const auto& expected : kEventNames) {
        SCOPED_TRACE(expected.value);
        EXPECT_STREQ(EventTypeName(static_cast<uint32_t>(expected.value)), expected.name);
    }
}

TEST(EventTypeName, GapsAndOutOfRangeAreNA) {
    // These are the holes between the runs of event numbers, then values past the end. 0xFFFFFFFF
    // would be -1 if the lookup compared it as signed, and so could slip under an upper limit.
    for (uint32_t value : {22u, 23u, 25u, 30u, 35u, 36u, 38u, 53u, 58u, 61u, 62u, 87u, 88u, 89u, 90u, 107u,
                           1000u, 0xFFFFFFFFu}) {
        SCOPED_TRACE(value);
        EXPECT_STREQ(EventTypeName(value), "NA");
    }
}

TEST(EventTypeName, HoldsExactly92Names) {
    int named = 0;
    // The total agrees with the gap list: 0 to 106 is 107 numbers, and the test above names 15
    // holes among them, which leaves 92.
    for (uint32_t value = 0; value < 1000; ++value)
        named += std::strcmp(EventTypeName(value), "NA") != 0;
    EXPECT_EQ(named, 92);
    EXPECT_EQ(sizeof(EventType), 4u);
    EXPECT_EQ(QAVO_EVENT_LOG_VERBOSITY_CHANGED, 34u);
}

} // namespace
