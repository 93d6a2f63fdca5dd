/*
 * Turns status and event numbers into their symbolic names, narrow or wide. The two list macros
 * are expanded into arrays, used here only to check the entry counts at compile time, and again
 * into the switch cases of each lookup. A new list entry therefore reaches the lookups by itself
 * but needs its count assertion raised. The returned names are string literals, and an unknown
 * value gives "NA" rather than null.
 */
#include "host/status_codes.h"

#include <cstddef>

namespace {

#define QAVO_LIST_ENTRY_(name, value) name,
constexpr StatusCode kStatusCodes[] = {QAVO_STATUS_CODE_LIST(QAVO_LIST_ENTRY_)};
constexpr EventType kEventTypes[] = {QAVO_EVENT_TYPE_LIST(QAVO_LIST_ENTRY_)};
#undef QAVO_LIST_ENTRY_
constexpr size_t kStatusCodeCount = sizeof kStatusCodes / sizeof kStatusCodes[0];
constexpr size_t kEventTypeCount = sizeof kEventTypes / sizeof kEventTypes[0];

// The host's tables are complete: a lost or doubled line would show up here (a doubled value also
// fails to compile as a duplicate case below).
static_assert(kStatusCodeCount == 104, "the host defines 104 status codes");
static_assert(kEventTypeCount == 92, "the host defines 92 event types");

} // namespace

// The # operator takes the name as spelled in the list: the QAVO_OK entry becomes case QAVO_OK,
// returning "QAVO_OK".
#define QAVO_NAME_CASE_(name, value)                                                                         \
    case name:                                                                                               \
        return #name;

const char* StatusCodeName(int32_t status) {
    switch (status) {
        QAVO_STATUS_CODE_LIST(QAVO_NAME_CASE_)
    default:
        return "NA";
    }
}

const char* EventTypeName(uint32_t event) {
    switch (event) {
        QAVO_EVENT_TYPE_LIST(QAVO_NAME_CASE_)
    default:
        return "NA";
    }
}

#undef QAVO_NAME_CASE_

// The L prefix carries over to the adjacent narrow literal made by #name, so the two join into one
// wide string.
#define QAVO_WIDE_NAME_CASE_(name, value)                                                                    \
    case name:                                                                                               \
        return L"" #name;

const wchar_t* StatusCodeNameW(int32_t status) {
    switch (status) {
        QAVO_STATUS_CODE_LIST(QAVO_WIDE_NAME_CASE_)
    default:
        return L"NA";
    }
}

const wchar_t* EventTypeNameW(uint32_t event) {
    switch (event) {
        QAVO_EVENT_TYPE_LIST(QAVO_WIDE_NAME_CASE_)
    default:
        return L"NA";
    }
}

#undef QAVO_WIDE_NAME_CASE_
