// Query and set commands of the vendor device service: one platform call, then a wait for the
// completion the sink hands over (device/command_completion.h).
#include <algorithm>
#include <cstring>

#include "ccb/lock_hold.h"
#include "host/unique_any.h"
#include "device/mbim_device.h"
#include "host/trace.h"

namespace {

// The failure code of a command whose session did not open (the session's own code is replaced).
constexpr HRESULT kSessionNotOpen = 0x32;
// Command length 0, or the byte array could not be built.
constexpr HRESULT kNoCommandArray = 1;

// The payload is larger than the device service takes: a query may carry at most MaxCommandSize
// bytes, a set less than that. Such a command is never sent.
HRESULT CheckCommandSize(const WCHAR* name, ULONG length, ULONG maxCommandSize, bool isSet) {
    if (maxCommandSize == 0) {
        return S_OK; // not known
    }
    const bool fits = isSet ? length < maxCommandSize : length <= maxCommandSize;
    if (fits) {
        return S_OK;
    }
    TraceMessage(1, L"\t %s payload of %d bytes exceeds MaxCommandSize %d: not sent\n", name, length,
                 maxCommandSize);
    return kCommandTooLarge;
}

// The command bytes as a VT_UI1 array with lower bound 0, each byte traced as it is stored.
HRESULT MakeCommandArray(const BYTE* data, ULONG length, SAFEARRAY** out) {
    *out = nullptr;
    SAFEARRAYBOUND bound;
    bound.cElements = length;
    bound.lLbound = 0;
    qavo::UniqueSafeArray array(SafeArrayCreate(VT_UI1, 1, &bound));
    if (!array) {
        return kNoCommandArray;
    }
    TraceMessage(4, L"\t Command Data=");
    for (ULONG i = 0; i < length; ++i) {
        LONG index = static_cast<LONG>(i);
        BYTE value = data[i];
        if (FAILED(SafeArrayPutElement(array.get(), &index, &value))) {
            return kNoCommandArray;
        }
        TraceMessage(4, L"%02X ", value);
    }
    TraceMessage(4, L"\n");
    *out = array.release();
    return S_OK;
}

} // namespace

// A query and a set differ in their name, their size limit, the steps between the session and the
// conclusion, their completion slot, the platform call, the event and limit they wait with, and the
// three lines traced around the call.
struct CMbimDeviceInterface::CommandRoute {
    const WCHAR* name;
    CommandSteps steps;
    CompletionKind kind;
    decltype(&IMbnDeviceService::QueryCommand) issue;
    qavo::UniqueHandle CMbimDeviceInterface::*event;
    ULONG CMbimDeviceInterface::*timeout;
    const WCHAR* refused;
    const WCHAR* issued;
    const WCHAR* waiting;

    bool IsSet() const { return kind == CompletionKind::Set; }
};

const CMbimDeviceInterface::CommandRoute CMbimDeviceInterface::s_QueryRoute = {
    L"QueryCommand",
    &CMbimDeviceInterface::QueryCommandSteps,
    CompletionKind::Query,
    &IMbnDeviceService::QueryCommand,
    &CMbimDeviceInterface::m_EventOnQueryCommandComplete,
    &CMbimDeviceInterface::m_QueryCommandTimeout,
    L"\t QueryCommand call PENDING/FAIL\n",
    L"\t QueryCommand call successful\n",
    L"\t QueryCommand call successful... waiting for callback -> requestID=%d\n"};

const CMbimDeviceInterface::CommandRoute CMbimDeviceInterface::s_SetRoute = {
    L"SetCommand",
    &CMbimDeviceInterface::SetCommandSteps,
    CompletionKind::Set,
    &IMbnDeviceService::SetCommand,
    &CMbimDeviceInterface::m_EventOnSetCommandComplete,
    &CMbimDeviceInterface::m_SetCommandTimeout,
    L"\t SetCommand call PENDING/FAIL\n",
    L"\t SetCommand call successful\n",
    L"\t SetCommand call successful... waiting for callback -> requestID=%d\n"};

// What a command needs before its steps run: the device service, a payload the service takes, and an
// open command session.
HRESULT CMbimDeviceInterface::PrepareCommand(const CommandRoute& route, const WCHAR* interfaceId,
                                             const WCHAR* deviceServiceId, ULONG commandLength) {
    if (!m_MbnDeviceService) {
        return E_FAIL;
    }
    const HRESULT code = CheckCommandSize(route.name, commandLength, m_MaxCommandSize, route.IsSet());
    if (FAILED(code)) {
        return code;
    }
    if (!OpenCommandSession(interfaceId, deviceServiceId)) {
        return kSessionNotOpen;
    }
    return S_OK;
}

// Whatever the outcome, a command is traced under its name and concluded.
BOOL CMbimDeviceInterface::RunCommand(const CommandRoute& route, const WCHAR* interfaceId,
                                      const WCHAR* deviceServiceId, ULONG commandId, ULONG commandLength,
                                      const BYTE* commandData, ULONG* responseLength, BYTE* responseData) {
    HRESULT code = PrepareCommand(route, interfaceId, deviceServiceId, commandLength);
    if (code == S_OK) {
        code = (this->*route.steps)(commandId, commandLength, commandData, responseLength, responseData);
    }
    // Every path ends the command's slot here (a refused call's only here); a set's end also takes
    // the caller's buffer back.
    EndCompletion(route.kind, nullptr);
    LogCommandResult(route.name, code);
    return Conclude(code);
}

HRESULT CMbimDeviceInterface::IssueCommand(const CommandRoute& route, ULONG commandId, SAFEARRAY* array,
                                           bool* completed) {
    *completed = false;
    qavo::UniqueSafeArray owned(array);
    const HANDLE event = (this->*route.event).get();
    BeginCompletion(route.kind);
    ResetEvent(event);
    ULONG requestId = 0;
    HRESULT code = (m_MbnDeviceService.get()->*route.issue)(commandId, owned.get(), &requestId);
    owned.reset();
    if (FAILED(code) && code != E_PENDING) {
        TraceMessage(2, route.refused);
        return code; // nothing will complete; RunCommand ends the slot
    }
    TraceMessage(3, route.issued);
    if (code != S_OK && code != E_PENDING) {
        return code;
    }
    if (code == S_OK) {
        TraceMessage(4, route.waiting, requestId);
    }
    ClaimCompletion(route.kind, requestId);
    *completed = AwaitCompletion(route.kind, event, this->*route.timeout, &code);
    return code;
}

BOOL CMbimDeviceInterface::QueryCommand(const WCHAR* interfaceId, const WCHAR* deviceServiceId,
                                        ULONG commandId, ULONG commandLength, const BYTE* commandData,
                                        ULONG* responseLength, BYTE* responseData) {
    return RunCommand(s_QueryRoute, interfaceId, deviceServiceId, commandId, commandLength, commandData,
                      responseLength, responseData);
}

HRESULT CMbimDeviceInterface::QueryCommandSteps(ULONG commandId, ULONG commandLength, const BYTE* commandData,
                                                ULONG* responseLength, BYTE* responseData) {
    HRESULT code = S_OK;
    TraceMessage(4, L"\t pCommandData = %p\n", commandData);
    TraceMessage(4, L"\t pResponseData = %p\n", responseData);
    qavo::UniqueSafeArray array;
    if (commandLength > 0) {
        TraceMessage(4, L"\t Creating SafeArray for command data\n");
        code = MakeCommandArray(commandData, commandLength, array.put());
        if (code != S_OK) {
            return code;
        }
    }
    if (responseLength == nullptr) {
        TraceMessage(1, L"\t pulResponseLength = NULL\n");
        m_QcMax = 0;
    } else {
        TraceMessage(4, L"\t setting m_QcMax\n");
        m_QcMax = *responseLength;
    }
    m_QcLength = 0;
    TraceMessage(4, L"\t QueryCommand commandID = %X CommandLength = %d\n", commandId, commandLength);
    if (array.get() == nullptr) {
        return kNoCommandArray;
    }
    bool completed = false;
    code = IssueCommand(s_QueryRoute, commandId, array.release(), &completed);
    if (!completed) {
        return code;
    }
    if (FAILED(code)) {
        TraceMessage(1, L"\t m_MbnStatus = %x\n", code);
        return code;
    }
    TraceMessage(4, L"\t m_QcLength = %d\n", m_QcLength);
    if (responseData != nullptr) {
        std::memcpy(responseData, m_QcBuffer, std::min({m_QcLength, m_QcMax, kQcBufferSize}));
    }
    if (responseLength != nullptr) {
        *responseLength = m_QcLength;
    }
    return code;
}

BOOL CMbimDeviceInterface::SetCommand(const WCHAR* interfaceId, const WCHAR* deviceServiceId, ULONG commandId,
                                      ULONG commandLength, const BYTE* commandData, ULONG* responseLength,
                                      BYTE* responseData) {
    return RunCommand(s_SetRoute, interfaceId, deviceServiceId, commandId, commandLength, commandData,
                      responseLength, responseData);
}

HRESULT CMbimDeviceInterface::SetCommandSteps(ULONG commandId, ULONG commandLength, const BYTE* commandData,
                                              ULONG* responseLength, BYTE* responseData) {
    HRESULT code = S_OK;
    qavo::UniqueSafeArray array;
    if (commandLength > 0) {
        code = MakeCommandArray(commandData, commandLength, array.put());
        if (code != S_OK) {
            return code;
        }
    }
    // The response goes straight into the caller's buffer, under the completion lock and only
    // while this command waits (EndCompletion takes the buffer back).
    {
        const qavo::LockHold hold(&m_CompletionLock);
        m_ScMax = responseLength != nullptr ? *responseLength : 0;
        m_ScLength = 0;
        m_ScBuffer = responseData;
    }
    TraceMessage(4, L"\t SetCommand commandID = %X CommandLength = %d\n", commandId, commandLength);
    if (array.get() == nullptr) {
        return kNoCommandArray;
    }
    bool completed = false;
    code = IssueCommand(s_SetRoute, commandId, array.release(), &completed);
    if (completed && !FAILED(code) && responseLength != nullptr) {
        *responseLength = m_ScLength;
    }
    return code;
}
