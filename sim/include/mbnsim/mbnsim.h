/* mbnsim: a simulated Windows Mobile Broadband platform with virtual modems.
 *
 * The simulator implements the platform's COM interfaces (mbn/mbn_api.h) and registers its class
 * objects for CLSID_MbnInterfaceManager and CLSID_MbnDeviceServicesManager with CoRegisterClassObject
 * (CLSCTX_INPROC_SERVER, REGCLS_MULTIPLEUSE), so an unchanged CoCreateInstance from any thread of the
 * process's multithreaded apartment reaches it: on Linux through the platform stand-in, on Windows and
 * Wine through the system's ole32. This header is how a test or a host drives it.
 *
 * Behaviour the module may rely on (what the platform documents; everything else is a choice, below):
 *  - Every call that is followed by a completion (open/close command session, query, set, software
 *    radio set, and the data-session calls) returns S_OK (or E_PENDING) when accepted. With the
 *    default choices it then calls the matching sink method exactly once per advised sink, on a
 *    platform thread that is never the caller's, carrying the final status and the request id that
 *    the call returned; completions go to every sink advised on a connection point of the matching
 *    kind, of any manager object. The choices below may change each of these points.
 *  - Functional objects are snapshots: an IMbnInterface and the IMbnRadio QI'd from it report the
 *    radio states of the moment they were obtained, a device service the session state of the moment
 *    it was obtained; a new GetInterface, GetInterfaces, QI for IMbnRadio or GetDeviceService reads
 *    afresh. OnRadioStateChange and OnSetSoftwareRadioStateComplete hand a new radio object.
 *  - Every array and string handed to a sink stays the platform's and is freed by it after the call
 *    returns (one supported-commands list per completion, whatever the number of sinks). Arrays are
 *    kept locked during the call, so a sink's SafeArrayDestroy on one fails with
 *    DISP_E_ARRAYISLOCKED (on the POSIX stand-in the attempt is also counted, mbnsim_get_violations).
 *  - Every sink method must return S_OK; anything else is counted as a contract violation.
 *  - Advise takes its own reference to the sink; Unadvise drops it; a bad cookie gets E_POINTER.
 *    Destroying a manager drops its sinks the same way.
 *  - A removed modem's objects fail every later call with the choice removed_result (default
 *    E_HANDLE, MBNSIM_E_REMOVED). Adding a modem raises OnInterfaceStateChange(ARRIVAL) and removing
 *    one OnInterfaceStateChange(REMOVAL) on the device-services sinks.
 *  - get_MaxCommandSize reports the choice max_command_size; QueryCommand refuses a payload larger
 *    than it, SetCommand one not smaller than it, with E_INVALIDARG.
 *  - EnumerateDeviceServices returns a VT_BSTR array of the modem's services; the caller destroys it.
 *  - Bad input to the simulator's interfaces (null out-pointers, unknown ids, wrong array types) gets an
 *    HRESULT, never a crash.
 *
 * Vendor device service {FDC22AF2-F441-4D46-AF8D-259FCDDE4635}, on modems that offer it:
 *  - query MBNSIM_THERMAL_ID answers the temperature in tenths of a degree, little-endian u32;
 *  - query MBNSIM_ACT_FREQ_INFO_ID answers the current ACT frequency info (84 bytes by default);
 *  - set MBNSIM_THERMAL_ID takes the 56-byte threshold payload (two 28-byte entries of seven LE u32
 *    words; word 3 = threshold in tenths, word 4 = hysteresis in tenths), remembers both thresholds and
 *    hystereses and echoes the payload as the response;
 *  - a query's answer is fixed when the modem takes the query (a late completion carries the value of
 *    that moment); a set is applied when it completes;
 *  - any other command id completes with the status MBNSIM_E_NOT_SUPPORTED; a set of the wrong size
 *    completes with E_INVALIDARG; a query or set without an open command session is refused with
 *    MBNSIM_E_NO_SESSION; a command array that is null, not one-dimensional or not VT_UI1 is refused
 *    with E_INVALIDARG.
 *  - the thermal notification (event MBNSIM_THERMAL_ID) carries the temperature as a LE u32.
 *
 * Platform side effects: the simulator uses none of the platform calls that carry the stand-in's fault
 * points the module relies on (it makes arrays with SafeArrayCreateVector and fills and reads them in
 * place, makes BSTRs with SysAllocStringLen and formats and parses GUID text itself), so a fault a test
 * arms for the module hits the module's call. Arming "SafeArrayCreateVector" makes the simulator's own
 * arrays fail: GetInterfaces then returns E_OUTOFMEMORY and a completion carries a null array.
 * mbnsim_install calls CoIncrementMTAUsage once and holds that MTA usage until mbnsim_uninstall. Arrays
 * lent to sinks are locked with SafeArrayLock/SafeArrayUnlock (no fault points); on the POSIX stand-in
 * mbnsim_install sets its locked-destroy hook (qavo_set_locked_destroy_hook) to count sinks' frees.
 *
 * Threads: every function here may be called from any thread, except mbnsim_uninstall, which must not
 * be called from inside a sink callback. Functions returning int32_t return an HRESULT: 0 (S_OK) on
 * success, E_INVALIDARG (0x80070057) for an unknown modem or bad argument, MBNSIM_E_NOT_INSTALLED when
 * the simulator is not installed where that matters.
 */
#ifndef MBNSIM_MBNSIM_H
#define MBNSIM_MBNSIM_H

#include <stddef.h>
#include <stdint.h>
#include <wchar.h>

#if defined(_WIN32)
#if defined(MBNSIM_BUILD)
#define MBNSIM_API __declspec(dllexport)
#else
#define MBNSIM_API __declspec(dllimport)
#endif
#else
#if defined(MBNSIM_BUILD)
#define MBNSIM_API __attribute__((visibility("default")))
#else
#define MBNSIM_API
#endif
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---- Constants ---- */

#define MBNSIM_VENDOR_SERVICE_ID L"{FDC22AF2-F441-4D46-AF8D-259FCDDE4635}"
#define MBNSIM_THERMAL_ID 0x2000100u
#define MBNSIM_ACT_FREQ_INFO_ID 0x2000010u
#define MBNSIM_THRESHOLD_PAYLOAD_SIZE 56u
#define MBNSIM_ACT_FREQ_INFO_SIZE 84u

/* HRESULTs of the simulator's own conditions. */
#define MBNSIM_E_REMOVED ((int32_t)0x80070006) /* E_HANDLE: a removed modem's objects, by default */
#define MBNSIM_E_SERVICE_NOT_ACTIVE ((int32_t)0x80070426)   /* HRESULT_FROM_WIN32(ERROR_SERVICE_NOT_ACTIVE) */
#define MBNSIM_E_DEVICE_NOT_CONNECTED ((int32_t)0x8007048F) /* the code removed modems used to return */
#define MBNSIM_E_NOT_FOUND ((int32_t)0x80070490)            /* HRESULT_FROM_WIN32(ERROR_NOT_FOUND) */
#define MBNSIM_E_NOT_SUPPORTED ((int32_t)0x80070032)        /* HRESULT_FROM_WIN32(ERROR_NOT_SUPPORTED) */
#define MBNSIM_E_NO_SESSION ((int32_t)0x8007139F)           /* HRESULT_FROM_WIN32(ERROR_INVALID_STATE) */
#define MBNSIM_E_NOT_INSTALLED ((int32_t)0x8000FFFF)        /* E_UNEXPECTED */

/* ---- Installation ---- */

/* Starts the platform threads, takes an MTA usage for the simulator's lifetime and registers both class
 * objects. Installing twice is a no-op returning S_OK. */
MBNSIM_API int32_t mbnsim_install(void);
/* Revokes the class objects, drops every queued completion and held sink, removes every modem, stops
 * the platform threads and returns the MTA usage. COM objects still referenced by someone stay valid
 * and fail their calls. Returns S_OK, also when not installed. */
MBNSIM_API int32_t mbnsim_uninstall(void);
MBNSIM_API int mbnsim_is_installed(void);
/* Back to a clean platform without uninstalling: removes every modem (without interface-state events),
 * drops queued and held completions, clears every fault, counter, violation and the command log, and
 * restores the default choices. Advised sinks stay advised. */
MBNSIM_API void mbnsim_reset(void);

/* Waits until no completion or notification is queued or being delivered (held commands of the
 * "never complete" fault do not count; late completions do). Returns 1 when idle, 0 on time-out. */
MBNSIM_API int mbnsim_wait_idle(uint32_t timeout_ms);

/* ---- Modems ---- */

typedef struct mbnsim_modem_config {
    const wchar_t* interface_id; /* braced GUID string; NULL: a fresh unique GUID */
    int has_vendor_service;      /* offers {FDC22AF2-...}; default 1 */
    int software_radio;          /* MBN_RADIO: 0 off, 1 on; default 1 */
    int hardware_radio;          /* default 1 */
    int32_t temperature_tenths;  /* default 350 (35.0 C) */
    int32_t accepted_result;     /* what accepted calls return: S_OK (default) or E_PENDING */
    uint32_t latency_ms;         /* extra delay before every completion; default 0 */
} mbnsim_modem_config;

/* Fills a config with the defaults above. */
MBNSIM_API void mbnsim_modem_config_init(mbnsim_modem_config* config);
/* Adds a modem (config NULL: defaults). Returns its handle (> 0, never reused), or 0 when the simulator
 * is not installed, the id is not a braced GUID, or a present modem already has that id. */
MBNSIM_API int mbnsim_modem_add(const mbnsim_modem_config* config);
/* Hot-unplug: the modem's objects fail every later call; its queued and held completions are dropped
 * (or, with the choice removal_fails_pending, delivered at once with removed_result). Its counters and
 * its commands by id stay readable, in a small record (calls on its objects still count there); the
 * modem itself, its command log among it, is freed once no object of it is left. */
MBNSIM_API int32_t mbnsim_modem_remove(int modem);
/* Number of modems present. */
MBNSIM_API int mbnsim_modem_count(void);
/* Copies the modem's interface id as the platform presents it (choice interface_id_format; 38
 * characters by default) with its terminator; capacity in wchar_t. */
MBNSIM_API int32_t mbnsim_modem_interface_id(int modem, wchar_t* buffer, size_t capacity);

MBNSIM_API int32_t mbnsim_modem_set_completion(int modem, int32_t accepted_result, uint32_t latency_ms);
MBNSIM_API int32_t mbnsim_modem_set_vendor_service(int modem, int offered);

/* Sets the temperature directly (also while a thermal model runs: the model goes on from there).
 * Crossing a programmed threshold raises the thermal notification. */
MBNSIM_API int32_t mbnsim_modem_set_temperature(int modem, int32_t tenths);
MBNSIM_API int32_t mbnsim_modem_get_temperature(int modem, int32_t* tenths);

/* Changes the radio from outside (a switch, another program): -1 keeps a state. A change of either
 * state raises OnRadioStateChange on the radio sinks. */
MBNSIM_API int32_t mbnsim_modem_set_radio(int modem, int software, int hardware);
MBNSIM_API int32_t mbnsim_modem_get_radio(int modem, int* software, int* hardware);

MBNSIM_API int32_t mbnsim_modem_session_open(int modem, int* open);

/* ---- Thermal thresholds and model ---- */

typedef struct mbnsim_thresholds {
    int32_t threshold[2];   /* tenths of a degree, as last set; -1 before the first set */
    uint32_t hysteresis[2]; /* tenths of a degree */
    uint32_t sets;          /* accepted threshold sets */
    uint8_t last_payload[MBNSIM_THRESHOLD_PAYLOAD_SIZE];
} mbnsim_thresholds;
MBNSIM_API int32_t mbnsim_modem_get_thresholds(int modem, mbnsim_thresholds* thresholds);

/* The modem heats toward load_tenths while its radio is on (software and hardware), cools toward
 * ambient_tenths while it is off, approaching the target exponentially with the time constant.
 * tick_ms > 0 runs the model in real time on a platform thread every tick_ms; tick_ms 0 runs it only
 * through mbnsim_modem_thermal_step. enabled 0 stops it (the temperature stays where it is). */
typedef struct mbnsim_thermal_model {
    int enabled;
    int32_t ambient_tenths;
    int32_t load_tenths;
    uint32_t time_constant_ms;
    uint32_t tick_ms;
} mbnsim_thermal_model;
MBNSIM_API int32_t mbnsim_modem_set_thermal_model(int modem, const mbnsim_thermal_model* model);
/* Advances the model by elapsed_ms of model time at once (deterministic tests). */
MBNSIM_API int32_t mbnsim_modem_thermal_step(int modem, uint32_t elapsed_ms);

/* ---- ACT frequency info ---- */

/* One RF channel record as it travels: 24 bytes LE (CenterFrequency u64 at 0, FrequencySpread u32 at
 * 8, two u32 at 12 and 16, ConnectionStatus u32 at 20). This struct is not the wire layout. */
typedef struct mbnsim_rf_channel {
    uint64_t center_frequency;
    uint32_t frequency_spread;
    uint32_t value12;
    uint32_t value16;
    uint32_t connection_status;
} mbnsim_rf_channel;

/* Sets the payload that query MBNSIM_ACT_FREQ_INFO_ID answers and mbnsim_notify_act sends (any length
 * up to 4096 bytes; 0 bytes allowed). */
MBNSIM_API int32_t mbnsim_modem_set_act_info(int modem, const uint8_t* payload, uint32_t length);
/* Builds the 84-byte payload: element_count, two zero words, then the three records. */
MBNSIM_API int32_t mbnsim_modem_set_act_channels(int modem, uint32_t element_count,
                                                 const mbnsim_rf_channel channels[3]);
/* Copies the current payload out: *length gets its size (the copy stops at capacity). */
MBNSIM_API int32_t mbnsim_modem_get_act_info(int modem, uint8_t* buffer, uint32_t capacity, uint32_t* length);

/* ---- Data arrays as delivered to sinks ---- */

typedef enum mbnsim_array_kind {
    MBNSIM_ARRAY_VECTOR = 0,    /* one-dimensional array (the normal case) */
    MBNSIM_ARRAY_NULL = 1,      /* a null array pointer */
    MBNSIM_ARRAY_NO_BOUNDS = 2, /* a descriptor without dimensions: SafeArrayGetLBound/UBound fail */
    MBNSIM_ARRAY_TWO_DIM = 3    /* two dimensions (payload x 1); dimension 1 reads fine, elements do not */
} mbnsim_array_kind;

typedef struct mbnsim_array_shape {
    int kind;            /* mbnsim_array_kind */
    uint16_t vartype;    /* element type: 0 or VT_UI1 (17) for bytes, VT_UI4 (19): one element per byte */
    int32_t lower_bound; /* any lower bound */
} mbnsim_array_shape;

/* ---- Notifications ---- */

/* Raises OnEventNotification with any event id and payload (shape NULL: bytes, lower bound 0). */
MBNSIM_API int32_t mbnsim_notify(int modem, uint32_t event_id, const uint8_t* payload, uint32_t length,
                                 const mbnsim_array_shape* shape);
/* The thermal notification, as a crossed threshold raises it. */
MBNSIM_API int32_t mbnsim_notify_thermal(int modem);
/* The ACT frequency info notification with the modem's current payload. */
MBNSIM_API int32_t mbnsim_notify_act(int modem, const mbnsim_array_shape* shape);

/* ---- Faults ---- */

typedef enum mbnsim_op {
    MBNSIM_OP_SESSION_OPEN = 0, /* OpenCommandSession */
    MBNSIM_OP_SESSION_CLOSE,    /* CloseCommandSession */
    MBNSIM_OP_SESSION_STATE,    /* get_IsCommandSessionOpen */
    MBNSIM_OP_QUERY,            /* QueryCommand */
    MBNSIM_OP_SET,              /* SetCommand */
    MBNSIM_OP_RADIO_SET,        /* SetSoftwareRadioState */
    MBNSIM_OP_RADIO_GET,        /* get_SoftwareRadioState, get_HardwareRadioState */
    MBNSIM_OP_ENUM_INTERFACES,  /* modem 0: GetInterfaces; a modem: its get_InterfaceID */
    MBNSIM_OP_DS_CONTEXT,       /* GetDeviceServicesContext for the modem (0: any) */
    MBNSIM_OP_DS_LOOKUP,        /* GetDeviceService */
    MBNSIM_OP_ADVISE,           /* IConnectionPoint::Advise (modem ignored: platform-wide) */
    MBNSIM_OP_GET_INTERFACE,    /* GetInterface for the modem (0: any) */
    MBNSIM_OP_COUNT
} mbnsim_op;

typedef enum mbnsim_fault_kind {
    MBNSIM_FAULT_NONE = 0,
    MBNSIM_FAULT_REFUSE,         /* the call returns `result` */
    MBNSIM_FAULT_FAIL_STATUS,    /* accepted; the completion carries the status `result` */
    MBNSIM_FAULT_NEVER_COMPLETE, /* accepted; no completion ever (counts as held) */
    MBNSIM_FAULT_LATE,           /* accepted; completes after delay_ms */
    MBNSIM_FAULT_MALFORMED,      /* accepted; the completion's data array has the given shape */
    MBNSIM_FAULT_SHORT_ECHO,     /* query answer or set echo cut to echo_length bytes, status S_OK
                                    (0: an empty successful answer, see empty_as_null) */
    MBNSIM_FAULT_CORRUPT_ECHO    /* threshold set: echo byte corrupt_index is inverted */
} mbnsim_fault_kind;

typedef struct mbnsim_fault {
    int op;                   /* mbnsim_op */
    int kind;                 /* mbnsim_fault_kind */
    int32_t result;           /* REFUSE: the returned HRESULT; FAIL_STATUS: the completion status */
    uint32_t delay_ms;        /* LATE */
    mbnsim_array_shape array; /* MALFORMED */
    uint32_t echo_length;     /* SHORT_ECHO */
    uint32_t corrupt_index;   /* CORRUPT_ECHO */
    uint32_t nth;             /* the nth call from now is the first to fail (0 or 1: the next one) */
    uint32_t count;           /* how many calls fail from there; 0: every one */
} mbnsim_fault;

/* Arms a fault on a modem (0: platform-wide, for the ops that allow it; a platform-wide fault applies
 * to every modem). Re-arming the same op on the same modem replaces the earlier fault. */
MBNSIM_API int32_t mbnsim_fault_arm(int modem, const mbnsim_fault* fault);
/* Disarms the faults of a modem (0: every fault). */
MBNSIM_API void mbnsim_fault_clear(int modem);

/* ---- Counters ---- */

typedef struct mbnsim_counters {
    uint32_t managers_created; /* platform-wide only */
    uint32_t advises;          /* successful Advise calls; platform-wide only */
    uint32_t unadvises;        /* successful Unadvise calls; platform-wide only */
    uint32_t enumerations;     /* GetInterfaces calls; platform-wide only */
    uint32_t get_interface;    /* GetInterface calls */
    uint32_t ds_contexts;      /* GetDeviceServicesContext calls */
    uint32_t ds_lookups;       /* GetDeviceService calls */
    uint32_t session_state_reads;
    uint32_t sessions_opened; /* OpenCommandSession calls accepted */
    uint32_t sessions_closed; /* CloseCommandSession calls accepted */
    uint32_t queries;         /* QueryCommand calls accepted */
    uint32_t sets;            /* SetCommand calls accepted */
    uint32_t radio_sets;      /* SetSoftwareRadioState calls accepted */
    uint32_t radio_gets;      /* get_Software/HardwareRadioState calls */
    uint32_t refused;         /* calls refused (faults and bad input) */
    uint32_t completions;     /* completions delivered (once per request, whatever the sinks) */
    uint32_t notifications;   /* OnEventNotification deliveries (once per notification) */
    uint32_t radio_changes;   /* OnRadioStateChange deliveries (once per change) */
    uint32_t callbacks;       /* sink method calls made, every sink counted */
} mbnsim_counters;

/* Counters of one modem (kept after removal), or with modem 0 of the whole platform. */
MBNSIM_API int32_t mbnsim_get_counters(int modem, mbnsim_counters* counters);
/* Accepted commands of one id: is_set 0 for queries, 1 for sets; modem 0: every modem. */
MBNSIM_API uint32_t mbnsim_command_count(int modem, int is_set, uint32_t command_id);

typedef struct mbnsim_live {
    int32_t sink_refs;   /* references to sinks the platform holds (subscriptions and calls running) */
    int32_t objects;     /* COM objects created by the simulator and not yet destroyed (class
                            objects excluded) */
    int32_t outstanding; /* accepted requests whose completion has not been delivered yet (held
                            ones included) */
    int32_t held;        /* requests held by the "never complete" fault */
    int32_t queued;      /* completions and notifications queued or being delivered */
    int32_t jobs;        /* platform work items whose memory is not given back yet: queued, running,
                            or just run (a delivered reply's bytes among them); 0 once the platform's
                            threads have finished with everything */
    int32_t modems;      /* modems in memory: the present ones, and removed ones that an object of
                            theirs still holds */
} mbnsim_live;
MBNSIM_API void mbnsim_get_live(mbnsim_live* live);

/* ---- Timing ---- */

/* Called on the platform's thread just before each call of a sink method, with its mbnsim_sink_method
 * and `context`, so that a benchmark can stamp the moment a callback is entered. NULL removes it; it
 * outlives mbnsim_reset. The hook must not call back into the simulator. */
typedef void (*mbnsim_sink_call_hook)(int method, void* context);
MBNSIM_API void mbnsim_set_sink_call_hook(mbnsim_sink_call_hook hook, void* context);

/* ---- Session control from outside ---- */

/* Opens (1) or closes (0) the modem's command session as another client would, without any
 * completion to our sinks. Per-device session scope: our objects see and use it. */
MBNSIM_API int32_t mbnsim_modem_set_session(int modem, int open);

/* ---- Commands as the modem received them ---- */

typedef struct mbnsim_command_info {
    uint32_t sequence; /* 1 for the first command the modem received since reset, then counting up */
    int is_set;        /* 0 QueryCommand, 1 SetCommand */
    uint32_t command_id;
    uint32_t request_id; /* 0 when refused */
    int32_t result;      /* what the call returned (refusals included: size, session, faults) */
    uint32_t length;     /* payload bytes the module sent */
} mbnsim_command_info;

/* The `back`-th newest QueryCommand/SetCommand call that reached a modem (0: the newest) with a
 * readable byte payload; the payload is copied into `payload` up to `capacity` (may be NULL with 0).
 * The last 256 calls per present modem are kept (modem 0: of the whole platform, a removed modem's
 * calls included). E_INVALIDARG when there is no such call or the modem is removed. */
MBNSIM_API int32_t mbnsim_command_log(int modem, uint32_t back, mbnsim_command_info* info, uint8_t* payload,
                                      uint32_t capacity);

/* ---- Contract violations by sinks ---- */

typedef enum mbnsim_sink_method {
    MBNSIM_SINK_RADIO_STATE_CHANGE = 0,
    MBNSIM_SINK_SET_SOFTWARE_RADIO_STATE_COMPLETE,
    MBNSIM_SINK_QUERY_SUPPORTED_COMMANDS_COMPLETE,
    MBNSIM_SINK_OPEN_COMMAND_SESSION_COMPLETE,
    MBNSIM_SINK_CLOSE_COMMAND_SESSION_COMPLETE,
    MBNSIM_SINK_SET_COMMAND_COMPLETE,
    MBNSIM_SINK_QUERY_COMMAND_COMPLETE,
    MBNSIM_SINK_EVENT_NOTIFICATION,
    MBNSIM_SINK_OPEN_DATA_SESSION_COMPLETE,
    MBNSIM_SINK_CLOSE_DATA_SESSION_COMPLETE,
    MBNSIM_SINK_WRITE_DATA_COMPLETE,
    MBNSIM_SINK_READ_DATA,
    MBNSIM_SINK_INTERFACE_STATE_CHANGE,
    MBNSIM_SINK_METHOD_COUNT
} mbnsim_sink_method;

typedef struct mbnsim_violations {
    uint32_t total;       /* not_s_ok + array_frees */
    uint32_t not_s_ok;    /* sink calls that returned anything but S_OK */
    uint32_t array_frees; /* SafeArrayDestroy by a sink on an array the
                             platform lent it (POSIX stand-in only) */
    uint32_t not_s_ok_by_method[MBNSIM_SINK_METHOD_COUNT];
    uint32_t array_frees_by_method[MBNSIM_SINK_METHOD_COUNT];
    int32_t last_result; /* the last non-S_OK return */
    int last_method;     /* mbnsim_sink_method of the last violation; -1: none */
} mbnsim_violations;
MBNSIM_API void mbnsim_get_violations(mbnsim_violations* violations);
MBNSIM_API void mbnsim_clear_violations(void);

/* ---- Choices: what the platform's documentation leaves open ---- */

typedef enum mbnsim_callback_thread {
    MBNSIM_THREAD_POOL = 0,  /* any of the platform's threads, never the caller's (default) */
    MBNSIM_THREAD_FIXED = 1, /* one fixed platform thread for every callback (so never overlapping) */
    MBNSIM_THREAD_CALLER = 2 /* completions due at once run synchronously on the calling thread, inside
                                the call; notifications and delayed completions on a platform thread */
} mbnsim_callback_thread;

typedef enum mbnsim_radio_event {
    MBNSIM_RADIO_EVENT_NONE = 0,   /* our own radio set raises no OnRadioStateChange (default) */
    MBNSIM_RADIO_EVENT_BEFORE = 1, /* ... raises one just before its completion */
    MBNSIM_RADIO_EVENT_AFTER = 2   /* ... raises one just after its completion */
} mbnsim_radio_event;

typedef enum mbnsim_id_format {
    MBNSIM_ID_BRACED_UPPER = 0, /* {0A1B...} (default) */
    MBNSIM_ID_BRACED_LOWER = 1, /* {0a1b...} */
    MBNSIM_ID_UNBRACED = 2,     /* 0A1B2C3D-... without braces */
    MBNSIM_ID_NOT_GUID = 3      /* "MBNSIM#" and 32 hex digits: not parseable as a GUID */
} mbnsim_id_format;

typedef enum mbnsim_session_scope {
    MBNSIM_SESSION_PER_DEVICE = 0, /* one session per modem, shared by every service object (default) */
    MBNSIM_SESSION_PER_OBJECT = 1  /* each IMbnDeviceService object has a session of its own */
} mbnsim_session_scope;

typedef enum mbnsim_response_id {
    MBNSIM_RESPONSE_ID_COMMAND = 0, /* responseID = the command id (default) */
    MBNSIM_RESPONSE_ID_ZERO = 1,    /* responseID = 0 */
    MBNSIM_RESPONSE_ID_REQUEST = 2  /* responseID = the request id */
} mbnsim_response_id;

typedef enum mbnsim_failure_array {
    MBNSIM_FAILURE_ARRAY_NULL = 0,  /* a failed query/set completion carries a null array (default) */
    MBNSIM_FAILURE_ARRAY_EMPTY = 1, /* ... a zero-length byte array */
    MBNSIM_FAILURE_ARRAY_JUNK = 2   /* ... four bytes of junk (0xEE) */
} mbnsim_failure_array;

#define MBNSIM_LIVE_RADIO 1u   /* live_getters: radio getters read the modem's current state */
#define MBNSIM_LIVE_SESSION 2u /* live_getters: get_IsCommandSessionOpen/DataSessionOpen read it live */

typedef struct mbnsim_choices {
    /* Callbacks. */
    int callback_thread;        /* mbnsim_callback_thread; default MBNSIM_THREAD_POOL */
    int serialize_callbacks;    /* 1: no two callbacks ever run at once; default 0 (they overlap) */
    int complete_before_return; /* 1: a completion due at once is delivered before the call returns
                                   (and writes) its request id; default 0 */
    /* Unadvise. */
    int unadvise_waits;               /* 1: Unadvise waits for a callback running on another thread
                                         (default); 0: it returns at once */
    int late_callback_after_unadvise; /* 1: a callback already dispatched to a sink is still made after
                                         Unadvise returns; default 0 */
    int late_release;                 /* 1: the platform's Release of an unadvised sink happens later, on
                                         a platform thread; default 0 (inside Unadvise) */
    uint32_t late_release_ms;         /* delay of that Release; default 0 */
    /* Other clients. */
    uint32_t foreign_completions; /* n > 0: each nth completion is preceded by the same completion of
                                     another client's request (an id never returned to us; a
                                     supported-commands list comes along with it); default 0 */
    int radio_event_on_set;       /* mbnsim_radio_event; default MBNSIM_RADIO_EVENT_NONE */
    /* E_PENDING. */
    uint32_t pending_one_in;         /* n > 0: each nth accepted asynchronous call returns E_PENDING;
                                        0: as the modem's accepted_result says (default) */
    int pending_completes;           /* 0: such an E_PENDING call never completes; default 1 */
    uint32_t pending_getters_one_in; /* n > 0: each nth radio/session getter returns E_PENDING; default 0 */
    /* Removal. */
    int removal_fails_pending; /* 1: a removed modem's pending requests complete with
                                  removed_result; default 0 (they never complete) */
    int32_t removed_result;    /* what a removed modem's objects return; default E_HANDLE
                                  (documented: E_HANDLE, MBNSIM_E_NOT_FOUND,
                                  MBNSIM_E_SERVICE_NOT_ACTIVE) */
    /* Interface ids. */
    int interface_id_format;        /* mbnsim_id_format; default MBNSIM_ID_BRACED_UPPER */
    int id_compare_exact;           /* 1: GetInterface/GetDeviceServicesContext compare ids exactly;
                                       default 0 (case-insensitive) */
    int interfaces_without_vartype; /* 1: GetInterfaces' array has FADF_UNKNOWN but no IID/vartype, so
                                       SafeArrayGetVartype fails on it; default 0 */
    int32_t no_device_result;       /* GetInterfaces with no modem: S_OK and an empty array (default),
                                       or this failure and a null array */
    /* Command sessions. */
    int session_scope;              /* mbnsim_session_scope; default MBNSIM_SESSION_PER_DEVICE */
    int session_open_by_other;      /* 1: a modem comes with its session already open (another
                                       client's); default 0 */
    int32_t reopen_status;          /* completion status of opening an open session; default S_OK */
    int notifications_need_session; /* 1: event notifications are delivered only while the modem's
                                       session is open; default 0 */
    /* Responses. */
    uint32_t response_fragments; /* n > 1: answers of more than one byte come in up to n completion
                                    calls, one fragment each, same request id; default 1 */
    int32_t fragment_status;     /* status of every fragment but the last; default S_OK */
    int response_id;             /* mbnsim_response_id; default MBNSIM_RESPONSE_ID_COMMAND */
    uint32_t request_id_start;   /* first request id; default 1 (0 is always skipped) */
    uint32_t request_id_window;  /* n > 0: ids cycle through n values from the start (reuse), skipping
                                    any id a request in flight still carries; default 0 (never
                                    reused) */
    int empty_as_null;           /* 1: an empty successful payload (answer or notification) travels as
                                    a null array; default 0 (a zero-length array) */
    int failure_array;           /* mbnsim_failure_array; default MBNSIM_FAILURE_ARRAY_NULL */
    uint32_t max_command_size;   /* get_MaxCommandSize and the payload limit; default 4096 */
    /* Freshness. */
    uint32_t live_getters; /* MBNSIM_LIVE_* bits; default 0: every getter is a snapshot */
    uint64_t seed;         /* the seed mbnsim_choices_from_seed used; 0 otherwise */
} mbnsim_choices;

/* Fills the defaults above: documented behaviour, and today's behaviour where nothing is documented. */
MBNSIM_API void mbnsim_choices_init(mbnsim_choices* choices);
/* Fills every undocumented choice from the seed, deterministically (same seed, same choices); the
 * documented ones keep their defaults. Choices that only slow the module down (pending_completes 0,
 * late_release_ms) are drawn rarely. */
MBNSIM_API void mbnsim_choices_from_seed(uint64_t seed, mbnsim_choices* choices);
/* Takes effect for calls made from then on. E_INVALIDARG for values out of range. Resets the
 * request-id counter to request_id_start when the start or window changes. */
MBNSIM_API int32_t mbnsim_set_choices(const mbnsim_choices* choices);
MBNSIM_API void mbnsim_get_choices(mbnsim_choices* choices);

#ifdef __cplusplus
}
#endif

#endif /* MBNSIM_MBNSIM_H */
