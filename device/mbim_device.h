// CMbimDeviceInterface: the one object through which the module reaches the WWAN modem.
//
// It holds every reference the module keeps to the Mobile Broadband platform, the event sink that
// receives the platform's completions, the thirteen completion events, the buffers completions
// deliver into, the wait limits, and the flags that say how far the device is set up. Host requests
// and the detection poll reach it only through ExecuteMBIMCommands, holding g_WwanDeviceLock; the
// sink reaches it through the CurrentDevice guard (device/current_device.h).
//
// The fields are public, under the names the rest of the module and the tests use. Where one is
// written by a platform thread, its comment says which lock or hand-over orders the access.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "ccb/ccb_lock.h"
#include "host/unique_any.h"
#include "device/command_completion.h"
#include "device/vendor_service.h"
#include "host/records.h"
#include "host/status_codes.h"
#include "mbn/com_ref.h"
#include "mbn/mbn_api.h"
#include "mbn/unknown.h"
#include "platform/win.h"
#include "rf/rf_channel.h"

class CMbnSinks;

// One command session this object opened (see OpenCommandSession).
struct CommandSessionEntry {
    WCHAR DeviceServiceId[kIdChars];
    ULONG InUse;
    ULONG SessionOpen;
};

inline constexpr size_t kCommandSessionEntries = 32;
inline constexpr ULONG kQcBufferSize = 4096;
inline constexpr ULONG kMaxSupportedCommands = 256;
inline constexpr size_t kMaxInterfaces = 32;
inline constexpr size_t kCompletionEvents = 13;

// Sizes of the vendor payloads (little-endian throughout).
inline constexpr ULONG kProbePayloadSize = 4;
inline constexpr ULONG kProbeResponseSize = 256;
inline constexpr ULONG kThresholdPayloadSize = 56;

// How a command waits for its completion; WaitForSingleObject unless a test watches the limits.
using CompletionWaitFn = DWORD(WINAPI*)(HANDLE handle, DWORD milliseconds);

class CMbimDeviceInterface : public CUnknown {
  public:
    // ---- Lifecycle ----

    // Creates the single instance into *out (the caller owns its first reference). E_POINTER for a
    // null out, E_FAIL while an instance exists (that instance stays its owner's), E_OUTOFMEMORY, or
    // the failure of CreateSinksAndEvents; on failure *out stays null and nothing is left behind.
    static HRESULT CreateInstance(CMbimDeviceInterface** out);
    // The sink and the thirteen manual-reset events, created signalled.
    HRESULT CreateSinksAndEvents();

    // Creates the interface manager and (m_UseDeviceServices) the device-services manager, once.
    HRESULT InitManagers();
    HRESULT InitInterfaceMgr();
    HRESULT InitDeviceServicesMgr();
    // Back to the state right after creation: sessions closed, subscriptions ended, every platform
    // reference released. Any number of times.
    void DisconnectInterface();
    void UninitDeviceServicesMgr();
    void UninInterfaceMgr();
    // Failure code of the latest failed device operation.
    HRESULT LastError() const { return m_LastError; }

    // ---- Command session ----

    BOOL OpenCommandSession(const WCHAR* interfaceId, const WCHAR* deviceServiceId);
    BOOL CloseCommandSession(const WCHAR* interfaceId, const WCHAR* deviceServiceId);
    void CloseOpenSessions();
    BOOL FindCommandSession(const WCHAR* deviceServiceId, CommandSessionEntry** entry);
    BOOL FindFreeCommandSession(CommandSessionEntry** entry);
    // True when this object opened a session of the service and has not closed it since.
    bool SessionRecordedOpen(const WCHAR* deviceServiceId);
    // Drops every session record, open or not (their service object goes with them).
    void ForgetCommandSessions();
    static void LogCommandResult(const WCHAR* name, HRESULT code);

    // ---- Device-service commands ----

    // responseLength: capacity in, response bytes out. QueryCommand accepts a null responseLength.
    BOOL QueryCommand(const WCHAR* interfaceId, const WCHAR* deviceServiceId, ULONG commandId,
                      ULONG commandLength, const BYTE* commandData, ULONG* responseLength,
                      BYTE* responseData);
    BOOL SetCommand(const WCHAR* interfaceId, const WCHAR* deviceServiceId, ULONG commandId,
                    ULONG commandLength, const BYTE* commandData, ULONG* responseLength, BYTE* responseData);

    // ---- Radio ----

    BOOL GetRadioState(const WCHAR* interfaceId, MBN_RADIO* hardwareState, MBN_RADIO* softwareState);
    // The radio control as it is now: the platform's radio objects are snapshots of the moment they
    // were obtained, so each read asks the interface manager for the connected interface again.
    HRESULT CurrentRadio(ComRef<IMbnRadio>* radio);
    BOOL SetSoftwareRadioState(const WCHAR* interfaceId, MBN_RADIO radioState);

    // ---- Thermal commands ----

    // `delivered`, when given, receives the number of response bytes the modem answered.
    BOOL ExecuteQueryCommand(const WCHAR* interfaceId, ULONG commandId, const BYTE* payload, BYTE* response,
                             ULONG responseCapacity, ULONG* delivered = nullptr);
    BOOL ExecuteSetCommand(const WCHAR* interfaceId, const BYTE* payload, BYTE* response,
                           ULONG responseCapacity);
    BOOL GetTemperature(TypedBuffer* response);
    BOOL SetThreshold(ULONG index, LONG value);

    // ---- Request dispatcher ----

    // action 1 get, 2 set; commandId is the probe of an unconfigured device.
    StatusCode ExecuteMBIMCommands(ULONG action, ULONG opcode, ULONG commandId, TypedBuffer* request,
                                   TypedBuffer* response);
    StatusCode HandleGetRequest(TypedBuffer* response, ULONG opcode);
    StatusCode HandleSetRequest(TypedBuffer* request, ULONG opcode);
    // The "SPPC" part of HandleSetRequest.
    StatusCode SelectPerformanceState(ULONG value);

    // ---- Interface enumeration and configuration ----

    HRESULT ConfigureWirelessDevices(ULONG commandId);
    // Fills at most kMaxInterfaces entries; further interfaces are ignored.
    HRESULT EnumInterfaces(ULONG* count, WCHAR (*interfaceIds)[kIdChars]);
    // *guids is allocated with qavo_ccb_zalloc; the caller frees it with qavo_ccb_free.
    HRESULT InterfaceGuidsFromArray(SAFEARRAY* interfaces, ULONG* count, GUID** guids);
    // The platform's own id strings of the interfaces in the array, in array order: the first
    // `capacity` go into interfaceIds (*stored of them), *found counts every usable one. An id of
    // kIdChars characters or more fails with kIdStringTooLong.
    HRESULT InterfaceIdsFromArray(SAFEARRAY* interfaces, ULONG* found, WCHAR (*interfaceIds)[kIdChars],
                                  ULONG capacity, ULONG* stored);
    HRESULT ConnectInterface(const WCHAR* interfaceId);
    void ReleaseInterface(const WCHAR* interfaceId);

    // ---- Completion hand-over (device/command_completion.h) ----

    // Issuing side, around one platform call: Begin before the call, Claim with the request id it
    // returned, End once the wait is over (or at once when the call was refused).
    void BeginCompletion(CompletionKind kind);
    void ClaimCompletion(CompletionKind kind, ULONG requestId);
    // Ends the slot's command; true when its completion was accepted, with that completion's status.
    bool EndCompletion(CompletionKind kind, HRESULT* status);
    // Sink side: hands one completion over. Accepted only when its command waits for this request id;
    // then the response bytes are stored (query: m_QcBuffer; set: the caller's buffer behind
    // m_ScBuffer, at most m_ScMax bytes), m_MbnStatus is written and the kind's event is set.
    // Returns false when the completion was dropped as stale.
    bool DeliverCompletion(CompletionKind kind, ULONG requestId, HRESULT status, const BYTE* data,
                           ULONG length, bool hasData);
    // True while a command of the kind waits (a sink need not read the bytes of one nobody awaits).
    bool CompletionPending(CompletionKind kind);
    // Sink side: a callback no command waits for: its status (when it has one) and its event.
    void DeliverStatus(HANDLE event, bool hasStatus, HRESULT status);
    // Sink side: the supported-commands completion (no command waits for it).
    void DeliverSupportedCommands(const ULONG* ids, ULONG count, bool hasList, HRESULT status);
    // The software radio state read afresh (the "SPPC" handler's cache fill).
    void StoreSoftwareRadioState(ULONG state);
    // Sink side: a radio state the platform reported (`requestId`: the request id of a switch's
    // completion; null for a change notification). Refreshes the radio cache; while a host request
    // waits for its own switch, sends the state's event as that request's (true), so that it reaches
    // the host before the request returns. False: the caller sends it as any other event.
    bool ReportRadioState(ULONG state, uint32_t eventType, const ULONG* requestId);

    // The completion event of a kind.
    HANDLE CompletionEvent(CompletionKind kind) const;

    // ---- Fields, in the documented order ----

    ComRef<IMbnDeviceService> m_MbnDeviceService;
    // Status of the latest accepted completion. Written under m_CompletionLock.
    HRESULT m_MbnStatus = 0;
    // Query response: written by the accepted query completion under m_CompletionLock, read by the
    // waiting QueryCommand after its slot ended.
    ULONG m_QcLength = 0;
    ULONG m_QcMax = 0;
    BYTE m_QcBuffer[kQcBufferSize];
    // Set response: the caller's buffer while SetCommand waits, null otherwise; all three under
    // m_CompletionLock while a set is in flight.
    ULONG m_ScLength = 0;
    ULONG m_ScMax = 0;
    BYTE* m_ScBuffer = nullptr;
    ULONG m_SupportedCommands[kMaxSupportedCommands];
    ULONG m_NumberOfSupportedCommands = 0;
    // Radio cache: written by the radio completion and the "SPPC" handler, under m_CompletionLock. The
    // platform's value may be neither off nor on: it is read through RadioStateValue.
    MBN_RADIO m_SoftwareRadioState = MBN_RADIO_OFF;
    ULONG m_RadioStateUpdated = 0;

    qavo::UniqueHandle m_EventOnSetSoftwareRadioStateComplete;
    qavo::UniqueHandle m_EventOnRadioStateChange;
    qavo::UniqueHandle m_EventOnCloseCommandSessionComplete;
    qavo::UniqueHandle m_EventOnOpenCommandSessionComplete;
    qavo::UniqueHandle m_EventOnQueryCommandComplete;
    qavo::UniqueHandle m_EventOnQuerySupportedCommandsComplete;
    qavo::UniqueHandle m_EventOnSetCommandComplete;
    qavo::UniqueHandle m_EventOnOpenDataSessionComplete;
    qavo::UniqueHandle m_EventOnReadData;
    qavo::UniqueHandle m_EventOnWriteDataComplete;
    qavo::UniqueHandle m_EventOnCloseDataSessionComplete;
    qavo::UniqueHandle m_EventOnEventNotification;
    qavo::UniqueHandle m_EventOnInterfaceStateChange;

    // RF channel records of the latest and the previous ACT frequency info: under m_RfChannelLock.
    RfChannelRecord m_PreviousRfChannelInfo[kRfChannelCount] = {};
    RfChannelRecord m_RfChannelInfo[kRfChannelCount] = {};
    qavo_ccb_lock m_RfChannelLock = {};

    ComRef<IMbnRadio> m_MbnRadio;
    ULONG m_ManagersInitialized = 0;
    ULONG m_UseDeviceServices = 1;
    ULONG m_InterfaceConnected = 0;
    ULONG m_Configured = 0;
    WCHAR m_InterfaceId[kIdChars] = {};
    CommandSessionEntry m_CommandSessions[kCommandSessionEntries] = {};
    // Last programmed auxiliary thresholds, tenths of a degree; -1 never programmed.
    LONG m_Aux0Threshold = -1;
    LONG m_Aux1Threshold = -1;
    WCHAR m_ConfiguredInterfaceId[kIdChars] = {};
    HRESULT m_LastError = 0;
    // Wait limits in milliseconds.
    ULONG m_SessionTimeout = kCompletionWaitMs;
    ULONG m_QueryCommandTimeout = kCompletionWaitMs;
    ULONG m_SetCommandTimeout = kCompletionWaitMs;
    ComRef<IMbnInterface> m_MbnInterface;
    ComRef<IMbnInterfaceManager> m_InterfaceMgr;
    ComRef<IMbnDeviceServicesManager> m_MbnDeviceServicesManager;
    ComRef<IMbnDeviceServicesContext> m_MbnDeviceServicesContext;
    DWORD m_RadioEventsCookie = 0;
    ULONG m_RadioEventsAdvised = 0;
    DWORD m_DeviceServicesEventsCookie = 0;
    ULONG m_DeviceServicesEventsAdvised = 0;
    ComRef<IConnectionPoint> m_DeviceServicesEventsConnectionPoint;
    ComRef<IConnectionPoint> m_RadioEventsConnectionPoint;
    ComRef<CMbnSinks> m_MbnSinks;

    // ---- Additions of this implementation ----

    // Guards the completion slots, the response hand-over, m_MbnStatus, the supported-command list
    // and the radio cache against the platform threads.
    qavo_ccb_lock m_CompletionLock = {};
    CommandCompletion m_Completions[kCompletionKinds] = {};
    // The device service's largest command payload, read once per connection; 0 when unknown.
    ULONG m_MaxCommandSize = 0;
    // How commands wait on their completion events (a test may watch the limits through it).
    CompletionWaitFn m_WaitForCompletion = nullptr;

    // The single instance, or null.
    static CMbimDeviceInterface* s_Instance;

    // Zero-filled from the runtime's heap; null when it is exhausted.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

  protected:
    CMbimDeviceInterface();
    ~CMbimDeviceInterface() override;

  private:
    // The thirteen completion events, in the order of their creation.
    std::array<qavo::UniqueHandle*, kCompletionEvents> AllEvents();
    CommandCompletion& Slot(CompletionKind kind) { return m_Completions[static_cast<size_t>(kind)]; }
    // Called with m_CompletionLock held; returns the event to set after it is released.
    HANDLE AcceptCompletion(CompletionKind kind, HRESULT status, const BYTE* data, ULONG length,
                            bool hasData);
    bool CompletionAccepted(CompletionKind kind);
    DWORD WaitForCompletion(HANDLE event, DWORD milliseconds) const;
    // Waits for the claimed command of `kind` and ends it. True: its completion came and *status is the
    // completion's status. False: *status is the wait's failure (a completion that never came for this
    // command counts as the time-out).
    bool AwaitCompletion(CompletionKind kind, HANDLE event, DWORD milliseconds, HRESULT* status);

    // TRUE for S_OK; any other code becomes m_LastError and FALSE.
    BOOL Conclude(HRESULT code);

    // The steps of the BOOL operations above, each returning the code the operation concludes with.
    // Whether the service says its command session is open; `unknown` unless it answers S_OK.
    HRESULT ReadCommandSessionOpen(BOOL unknown, BOOL* open);
    HRESULT OpenCommandSessionSteps(const WCHAR* deviceServiceId);
    HRESULT AwaitSessionOpen();
    HRESULT CloseCommandSessionSteps(const WCHAR* deviceServiceId);
    HRESULT AwaitSessionClose(const WCHAR* deviceServiceId, HRESULT readCode);
    // A query's and a set's steps once their session is open (RunCommand).
    HRESULT QueryCommandSteps(ULONG commandId, ULONG commandLength, const BYTE* commandData,
                              ULONG* responseLength, BYTE* responseData);
    HRESULT SetCommandSteps(ULONG commandId, ULONG commandLength, const BYTE* commandData,
                            ULONG* responseLength, BYTE* responseData);
    using CommandSteps = HRESULT (CMbimDeviceInterface::*)(ULONG commandId, ULONG commandLength,
                                                           const BYTE* commandData, ULONG* responseLength,
                                                           BYTE* responseData);
    // What a query and a set differ in while one runs (device/device_commands.cpp), and the two of them.
    struct CommandRoute;
    static const CommandRoute s_QueryRoute;
    static const CommandRoute s_SetRoute;
    HRESULT PrepareCommand(const CommandRoute& route, const WCHAR* interfaceId, const WCHAR* deviceServiceId,
                           ULONG commandLength);
    BOOL RunCommand(const CommandRoute& route, const WCHAR* interfaceId, const WCHAR* deviceServiceId,
                    ULONG commandId, ULONG commandLength, const BYTE* commandData, ULONG* responseLength,
                    BYTE* responseData);
    // Issues the command with `array` (destroyed once the platform call returned), claims and awaits
    // its completion. *completed: the completion came, and the code returned is its status.
    HRESULT IssueCommand(const CommandRoute& route, ULONG commandId, SAFEARRAY* array, bool* completed);
    HRESULT ReadRadioStates(MBN_RADIO* software, MBN_RADIO* hardware);
    HRESULT SwitchSoftwareRadio(MBN_RADIO radioState);
    HRESULT ReadInterfaceIds(ULONG* found, WCHAR (*interfaceIds)[kIdChars], ULONG* usable);

    // The steps of ConnectInterface.
    HRESULT ConnectInterfaceSteps(const WCHAR* interfaceId);
    HRESULT SubscribeRadioEvents();
    HRESULT OpenVendorService(const WCHAR* interfaceId);
    HRESULT BindRadio(const WCHAR* interfaceId);
};

// Packing of little-endian 32-bit values in the vendor payloads (host/le_bytes.h); both return 1.
BOOL PackUInt32LE(ULONG value, BYTE* destination);
BOOL UnpackUInt32LE(ULONG* destination, const BYTE* source);
// Fixed value size in bytes of a host DataType; 0 for types without one.
ULONG DataTypeSize(ULONG type);
