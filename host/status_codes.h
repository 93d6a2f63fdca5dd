// The two numeric vocabularies the module shares with the QAVO host: status codes and event types,
// with the name of every value for trace lines.
#pragma once

#include <cstdint>

// Every status code, as X(name, value). Codes come in groups by hundreds; the gaps are the host's.
// The misspelt names QAVO_E_NO_ACPII_SUPPORT and QAVO_E_REQ_SIZE_TYPE_MISTMATCH are the host's own.
#define QAVO_STATUS_CODE_LIST(X)                                                                             \
    X(QAVO_OK, 0)                                                                                            \
    X(QAVO_I_ACPI_TRIP_POINT_NOT_PRESENT, 100)                                                               \
    X(QAVO_I_ACPI_OBJECT_NOT_PRESENT, 101)                                                                   \
    X(QAVO_I_AGAIN, 102)                                                                                     \
    X(QAVO_I_MSR_AFFINITY, 103)                                                                              \
    X(QAVO_I_INIT_PAUSED, 104)                                                                               \
    X(QAVO_E_NOT_IMPLEMENTED, 1000)                                                                          \
    X(QAVO_E_NO_LOWER_FRAMEWORK, 1001)                                                                       \
    X(QAVO_E_NOT_SUPPORTED, 1002)                                                                            \
    X(QAVO_E_UNSPECIFIED, 1003)                                                                              \
    X(QAVO_E_INVALID_HANDLE, 1004)                                                                           \
    X(QAVO_E_ITERATION_DONE, 1005)                                                                           \
    X(QAVO_E_STOP_POLL, 1006)                                                                                \
    X(QAVO_E_ORDERED_INSERT, 1007)                                                                           \
    X(QAVO_E_API_ERROR, 1008)                                                                                \
    X(QAVO_E_MAXIMUM_CAPACITY_REACHED, 1009)                                                                 \
    X(QAVO_E_DISABLED, 1010)                                                                                 \
    X(QAVO_E_NOT_INITIALIZED, 1011)                                                                          \
    X(QAVO_E_NO_ACPI_SUPPORT, 1100)                                                                          \
    X(QAVO_E_NO_ACPII_SUPPORT, 1101)                                                                         \
    X(QAVO_E_NO_ACPI5_SUPPORT, 1102)                                                                         \
    X(QAVO_E_ACPI_RESULT_TYPE, 1103)                                                                         \
    X(QAVO_E_ACPI_REQUEST_TYPE, 1104)                                                                        \
    X(QAVO_E_ACPI_EVAL_FAILURE, 1105)                                                                        \
    X(QAVO_E_ACPI_OBJECT_NOT_FOUND, 1106)                                                                    \
    X(QAVO_E_UNSUPPORTED_ACPI_NOTIFY_EVENT, 1107)                                                            \
    X(QAVO_E_ACTION_NOT_IMPLEMENTED, 1200)                                                                   \
    X(QAVO_E_OVERFLOWED_RESULT_TYPE, 1201)                                                                   \
    X(QAVO_E_UNSUPPORTED_ACTION_TYPE, 1202)                                                                  \
    X(QAVO_E_UNSUPPORTED_REQUEST_DATA_TYPE, 1203)                                                            \
    X(QAVO_E_UNSUPPORTED_RESULT_DATA_TYPE, 1204)                                                             \
    X(QAVO_E_INVALID_REQUEST_TYPE, 1205)                                                                     \
    X(QAVO_E_XFORM_NOT_AVAILABLE, 1206)                                                                      \
    X(QAVO_E_REQUEST_DATA_OUT_OF_BOUNDS, 1207)                                                               \
    X(QAVO_E_ACTION_ALREADY_STARTED, 1208)                                                                   \
    X(QAVO_E_APP_ALREADY_STARTED, 1209)                                                                      \
    X(QAVO_E_NEED_LARGER_BUFFER, 1300)                                                                       \
    X(QAVO_E_NEED_BINARY_BUFFER, 1301)                                                                       \
    X(QAVO_E_REQ_SIZE_TYPE_MISTMATCH, 1302)                                                                  \
    X(QAVO_E_COMPRESSION_ERROR, 1303)                                                                        \
    X(QAVO_E_CALLBACK_IS_NULL, 1400)                                                                         \
    X(QAVO_E_COMMAND_DATA_INVALID, 1500)                                                                     \
    X(QAVO_E_DSP_ALREADY_LOADED, 1501)                                                                       \
    X(QAVO_E_CPC_SHORT, 1600)                                                                                \
    X(QAVO_E_CPC_SIZE_INVALID, 1601)                                                                         \
    X(QAVO_E_CPC_SIGNATURE, 1602)                                                                            \
    X(QAVO_E_CPC_PRIMITIVE_SIZE_INVALID, 1603)                                                               \
    X(QAVO_E_IPC_DATA_INVALID, 1700)                                                                         \
    X(QAVO_E_NO_MEMORY, 1800)                                                                                \
    X(QAVO_E_NO_CREATE, 1801)                                                                                \
    X(QAVO_E_NO_MMIO_SUPPORT, 1900)                                                                          \
    X(QAVO_E_NO_MBI_SUPPORT, 2000)                                                                           \
    X(QAVO_E_MSR_IO_FAILURE, 2100)                                                                           \
    X(QAVO_E_MSR_MULTI_VALUES, 2101)                                                                         \
    X(QAVO_E_MSR_AFFINITY, 2102)                                                                             \
    X(QAVO_E_PARTICIPANT_NOT_FOUND, 2200)                                                                    \
    X(QAVO_E_PARAMETER_IS_NULL, 2300)                                                                        \
    X(QAVO_E_PARAMETER_IS_OUT_OF_BOUNDS, 2301)                                                               \
    X(QAVO_E_NULL_PRIMITIVE, 2400)                                                                           \
    X(QAVO_E_NEED_DSP, 2401)                                                                                 \
    X(QAVO_E_PRIMITIVE_ACTION_FAILURE, 2402)                                                                 \
    X(QAVO_E_PRIMITIVE_DST_UNAVAIL, 2403)                                                                    \
    X(QAVO_E_PRIMITIVE_NOT_FOUND_IN_DSP, 2404)                                                               \
    X(QAVO_E_OPCODE_NOT_IMPLEMENTED, 2405)                                                                   \
    X(QAVO_E_PRIMITIVE_NO_ACTION_SUCCESSFUL, 2406)                                                           \
    X(QAVO_E_PRIMITIVE_NO_ACTION_AVAIL, 2407)                                                                \
    X(QAVO_E_PRIMITIVE_SUR_NOT_FOUND_IN_DSP, 2408)                                                           \
    X(QAVO_E_UNSUPPORTED_REQUEST_TEMP_TYPE, 2500)                                                            \
    X(QAVO_E_UNSUPPORTED_RESULT_TEMP_TYPE, 2501)                                                             \
    X(QAVO_E_TIMEOUT, 2600)                                                                                  \
    X(QAVO_E_NOT_TABLE, 2700)                                                                                \
    X(QAVO_E_UNSUPPORTED_REQUEST_POWER_TYPE, 2800)                                                           \
    X(QAVO_E_UNSUPPORTED_RESULT_POWER_TYPE, 2801)                                                            \
    X(QAVO_E_NEED_ALGORITHM, 2900)                                                                           \
    X(QAVO_E_UNSUPPORTED_ALGORITHM, 2901)                                                                    \
    X(QAVO_E_NOT_FOUND, 3000)                                                                                \
    X(QAVO_E_READONLY, 3001)                                                                                 \
    X(QAVO_E_IO_ERROR, 3002)                                                                                 \
    X(QAVO_E_IO_OPEN_FAILED, 3003)                                                                           \
    X(QAVO_E_IO_DELETE_FAILED, 3004)                                                                         \
    X(QAVO_E_IO_HASH_FAILED, 3005)                                                                           \
    X(QAVO_E_IO_INVALID_NAME, 3006)                                                                          \
    X(QAVO_E_IO_ALREADY_EXISTS, 3007)                                                                        \
    X(QAVO_E_WS_DISC, 3100)                                                                                  \
    X(QAVO_E_WS_INIT_FAILED, 3101)                                                                           \
    X(QAVO_E_WS_SOCKET_ERROR, 3102)                                                                          \
    X(QAVO_E_WS_SERVER_ERROR, 3103)                                                                          \
    X(QAVO_E_WS_INVALID_ADDR, 3104)                                                                          \
    X(QAVO_E_WS_ALREADY_STARTED, 3105)                                                                       \
    X(QAVO_E_WS_INCOMPLETE, 3106)                                                                            \
    X(QAVO_E_WS_INVALID_REQUEST, 3107)                                                                       \
    X(QAVO_E_WS_UNAUTHORIZED, 3108)                                                                          \
    X(QAVO_E_UNSUPPORTED_REQUEST_TIME_TYPE, 3200)                                                            \
    X(QAVO_E_UNSUPPORTED_RESULT_TIME_TYPE, 3201)                                                             \
    X(QAVO_E_UNSUPPORTED_REQUEST_PERCENT_TYPE, 3300)                                                         \
    X(QAVO_E_UNSUPPORTED_RESULT_PERCENT_TYPE, 3301)                                                          \
    X(QAVO_E_IFACE_DISABLED, 3400)                                                                           \
    X(QAVO_E_IFACE_NOT_SUPPORTED, 3401)                                                                      \
    X(QAVO_E_EVENT_NOT_FOUND, 3500)                                                                          \
    X(QAVO_E_INVALID_ARGUMENT_COUNT, 3600)                                                                   \
    X(QAVO_E_INVALID_PARTICIPANT_ID, 3601)                                                                   \
    X(QAVO_E_INVALID_DOMAIN_ID, 3602)                                                                        \
    X(QAVO_E_INVALID_CAPABILITY_MASK, 3603)                                                                  \
    X(QAVO_E_ABAT_ERRORS_RSVD, 3700)

// Every event type, as X(name, value). 22, 23, 25, 30, 35, 36, 38, 53, 58, 61, 62 and 87 to 90 are unnamed.
#define QAVO_EVENT_TYPE_LIST(X)                                                                              \
    X(QAVO_EVENT_APP_CONNECTED_STANDBY_ENTRY, 0)                                                             \
    X(QAVO_EVENT_APP_CONNECTED_STANDBY_EXIT, 1)                                                              \
    X(QAVO_EVENT_APP_ACTIVE_RELATIONSHIP_CHANGED, 2)                                                         \
    X(QAVO_EVENT_APP_THERMAL_RELATIONSHIP_CHANGED, 3)                                                        \
    X(QAVO_EVENT_APP_FOREGROUND_CHANGED, 4)                                                                  \
    X(QAVO_EVENT_PARTICIPANT_SUSPEND, 5)                                                                     \
    X(QAVO_EVENT_PARTICIPANT_RESUME, 6)                                                                      \
    X(QAVO_EVENT_DOMAIN_CTDP_CAPABILITY_CHANGED, 7)                                                          \
    X(QAVO_EVENT_DOMAIN_CORE_CAPABILITY_CHANGED, 8)                                                          \
    X(QAVO_EVENT_DOMAIN_DISPLAY_CAPABILITY_CHANGED, 9)                                                       \
    X(QAVO_EVENT_DOMAIN_DISPLAY_STATUS_CHANGED, 10)                                                          \
    X(QAVO_EVENT_DOMAIN_PERF_CAPABILITY_CHANGED, 11)                                                         \
    X(QAVO_EVENT_DOMAIN_PERF_CONTROL_CHANGED, 12)                                                            \
    X(QAVO_EVENT_DOMAIN_POWER_CAPABILITY_CHANGED, 13)                                                        \
    X(QAVO_EVENT_DOMAIN_POWER_THRESHOLD_CROSSED, 14)                                                         \
    X(QAVO_EVENT_DOMAIN_PRIORITY_CHANGED, 15)                                                                \
    X(QAVO_EVENT_DOMAIN_TEMP_THRESHOLD_CROSSED, 16)                                                          \
    X(QAVO_EVENT_PARTICIPANT_SPEC_INFO_CHANGED, 17)                                                          \
    X(QAVO_EVENT_PARTICIPANT_CREATE, 18)                                                                     \
    X(QAVO_EVENT_PARTICIPANT_UNREGISTER, 19)                                                                 \
    X(QAVO_EVENT_PARTICIPANT_SHUTDOWN, 20)                                                                   \
    X(QAVO_EVENT_ACPI, 21)                                                                                   \
    X(QAVO_EVENT_PASSIVE_TABLE_CHANGED, 24)                                                                  \
    X(QAVO_EVENT_DISPLAY_ORIENTATION_CHANGED, 26)                                                            \
    X(QAVO_EVENT_DEVICE_ORIENTATION_CHANGED, 27)                                                             \
    X(QAVO_EVENT_MOTION_CHANGED, 28)                                                                         \
    X(QAVO_EVENT_SYSTEM_COOLING_POLICY_CHANGED, 29)                                                          \
    X(QAVO_EVENT_OS_CTDP_CAPABILITY_CHANGED, 31)                                                             \
    X(QAVO_EVENT_RF_PROFILE_CHANGED, 32)                                                                     \
    X(QAVO_EVENT_RF_CONNECTION_STATUS_CHANGED, 33)                                                           \
    X(QAVO_EVENT_LOG_VERBOSITY_CHANGED, 34)                                                                  \
    X(QAVO_EVENT_POWER_SOURCE_CHANGED, 37)                                                                   \
    X(QAVO_EVENT_TEMP_THRESHOLD_INTERRUPT, 39)                                                               \
    X(QAVO_EVENT_DRIVER_SUSPEND, 40)                                                                         \
    X(QAVO_EVENT_DRIVER_RESUME, 41)                                                                          \
    X(QAVO_EVENT_ADAPTIVE_PERFORMANCE_CONDITIONS_TABLE_CHANGED, 42)                                          \
    X(QAVO_EVENT_ADAPTIVE_PERFORMANCE_ACTIONS_TABLE_CHANGED, 43)                                             \
    X(QAVO_EVENT_OS_POWER_SOURCE_CHANGED, 44)                                                                \
    X(QAVO_EVENT_OS_LID_STATE_CHANGED, 45)                                                                   \
    X(QAVO_EVENT_OS_BATTERY_PERCENT_CHANGED, 46)                                                             \
    X(QAVO_EVENT_OS_PLATFORM_TYPE_CHANGED, 47)                                                               \
    X(QAVO_EVENT_OS_DOCK_MODE_CHANGED, 48)                                                                   \
    X(QAVO_EVENT_OEM_VARS_CHANGED, 49)                                                                       \
    X(QAVO_EVENT_DOMAIN_VIRTUAL_SENSOR_CALIB_TABLE_CHANGED, 50)                                              \
    X(QAVO_EVENT_DOMAIN_VIRTUAL_SENSOR_POLLING_TABLE_CHANGED, 51)                                            \
    X(QAVO_EVENT_DOMAIN_VIRTUAL_SENSOR_RECALC_CHANGED, 52)                                                   \
    X(QAVO_EVENT_DOMAIN_BATTERY_STATUS_CHANGED, 54)                                                          \
    X(QAVO_EVENT_DOMAIN_BATTERY_INFORMATION_CHANGED, 55)                                                     \
    X(QAVO_EVENT_DOMAIN_PLATFORM_BATTERY_STEADY_STATE_CHANGED, 56)                                           \
    X(QAVO_EVENT_DOMAIN_PLATFORM_POWER_SOURCE_CHANGED, 57)                                                   \
    X(QAVO_EVENT_DOMAIN_CHARGER_TYPE_CHANGED, 59)                                                            \
    X(QAVO_EVENT_DOMAIN_PLATFORM_REST_OF_POWER_CHANGED, 60)                                                  \
    X(QAVO_EVENT_POWER_BOSS_CONDITIONS_TABLE_CHANGED, 63)                                                    \
    X(QAVO_EVENT_POWER_BOSS_ACTIONS_TABLE_CHANGED, 64)                                                       \
    X(QAVO_EVENT_MORV_POLICY_LOADED_UNLOADED, 65)                                                            \
    X(QAVO_EVENT_MORV_POLICY_ACTIVITY_LOGGING_ENABLED, 66)                                                   \
    X(QAVO_EVENT_MORV_POLICY_ACTIVITY_LOGGING_DISABLED, 67)                                                  \
    X(QAVO_EVENT_MORV_PARTICIPANT_ACTIVITY_LOGGING_ENABLED, 68)                                              \
    X(QAVO_EVENT_MORV_PARTICIPANT_ACTIVITY_LOGGING_DISABLED, 69)                                             \
    X(QAVO_EVENT_MORV_PARTICIPANT_CONTROL_ACTION, 70)                                                        \
    X(QAVO_EVENT_DOMAIN_MAX_BATTERY_POWER_CHANGED, 71)                                                       \
    X(QAVO_EVENT_OS_POWERSCHEME_PERSONALITY_CHANGED, 72)                                                     \
    X(QAVO_EVENT_OS_MOBILE_NOTIFICATION, 73)                                                                 \
    X(QAVO_EVENT_EMERGENCY_CALL_MODE_TABLE_CHANGED, 74)                                                      \
    X(QAVO_EVENT_APP_LOADED, 75)                                                                             \
    X(QAVO_EVENT_APP_UNLOADED, 76)                                                                           \
    X(QAVO_EVENT_ADAPTIVE_PERFORMANCE_PARTICIPANT_CONDITION_TABLE_CHANGED, 77)                               \
    X(QAVO_EVENT_ACTION_LOADED, 78)                                                                          \
    X(QAVO_EVENT_ACTION_UNLOADED, 79)                                                                        \
    X(QAVO_EVENT_PID_ALGORITHM_TABLE_CHANGED, 80)                                                            \
    X(QAVO_EVENT_POWER_BOSS_MATH_TABLE_CHANGED, 81)                                                          \
    X(QAVO_EVENT_APP_UNLOADING, 82)                                                                          \
    X(QAVO_EVENT_ACTIVE_CONTROL_POINT_RELATIONSHIP_TABLE_CHANGED, 83)                                        \
    X(QAVO_EVENT_PARTICIPANT_UNREGISTER_COMPLETE, 84)                                                        \
    X(QAVO_EVENT_SUPPORTED_POLICIES_CHANGED, 85)                                                             \
    X(QAVO_EVENT_LF_UNLOADED, 86)                                                                            \
    X(QAVO_EVENT_DOMAIN_ENERGY_THRESHOLD_CROSSED, 91)                                                        \
    X(QAVO_EVENT_POWER_SHARING_ALGORITHM_TABLE_CHANGED, 92)                                                  \
    X(QAVO_EVENT_WORKLOAD_HINT_CONFIGURATION_CHANGED, 93)                                                    \
    X(QAVO_EVENT_PRIMARY_PARTICIPANT_ARRIVED, 94)                                                            \
    X(QAVO_EVENT_DOMAIN_FAN_CAPABILITIES_CHANGED, 95)                                                        \
    X(QAVO_EVENT_APP_ALIVE_REQUEST, 96)                                                                      \
    X(QAVO_EVENT_OS_MIXED_REALITY_MODE_CHANGED, 97)                                                          \
    X(QAVO_EVENT_BATTERY_COUNT_NOTIFICATION, 98)                                                             \
    X(QAVO_EVENT_OS_SCREEN_STATE_CHANGED, 99)                                                                \
    X(QAVO_EVENT_OS_USER_PRESENCE_CHANGED, 100)                                                              \
    X(QAVO_EVENT_DOMAIN_BATTERY_HIGH_FREQUENCY_IMPEDANCE_CHANGED, 101)                                       \
    X(QAVO_EVENT_DOMAIN_BATTERY_NO_LOAD_VOLTAGE_CHANGED, 102)                                                \
    X(QAVO_EVENT_DOMAIN_BATTERY_STATE_OF_CHARGE_CHANGED, 103)                                                \
    X(QAVO_EVENT_DOMAIN_BATTERY_TEMPERATURE_CHANGED, 104)                                                    \
    X(QAVO_EVENT_VOLTAGE_THRESHOLD_MATH_TABLE_CHANGED, 105)                                                  \
    X(QAVO_EVENT_OS_POWER_SLIDER_VALUE_CHANGED, 106)

// Turns one X(name, value) entry into one enumerator, so X(QAVO_I_AGAIN, 102) becomes QAVO_I_AGAIN
// = (102), and the comma left after the last entry is legal in an enum. It has to be defined
// before the two enums, because a list macro expands its X where the list is used, and it is
// undefined after them so that it does not reach the files that include this header. Both enums
// are unscoped, so their enumerators land in the enclosing scope: a name may appear only once
// across the two lists, or the header stops compiling.
#define QAVO_ENUMERATOR_(name, value) name = (value),

// Result of every entry point and of the module's own operations: 0 success, 100-104 informational,
// 1000 and above errors. The underlying type is the host's 32-bit value, so a status the host returns
// passes through unchanged even when it is not listed.
enum StatusCode : int32_t { QAVO_STATUS_CODE_LIST(QAVO_ENUMERATOR_) };

// Identifier of a host event, unsigned 32-bit on the wire.
enum EventType : uint32_t { QAVO_EVENT_TYPE_LIST(QAVO_ENUMERATOR_) };

#undef QAVO_ENUMERATOR_

// Name of a status code as static 8-bit text, or "NA" for a value the table does not hold.
// Pure: no state, no lock, no allocation.
const char* StatusCodeName(int32_t status);

// Name of an event type as static 8-bit text, or "NA" for a value the table does not hold.
const char* EventTypeName(uint32_t event);

// The same names as static wide text (L"NA" for unknown values), for the trace formats that insert
// a name with a wide %s, such as L"Exit status = %s(%d)\n".
const wchar_t* StatusCodeNameW(int32_t status);
// The parameter is a plain uint32_t rather than EventType, so a raw number from the host can be
// passed without a cast, including one the list leaves unnamed: 22 gives L"NA". Zero is a listed
// event, QAVO_EVENT_APP_CONNECTED_STANDBY_ENTRY, so it can't stand for "no event" here. The text
// is static, so the caller may keep the pointer and must not free it. Status codes and event types
// overlap in value (100 is listed in both), so passing a status here compiles but can give the
// name of an unrelated event.
const wchar_t* EventTypeNameW(uint32_t event);
