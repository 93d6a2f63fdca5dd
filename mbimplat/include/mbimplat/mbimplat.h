/* mbimplat: the Mobile Broadband COM objects over real MBIM devices, through libmbim (Linux).
 * Installing registers the class objects with COM, so the module's CoCreateInstance reaches them
 * unchanged. Devices are named by their control-channel path (/dev/cdc-wdmN, or a pty of the
 * emulator); each becomes one interface. All functions are safe from any thread but libmbim's own. */
#ifndef MBIMPLAT_H
#define MBIMPLAT_H

#include <stdint.h>

#if defined(MBIMPLAT_BUILD)
#define MBIMPLAT_API __attribute__((visibility("default")))
#else
#define MBIMPLAT_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* 0, or a failure HRESULT. Starts libmbim's thread on the first install. */
MBIMPLAT_API int32_t mbimplat_install(void);
/* Closes every device and revokes the class objects. */
MBIMPLAT_API int32_t mbimplat_uninstall(void);

/* Opens the device (MBIM OPEN and a first radio query) and offers it as an interface; 0 on success,
 * a failure HRESULT otherwise (E_INVALIDARG for a path already added), with its reason in
 * mbimplat_last_error. Gives up within timeout_ms. A device that reads as end of file or streams
 * bytes nobody asked for is refused before libmbim opens it. */
MBIMPLAT_API int32_t mbimplat_add_device(const char* path, uint32_t timeout_ms);
/* Why the calling thread's last mbimplat_add_device(_ex) failed, one line in plain words (the OS's
 * error text, MBIM status names); "" after a success. */
MBIMPLAT_API void mbimplat_last_error(char* text, uint32_t capacity);
/* How a device is opened. interface_id: the id to offer it under (a braced GUID, unique), NULL for the
 * one derived from the path. proxy: through mbim-proxy, which shares the device with ModemManager;
 * the proxy forwards a custom service's indications only to clients subscribed to it, so the services
 * named in `subscribe` (UUID texts) are subscribed with DEVICE_SERVICE_SUBSCRIBE_LIST before the open
 * completes. */
typedef struct mbimplat_device_options {
    const char* interface_id;
    int proxy;
    const char* const* subscribe;
    uint32_t subscribe_count;
} mbimplat_device_options;
/* As mbimplat_add_device; E_INVALIDARG also for an id that is not a GUID or already offered. */
MBIMPLAT_API int32_t mbimplat_add_device_ex(const char* path, const mbimplat_device_options* options,
                                            uint32_t timeout_ms);
/* Waits until the device's indications handed to the sinks (the sinks returned) number at least
 * `count`; 1 when reached, 0 after timeout_ms or when the path is not offered. */
MBIMPLAT_API int mbimplat_wait_indications(const char* path, uint32_t count, uint32_t timeout_ms);
/* Takes the device away as an unplug would: pending requests fail at once, and a reopen under way
 * stops. A device still open is sent MBIM CLOSE first. 0, or a failure. */
MBIMPLAT_API int32_t mbimplat_remove_device(const char* path);
/* Whether the device's DEVICE_SERVICES answer listed the service (UUID text): 1 listed, 0 not listed,
 * -1 not known (the device gave no such answer, or the path is not offered). */
MBIMPLAT_API int mbimplat_device_lists_service(const char* path, const char* service);
/* The interface id the device is offered under ("{4D42494D-...}", 39 characters and a NUL);
 * 0 when the path is known, a failure HRESULT otherwise. */
MBIMPLAT_API int32_t mbimplat_interface_id(const char* path, char* id, uint32_t capacity);
/* Devices offered now (a device whose control channel hung up is no longer counted). */
MBIMPLAT_API int32_t mbimplat_device_count(void);
/* Waits until no more than `count` devices are offered; 1 when reached, 0 after timeout_ms. */
MBIMPLAT_API int mbimplat_wait_device_count_at_most(int32_t count, uint32_t timeout_ms);
/* Waits until the device at `path` is offered again after `reopens` reopens in all (a device whose
 * session was reset, that stopped answering or that mbim-proxy closed is taken away, then reopened
 * with back-off); 1 when reached, 0 after timeout_ms. */
MBIMPLAT_API int mbimplat_wait_reopened(const char* path, uint32_t reopens, uint32_t timeout_ms);

/* How long commands sent from now on wait for the device's answer before the platform gives them up
 * (a failure completion with ERROR_TIMEOUT; the command is cancelled in libmbim), in whole seconds;
 * 0 restores the default, a little longer than the module's wait of 5 s. For tests of the time-out. */
MBIMPLAT_API void mbimplat_set_command_timeout(uint32_t seconds);

/* A caller whose command is sent from its own thread (libmbim's thread was waiting) then reads the
 * device for the answer itself, for this many microseconds at most, so that a quick answer completes
 * on that thread inside the call; a slower one completes on libmbim's thread. 0 restores the default
 * of 2000. For tests of what happens while a caller reads. */
MBIMPLAT_API void mbimplat_set_inline_answer_wait(uint32_t microseconds);

/* COM objects alive, connection-point subscriptions, requests waiting for the modem (for leak checks),
 * and completions delivered to the sinks so far (a test waits on it for a late answer); of those, the
 * ones delivered on the requesting thread inside the request's call (the answer came while the
 * caller, having sent the command itself, read libmbim's input for a short while). */
typedef struct mbimplat_live {
    int32_t objects;
    int32_t subscriptions;
    int32_t pending;
    uint32_t completions;
    uint32_t inline_completions;
    /* COMMAND_DONEs dropped as the answer to another command (TransactionId, service or command id
     * not those of the request), indications dropped as of a service or command id not subscribed,
     * devices taken away for a reset session or for not answering, and reopened since. */
    uint32_t foreign_answers;
    uint32_t unsubscribed_indications;
    uint32_t resets;
    uint32_t reopens;
} mbimplat_live;
MBIMPLAT_API void mbimplat_get_live(mbimplat_live* live);

/* One handler for what the platform has to say (source MBIMPLAT_LOG_PLATFORM: a warning at level 2,
 * such as a refused subscription or a reset session) and for libmbim's own log (MBIMPLAT_LOG_LIBMBIM,
 * rate-limited: 2 warnings, 3 messages, 4 debug). Levels as the module's trace. Called from any
 * thread, never twice at once; it must not call back into the platform. NULL: warnings go to standard
 * error. */
#define MBIMPLAT_LOG_PLATFORM 0
#define MBIMPLAT_LOG_LIBMBIM 1
typedef void (*mbimplat_log_fn)(void* context, int level, int source, const char* line);
MBIMPLAT_API void mbimplat_set_log(mbimplat_log_fn fn, void* context);

#ifdef __cplusplus
}
#endif

#endif
