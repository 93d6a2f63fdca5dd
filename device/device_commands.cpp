// Query and set commands of the vendor device service: one platform call, then a wait for the
// completion the sink hands over (device/command_completion.h).
#include <algorithm>
#include <cstring>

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
    SAFEARRAY* array = SafeArrayCreate(VT_UI1, 1, &bound);
    if (array == nullptr) {
        return kNoCommandArray;
    }
    TraceMessage(4, L"\t Command Data=");
    for (ULONG i = 0; i < length; ++i) {
        LONG index = static_cast<LONG>(i);
        BYTE value = data[i];
        if (FAILED(SafeArrayPutElement(array, &index, &value))) {
            SafeArrayDestroy(array);
            return kNoCommandArray;
        }
        TraceMessage(4, L"%02X ", value);
    }
    TraceMessage(4, L"\n");
    *out = array;
    return S_OK;
}

// Owns the command array until the platform call has returned.
class CommandArray {
  public:
    CommandArray() = default;
    ~CommandArray() { reset(); }
    CommandArray(const CommandArray&) = delete;
    CommandArray& operator=(const CommandArray&) = delete;
    SAFEARRAY* get() const { return m_Array; }
    SAFEARRAY** put() {
        reset();
        return &m_Array;
    }
    void reset() {
        SAFEARRAY* old = m_Array;
        m_Array = nullptr;
        if (old != nullptr) {
            SafeArrayDestroy(old);
        }
    }

  private:
    SAFEARRAY* m_Array = nullptr;
};

} // namespace

BOOL CMbimDeviceInterface::QueryCommand(const WCHAR* interfaceId, const WCHAR* deviceServiceId,
                                        ULONG commandId, ULONG commandLength, const BYTE* commandData,
                                        ULONG* responseLength, BYTE* responseData) {
    HRESULT code = S_OK;
    CommandArray array;
    do {
        if (!m_MbnDeviceService) {
            code = E_FAIL;
            break;
        }
        code = CheckCommandSize(L"QueryCommand", commandLength, m_MaxCommandSize, false);
        if (FAILED(code)) {
            break;
        }
        if (!OpenCommandSession(interfaceId, deviceServiceId)) {
            code = kSessionNotOpen;
            break;
        }
        TraceMessage(4, L"\t pCommandData = %p\n", commandData);
        TraceMessage(4, L"\t pResponseData = %p\n", responseData);
        if (commandLength > 0) {
            TraceMessage(4, L"\t Creating SafeArray for command data\n");
            code = MakeCommandArray(commandData, commandLength, array.put());
            if (code != S_OK) {
                break;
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
            code = kNoCommandArray;
            break;
        }

        BeginCompletion(CompletionKind::Query);
        ResetEvent(m_EventOnQueryCommandComplete.get());
        ULONG requestId = 0;
        code = m_MbnDeviceService->QueryCommand(commandId, array.get(), &requestId);
        array.reset();
        if (FAILED(code) && code != E_PENDING) {
            TraceMessage(2, L"\t QueryCommand call PENDING/FAIL\n");
            EndCompletion(CompletionKind::Query, nullptr);
            break;
        }
        TraceMessage(3, L"\t QueryCommand call successful\n");
        if (code != S_OK && code != E_PENDING) {
            EndCompletion(CompletionKind::Query, nullptr);
            break;
        }
        if (code == S_OK) {
            TraceMessage(4, L"\t QueryCommand call successful... waiting for callback -> requestID=%d\n",
                         requestId);
        }
        ClaimCompletion(CompletionKind::Query, requestId);
        if (!AwaitCompletion(CompletionKind::Query, m_EventOnQueryCommandComplete.get(),
                             m_QueryCommandTimeout, &code)) {
            break;
        }
        if (FAILED(code)) {
            TraceMessage(1, L"\t m_MbnStatus = %x\n", code);
            break;
        }
        TraceMessage(4, L"\t m_QcLength = %d\n", m_QcLength);
        if (responseData != nullptr) {
            std::memcpy(responseData, m_QcBuffer, std::min({m_QcLength, m_QcMax, kQcBufferSize}));
        }
        if (responseLength != nullptr) {
            *responseLength = m_QcLength;
        }
    } while (false);
    LogCommandResult(L"QueryCommand", code);
    if (code == S_OK) {
        return TRUE;
    }
    m_LastError = code;
    return FALSE;
}

BOOL CMbimDeviceInterface::SetCommand(const WCHAR* interfaceId, const WCHAR* deviceServiceId, ULONG commandId,
                                      ULONG commandLength, const BYTE* commandData, ULONG* responseLength,
                                      BYTE* responseData) {
    HRESULT code = S_OK;
    CommandArray array;
    do {
        if (!m_MbnDeviceService) {
            code = E_FAIL;
            break;
        }
        code = CheckCommandSize(L"SetCommand", commandLength, m_MaxCommandSize, true);
        if (FAILED(code)) {
            break;
        }
        if (!OpenCommandSession(interfaceId, deviceServiceId)) {
            code = kSessionNotOpen;
            break;
        }
        if (commandLength > 0) {
            code = MakeCommandArray(commandData, commandLength, array.put());
            if (code != S_OK) {
                break;
            }
        }
        // The response goes straight into the caller's buffer, under the completion lock and only
        // while this command waits (EndCompletion takes the buffer back).
        qavo_ccb_lock_acquire(&m_CompletionLock);
        m_ScMax = responseLength != nullptr ? *responseLength : 0;
        m_ScLength = 0;
        m_ScBuffer = responseData;
        qavo_ccb_lock_release(&m_CompletionLock);
        TraceMessage(4, L"\t SetCommand commandID = %X CommandLength = %d\n", commandId, commandLength);
        if (array.get() == nullptr) {
            code = kNoCommandArray;
            break;
        }

        BeginCompletion(CompletionKind::Set);
        ResetEvent(m_EventOnSetCommandComplete.get());
        ULONG requestId = 0;
        code = m_MbnDeviceService->SetCommand(commandId, array.get(), &requestId);
        array.reset();
        if (FAILED(code) && code != E_PENDING) {
            TraceMessage(2, L"\t SetCommand call PENDING/FAIL\n");
            break;
        }
        TraceMessage(3, L"\t SetCommand call successful\n");
        if (code != S_OK && code != E_PENDING) {
            break;
        }
        if (code == S_OK) {
            TraceMessage(4, L"\t SetCommand call successful... waiting for callback -> requestID=%d\n",
                         requestId);
        }
        ClaimCompletion(CompletionKind::Set, requestId);
        if (!AwaitCompletion(CompletionKind::Set, m_EventOnSetCommandComplete.get(), m_SetCommandTimeout,
                             &code)) {
            break;
        }
        if (!FAILED(code) && responseLength != nullptr) {
            *responseLength = m_ScLength;
        }
    } while (false);
    // Every path ends the slot, which also takes the caller's buffer back.
    EndCompletion(CompletionKind::Set, nullptr);
    LogCommandResult(L"SetCommand", code);
    if (code == S_OK) {
        return TRUE;
    }
    m_LastError = code;
    return FALSE;
}
