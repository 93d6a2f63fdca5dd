// The one way into the device for the host's requests: configure on demand, route by action and
// opcode, and start over from a fresh configuration after any failure.
#include "device/mbim_device.h"
#include "ccb/lock_hold.h"
#include "host/opcodes.h"
#include "host/trace.h"
#include "mbn/radio_value.h"
#include "rf/rfci_reply.h"

StatusCode CMbimDeviceInterface::ExecuteMBIMCommands(ULONG action, ULONG opcode, ULONG commandId,
                                                     TypedBuffer* request, TypedBuffer* response) {
    StatusCode status = QAVO_OK;
    // A successful configuration that found no interface lets the request go on: "RFCI" still
    // answers from the stored records, the others fail for want of a modem.
    if (m_Configured == 0 && FAILED(ConfigureWirelessDevices(commandId))) {
        status = QAVO_E_PRIMITIVE_ACTION_FAILURE;
    } else if (action == QAVO_ACTION_GET || action == QAVO_ACTION_SET) {
        status = action == QAVO_ACTION_GET ? HandleGetRequest(response, opcode)
                                           : HandleSetRequest(request, opcode);
        if (status != QAVO_OK) {
            DisconnectInterface();
        }
    } else {
        TraceMessage(1, L"Unknown action (%d) or opcode (%d) requested\n", action, opcode);
        status = QAVO_E_NOT_SUPPORTED;
    }
    TraceMessage(3, L"Function Return code %d\n", static_cast<int32_t>(status));
    return status;
}

StatusCode CMbimDeviceInterface::HandleGetRequest(TypedBuffer* response, ULONG opcode) {
    StatusCode status = QAVO_OK;
    if (response == nullptr) {
        status = QAVO_E_PARAMETER_IS_NULL;
    } else if (opcode == QAVO_OPCODE_RFCI) {
        status = HandleRfciRequest(response);
    } else if (opcode == QAVO_OPCODE_TMP) {
        if (!GetTemperature(response)) {
            status = QAVO_E_PRIMITIVE_ACTION_FAILURE;
        }
    } else if (opcode == QAVO_OPCODE_PPPS) {
        if (response->BufferSize < DataTypeSize(QAVO_DATA_UINT32)) {
            TraceMessage(1, L"Buffer length is too small\n");
            response->DataSize = 4;
            status = QAVO_E_NEED_LARGER_BUFFER;
        } else {
            TraceMessage(3, L"\n\nQuerying radio states for the interface %s\n", m_ConfiguredInterfaceId);
            MBN_RADIO hardware = MBN_RADIO_OFF;
            MBN_RADIO software = MBN_RADIO_OFF;
            if (!GetRadioState(m_ConfiguredInterfaceId, &hardware, &software)) {
                status = QAVO_E_PRIMITIVE_ACTION_FAILURE;
            } else {
                // The platform's own value (1 on), not an index into the performance-state table.
                PackUInt32LE(RadioStateValue(&software), response->Buffer);
                response->DataSize = 4;
            }
        }
    } else {
        // No caller passes another opcode; refuse it rather than answer nothing as success.
        status = QAVO_E_NOT_IMPLEMENTED;
    }
    TraceMessage(3, L"Function Return code %d\n", static_cast<int32_t>(status));
    return status;
}

StatusCode CMbimDeviceInterface::HandleSetRequest(TypedBuffer* request, ULONG opcode) {
    StatusCode status = QAVO_OK;
    if (request == nullptr || request->Buffer == nullptr) {
        status = QAVO_E_PARAMETER_IS_NULL;
    } else if (request->BufferSize < DataTypeSize(QAVO_DATA_UINT32)) {
        TraceMessage(1, L"Buffer length is too small\n");
        status = QAVO_E_REQ_SIZE_TYPE_MISTMATCH;
    } else {
        ULONG value = 0;
        UnpackUInt32LE(&value, request->Buffer);
        if (opcode == QAVO_OPCODE_PAT0 || opcode == QAVO_OPCODE_PAT1) {
            const ULONG index = opcode == QAVO_OPCODE_PAT0 ? 0 : 1;
            TraceMessage(3, index == 0 ? L"\nInside Set Threshold 0\n" : L"\nInside Set Threshold 1\n");
            if (!SetThreshold(index, static_cast<LONG>(value))) {
                status = QAVO_E_PRIMITIVE_ACTION_FAILURE;
                TraceMessage(2, L"SetThreshold failure!\n");
            }
        } else if (opcode == QAVO_OPCODE_SPPC) {
            status = SelectPerformanceState(value);
        } else {
            status = QAVO_E_NOT_IMPLEMENTED;
        }
    }
    TraceMessage(3, L"Function Return code %d\n", static_cast<int32_t>(status));
    return status;
}

// "SPPC": 0 selects radio on, any other value radio off. A switch that fails shows in the trace and in
// m_LastError only; the request itself succeeds whenever a radio control exists.
StatusCode CMbimDeviceInterface::SelectPerformanceState(ULONG value) {
    if (!m_MbnRadio) {
        return QAVO_E_PRIMITIVE_ACTION_FAILURE;
    }
    const MBN_RADIO target = value == 0 ? MBN_RADIO_ON : MBN_RADIO_OFF;
    bool cached = false;
    ULONG current = 0;
    {
        const qavo::LockHold hold(&m_CompletionLock);
        cached = m_RadioStateUpdated != 0;
        current = RadioStateValue(&m_SoftwareRadioState);
    }
    if (!cached) {
        MBN_RADIO read = MBN_RADIO_OFF;
        ComRef<IMbnRadio> radio;
        if (SUCCEEDED(CurrentRadio(&radio)) && SUCCEEDED(radio->get_SoftwareRadioState(&read))) {
            current = RadioStateValue(&read);
            StoreSoftwareRadioState(current);
            cached = true;
        }
    }
    if (cached && current == static_cast<ULONG>(target)) {
        TraceMessage(3, L"Radio State is already set...Skipping...!\n");
        return QAVO_OK;
    }
    {
        const qavo::LockHold hold(&m_CompletionLock);
        m_RadioStateUpdated = 0;
    }
    SetSoftwareRadioState(m_ConfiguredInterfaceId, target);
    return QAVO_OK;
}
