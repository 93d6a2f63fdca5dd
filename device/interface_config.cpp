// Finding the modem: enumerate the interfaces, connect each in turn, and probe the vendor service
// until one answers; that interface becomes the configured one.

#include "ccb/ccb_memory.h"
#include "ccb/ccb_string.h"
#include "host/unique_any.h"
#include "device/mbim_device.h"
#include "host/host_events.h"
#include "host/trace.h"
#include "mbn/array_range.h"
#include "mbn/mbn_sinks.h"

namespace {

// Subscribes the sink object to one connection point, by its IUnknown as the platform expects.
HRESULT AdviseSink(CMbnSinks* sinks, IConnectionPoint* point, DWORD* cookie) {
    ComRef<IUnknown> sink;
    const HRESULT hr = sinks->QueryInterface(IID_IUnknown, sink.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    return point->Advise(sink.get(), cookie);
}

// Finds the container's connection point for `events` and subscribes the sink object to it.
HRESULT SubscribeSink(CMbnSinks* sinks, IConnectionPointContainer* container, REFIID events,
                      ComRef<IConnectionPoint>* point, DWORD* cookie, ULONG* advised) {
    HRESULT hr = container->FindConnectionPoint(events, point->put());
    if (FAILED(hr)) {
        return hr;
    }
    hr = AdviseSink(sinks, point->get(), cookie);
    if (FAILED(hr)) {
        return hr;
    }
    *advised = 1;
    return S_OK;
}

// An array of interface references: its type says VT_UNKNOWN, or its features say FADF_UNKNOWN (the
// platform need not report the type of such an array), and each element is one pointer wide.
bool HoldsInterfaces(SAFEARRAY* interfaces) {
    if (SafeArrayGetElemsize(interfaces) != sizeof(void*)) {
        return false;
    }
    VARTYPE type = VT_EMPTY;
    if (SUCCEEDED(SafeArrayGetVartype(interfaces, &type)) && type == VT_UNKNOWN) {
        return true;
    }
    return (interfaces->fFeatures & FADF_UNKNOWN) != 0;
}

// Calls `take` with the platform's own id string of each interface in the array, in array order.
// An element whose interface or id cannot be had is skipped; *last is the code of the last step that
// ran (S_OK for an empty array).
template <typename Take> HRESULT ForEachInterfaceId(SAFEARRAY* interfaces, Take take, HRESULT* last) {
    *last = S_OK;
    ArrayRange range{};
    const HRESULT hr = ReadArrayRange(interfaces, &range);
    if (FAILED(hr)) {
        return hr;
    }
    // Elements are read into an interface pointer: any other element type would not fit one.
    if (!HoldsInterfaces(interfaces)) {
        return DISP_E_BADVARTYPE;
    }
    for (ULONG offset = 0; offset < range.count; ++offset) {
        LONG at = ArrayIndex(range, offset);
        ComRef<IUnknown> element;
        *last = SafeArrayGetElement(interfaces, &at, element.put_void());
        if (FAILED(*last) || !element) {
            continue;
        }
        ComRef<IMbnInterface> mbnInterface;
        *last = element->QueryInterface(IID_IMbnInterface, mbnInterface.put_void());
        if (FAILED(*last)) {
            continue;
        }
        qavo::UniqueBstr text;
        *last = mbnInterface->get_InterfaceID(text.put());
        if (FAILED(*last)) {
            continue;
        }
        *last = take(text.get());
    }
    return S_OK;
}

} // namespace

HRESULT CMbimDeviceInterface::ConfigureWirelessDevices(ULONG commandId) {
    HRESULT hr = InitManagers();
    if (SUCCEEDED(hr)) {
        ULONG count = 0;
        WCHAR ids[kMaxInterfaces][kIdChars] = {};
        hr = EnumInterfaces(&count, ids);
        if (FAILED(hr)) {
            TraceMessage(2, L"EnumInterfaces Failed : %x\n", hr);
        } else {
            TraceMessage(3, L"EnumInterface Succeeded. Found %d interfaces\n", count);
            BYTE payload[kProbePayloadSize];
            PackUInt32LE(0, payload);
            for (ULONG i = 0; i < count; ++i) {
                TraceMessage(4, L"\nInterface [%d] = %s\n", i, ids[i]);
                const HRESULT connected = ConnectInterface(ids[i]);
                if (FAILED(connected)) {
                    ReleaseInterface(ids[i]);
                    hr = connected;
                    continue;
                }
                BYTE response[kProbeResponseSize] = {};
                if (ExecuteQueryCommand(ids[i], commandId, payload, response, kProbeResponseSize)) {
                    TraceMessage(4, L"ExecuteQueryCommand Succeeded\n");
                    qavo_ccb_wcscpy64(m_ConfiguredInterfaceId, ids[i]);
                    m_Configured = 1;
                    hr = S_OK;
                    break;
                }
                hr = E_FAIL;
                ReleaseInterface(ids[i]);
            }
        }
    }
    if (FAILED(hr)) {
        DisconnectInterface();
        SendQavoEvent(QAVO_EVENT_PARTICIPANT_SUSPEND, nullptr);
    }
    return hr;
}

HRESULT CMbimDeviceInterface::EnumInterfaces(ULONG* count, WCHAR (*interfaceIds)[kIdChars]) {
    *count = 0;
    ULONG found = 0;
    ULONG usable = 0;
    const HRESULT hr = ReadInterfaceIds(&found, interfaceIds, &usable);
    if (SUCCEEDED(hr)) {
        // The id list has room for kMaxInterfaces; the rest are not ours to reach.
        if (found > kMaxInterfaces) {
            TraceMessage(2, L"EnumInterfaces: %d interfaces found, only the first %d are used\n", found,
                         static_cast<ULONG>(kMaxInterfaces));
        }
        *count = usable;
    } else {
        m_LastError = hr;
    }
    LogCommandResult(L"EnumInterfaces", hr);
    return hr;
}

HRESULT CMbimDeviceInterface::ReadInterfaceIds(ULONG* found, WCHAR (*interfaceIds)[kIdChars], ULONG* usable) {
    if (!m_InterfaceMgr) {
        return E_FAIL;
    }
    // Destroyed once the ids are copied out (or the failure traced).
    qavo::UniqueSafeArray interfaces;
    const HRESULT hr = m_InterfaceMgr->GetInterfaces(interfaces.put());
    if (FAILED(hr)) {
        m_LastError = hr;
        LogCommandResult(L"EnumInterfaces", hr);
        return hr;
    }
    return InterfaceIdsFromArray(interfaces.get(), found, interfaceIds, kMaxInterfaces, usable);
}

// The service is asked for an interface by the very id string it gave: it need not be a GUID, nor in
// upper case, nor compared without regard to case by the service.
HRESULT CMbimDeviceInterface::InterfaceIdsFromArray(SAFEARRAY* interfaces, ULONG* found,
                                                    WCHAR (*interfaceIds)[kIdChars], ULONG capacity,
                                                    ULONG* stored) {
    *found = 0;
    *stored = 0;
    HRESULT last = S_OK;
    HRESULT refused = S_OK;
    const HRESULT hr = ForEachInterfaceId(
        interfaces,
        [&](const WCHAR* id) -> HRESULT {
            if (FAILED(refused)) {
                return refused;
            }
            if (id == nullptr || id[0] == 0) {
                return E_UNEXPECTED; // nothing to name the interface by
            }
            const ULONG index = (*found)++;
            if (index >= capacity) {
                return S_OK;
            }
            TraceMessage(3, L"\nInterface [%d] = %s\n", index, id);
            if (qavo_ccb_wcscpy64(interfaceIds[index], id) != QAVO_OK) {
                refused = kIdStringTooLong;
                return refused;
            }
            *stored = index + 1;
            return S_OK;
        },
        &last);
    if (FAILED(hr)) {
        return hr;
    }
    if (FAILED(refused)) {
        *found = 0;
        *stored = 0;
        return refused;
    }
    return *found > 0 || SUCCEEDED(last) ? S_OK : last;
}

HRESULT CMbimDeviceInterface::InterfaceGuidsFromArray(SAFEARRAY* interfaces, ULONG* count, GUID** guids) {
    if (interfaces == nullptr || count == nullptr || guids == nullptr) {
        return E_POINTER;
    }
    *guids = nullptr;
    *count = 0;
    ArrayRange range{};
    HRESULT hr = ReadArrayRange(interfaces, &range);
    if (FAILED(hr)) {
        return hr;
    }
    if (!HoldsInterfaces(interfaces)) {
        return DISP_E_BADVARTYPE;
    }
    // The list becomes the caller's only on success.
    qavo::UniqueCcbBlock<GUID> list;
    if (range.count > 0) {
        list.reset(static_cast<GUID*>(qavo_ccb_zalloc(static_cast<size_t>(range.count) * sizeof(GUID))));
        if (!list) {
            return E_OUTOFMEMORY;
        }
    }
    ULONG stored = 0;
    HRESULT last = S_OK;
    hr = ForEachInterfaceId(
        interfaces,
        [&](const WCHAR* id) -> HRESULT {
            GUID guid;
            const HRESULT converted = IIDFromString(id, &guid);
            if (SUCCEEDED(converted) && stored < range.count) {
                list.get()[stored++] = guid;
            }
            return converted;
        },
        &last);
    if (FAILED(hr)) {
        return hr;
    }
    *guids = list.release();
    *count = stored;
    return stored > 0 ? S_OK : last;
}

HRESULT CMbimDeviceInterface::ConnectInterface(const WCHAR* interfaceId) {
    const HRESULT hr = ConnectInterfaceSteps(interfaceId);
    if (FAILED(hr)) {
        ReleaseInterface(interfaceId);
    }
    return hr;
}

HRESULT CMbimDeviceInterface::ConnectInterfaceSteps(const WCHAR* interfaceId) {
    if (!m_InterfaceMgr || !m_MbnSinks) {
        return E_FAIL;
    }
    HRESULT hr = SubscribeRadioEvents();
    if (FAILED(hr)) {
        return hr;
    }
    if (m_UseDeviceServices != 0) {
        hr = OpenVendorService(interfaceId);
        if (FAILED(hr)) {
            return hr;
        }
    }
    return BindRadio(interfaceId);
}

HRESULT CMbimDeviceInterface::SubscribeRadioEvents() {
    ComRef<IConnectionPointContainer> container;
    const HRESULT hr = m_InterfaceMgr->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    return SubscribeSink(m_MbnSinks.get(), container.get(), IID_IMbnRadioEvents,
                         &m_RadioEventsConnectionPoint, &m_RadioEventsCookie, &m_RadioEventsAdvised);
}

// The interface's context of the device services, its events, and the vendor's service in it.
HRESULT CMbimDeviceInterface::OpenVendorService(const WCHAR* interfaceId) {
    if (!m_MbnDeviceServicesManager) {
        return E_FAIL;
    }
    ComRef<IConnectionPointContainer> container;
    HRESULT hr =
        m_MbnDeviceServicesManager->QueryInterface(IID_IConnectionPointContainer, container.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    const qavo::UniqueBstr id(SysAllocString(interfaceId));
    if (id.get() == nullptr) {
        return E_OUTOFMEMORY;
    }
    // A context of an interface tried before is released here rather than overwritten.
    hr = m_MbnDeviceServicesManager->GetDeviceServicesContext(id.get(), m_MbnDeviceServicesContext.put());
    if (FAILED(hr)) {
        return hr;
    }
    hr = SubscribeSink(m_MbnSinks.get(), container.get(), IID_IMbnDeviceServicesEvents,
                       &m_DeviceServicesEventsConnectionPoint, &m_DeviceServicesEventsCookie,
                       &m_DeviceServicesEventsAdvised);
    if (FAILED(hr)) {
        return hr;
    }
    const qavo::UniqueBstr serviceId(SysAllocString(VendorDeviceServiceId));
    if (serviceId.get() == nullptr) {
        return E_OUTOFMEMORY;
    }
    hr = m_MbnDeviceServicesContext->GetDeviceService(serviceId.get(), m_MbnDeviceService.put());
    if (FAILED(hr)) {
        return hr;
    }
    // Once per connection: the limit every command payload of this interface is held to. A context
    // that cannot tell leaves the limit unknown, and commands go out as before.
    ULONG maxCommandSize = 0;
    if (FAILED(m_MbnDeviceServicesContext->get_MaxCommandSize(&maxCommandSize))) {
        TraceMessage(2, L"\t get_MaxCommandSize failed: command sizes are not checked\n");
        maxCommandSize = 0;
    }
    m_MaxCommandSize = maxCommandSize;
    return S_OK;
}

HRESULT CMbimDeviceInterface::BindRadio(const WCHAR* interfaceId) {
    if (!m_MbnInterface) {
        const HRESULT hr = m_InterfaceMgr->GetInterface(interfaceId, m_MbnInterface.put());
        if (FAILED(hr)) {
            return hr;
        }
    }
    const HRESULT hr = m_MbnInterface->QueryInterface(IID_IMbnRadio, m_MbnRadio.put_void());
    if (FAILED(hr)) {
        return hr;
    }
    if (qavo_ccb_wcscpy64(m_InterfaceId, interfaceId) != QAVO_OK) {
        return kIdStringTooLong;
    }
    m_InterfaceConnected = 1;
    return S_OK;
}

void CMbimDeviceInterface::ReleaseInterface(const WCHAR* interfaceId) {
    (void)interfaceId;
    // Sessions are recorded by service id alone: once their service object is gone, a record would
    // make the next interface's service look open.
    ForgetCommandSessions();
    m_MbnDeviceService.reset();
    m_MbnRadio.reset();
    m_MbnInterface.reset();
    if (m_RadioEventsConnectionPoint && m_RadioEventsAdvised == 1) {
        m_RadioEventsConnectionPoint->Unadvise(m_RadioEventsCookie);
    }
    m_RadioEventsConnectionPoint.reset();
    m_RadioEventsAdvised = 0;
    if (m_DeviceServicesEventsConnectionPoint && m_DeviceServicesEventsAdvised == 1) {
        m_DeviceServicesEventsConnectionPoint->Unadvise(m_DeviceServicesEventsCookie);
    }
    m_DeviceServicesEventsConnectionPoint.reset();
    m_DeviceServicesEventsAdvised = 0;
    m_MaxCommandSize = 0;
    m_InterfaceConnected = 0;
}
