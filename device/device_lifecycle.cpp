// Creation and destruction of the device object, the two platform managers, and the way back to the
// unconfigured state.
#include "device/mbim_device.h"

#include "ccb/ccb_memory.h"
#include "ccb/lock_hold.h"
#include "device/reachable_device.h"
#include "host/trace.h"
#include "mbn/mbn_sinks.h"

CMbimDeviceInterface* CMbimDeviceInterface::s_Instance = nullptr;

// Runtime records come zero-filled from the runtime's heap, which also lets a test make the
// allocation fail. The deleting destructor that Release runs finds this operator delete.
void* CMbimDeviceInterface::operator new(size_t size) noexcept {
    return qavo_ccb_zalloc(size);
}
void CMbimDeviceInterface::operator delete(void* block) noexcept {
    qavo_ccb_free(block);
}

CMbimDeviceInterface::CMbimDeviceInterface() : m_WaitForCompletion(&WaitForSingleObject) {}

CMbimDeviceInterface::~CMbimDeviceInterface() {
    // Callbacks still reach the device here: closing the sessions waits for their completions.
    DisconnectInterface();
    RetireDevice(this);
    // The platform may still hold the sink through subscriptions it has not dropped yet; it lives on
    // until they go, and reaches no device once this one is gone.
    m_MbnSinks.reset();
    for (qavo::UniqueHandle* event : AllEvents()) {
        event->reset();
    }
    s_Instance = nullptr;
}

HRESULT CMbimDeviceInterface::CreateInstance(CMbimDeviceInterface** out) {
    if (out == nullptr) {
        return E_POINTER;
    }
    *out = nullptr;
    // The existing instance belongs to whoever created it (g_WwanDevice): refuse without touching it.
    if (s_Instance != nullptr) {
        return E_FAIL;
    }
    CMbimDeviceInterface* device = new CMbimDeviceInterface();
    if (device == nullptr) {
        TraceMessage(1, L"Failed to instantiate MBIM class.");
        return E_OUTOFMEMORY;
    }
    s_Instance = device;
    const HRESULT hr = device->CreateSinksAndEvents();
    if (FAILED(hr)) {
        // The destructor closes the events created so far and clears s_Instance.
        device->Release();
        return hr;
    }
    MakeDeviceReachable(device);
    *out = device;
    return S_OK;
}

std::array<qavo::UniqueHandle*, kCompletionEvents> CMbimDeviceInterface::AllEvents() {
    // The order in which CreateSinksAndEvents creates them.
    return {&m_EventOnSetSoftwareRadioStateComplete,
            &m_EventOnQuerySupportedCommandsComplete,
            &m_EventOnQueryCommandComplete,
            &m_EventOnOpenCommandSessionComplete,
            &m_EventOnCloseCommandSessionComplete,
            &m_EventOnSetCommandComplete,
            &m_EventOnRadioStateChange,
            &m_EventOnOpenDataSessionComplete,
            &m_EventOnReadData,
            &m_EventOnWriteDataComplete,
            &m_EventOnCloseDataSessionComplete,
            &m_EventOnEventNotification,
            &m_EventOnInterfaceStateChange};
}

HRESULT CMbimDeviceInterface::CreateSinksAndEvents() {
    CMbnSinks* sinks = new CMbnSinks();
    if (sinks == nullptr) {
        return E_FAIL;
    }
    m_MbnSinks.attach(sinks);
    for (qavo::UniqueHandle* event : AllEvents()) {
        HANDLE handle = CreateEventW(nullptr, TRUE, TRUE, nullptr);
        if (handle == nullptr) {
            return HRESULT_FROM_WIN32(GetLastError());
        }
        event->reset(handle);
    }
    return S_OK;
}

HRESULT CMbimDeviceInterface::InitInterfaceMgr() {
    return CoCreateInstance(CLSID_MbnInterfaceManager, nullptr, CLSCTX_ALL, IID_IMbnInterfaceManager,
                            m_InterfaceMgr.put_void());
}

HRESULT CMbimDeviceInterface::InitDeviceServicesMgr() {
    return CoCreateInstance(CLSID_MbnDeviceServicesManager, nullptr, CLSCTX_ALL,
                            IID_IMbnDeviceServicesManager, m_MbnDeviceServicesManager.put_void());
}

HRESULT CMbimDeviceInterface::InitManagers() {
    if (m_ManagersInitialized == 1) {
        return S_OK;
    }
    // Whatever an earlier configuration left behind goes first.
    DisconnectInterface();
    HRESULT hr = InitInterfaceMgr();
    if (FAILED(hr)) {
        TraceMessage(1, L"InitInterfaceMgr() : %x\n", hr);
    } else if (m_UseDeviceServices == 1) {
        hr = InitDeviceServicesMgr();
        if (FAILED(hr)) {
            TraceMessage(1, L"InitDeviceServicesMgr() : %x\n", hr);
        }
    }
    if (FAILED(hr)) {
        DisconnectInterface();
        return hr;
    }
    m_ManagersInitialized = 1;
    return hr;
}

void CMbimDeviceInterface::UninitDeviceServicesMgr() {
    TraceMessage(3, L"Releasing m_MbnDeviceServicesContext\n");
    m_MbnDeviceServicesContext.reset();
    TraceMessage(3, L"Releasing m_MbnDeviceServicesManager\n");
    m_MbnDeviceServicesManager.reset();
}

void CMbimDeviceInterface::UninInterfaceMgr() {
    TraceMessage(3, L"Releasing m_InterfaceMgr\n");
    m_InterfaceMgr.reset();
}

void CMbimDeviceInterface::DisconnectInterface() {
    TraceMessage(3, L"Closing Open Sessions\n");
    CloseOpenSessions();
    TraceMessage(3, L"DisconnectInterface()\n");
    ReleaseInterface(m_InterfaceId);
    TraceMessage(3, L"UninitDeviceServicesMgr()\n");
    UninitDeviceServicesMgr();
    TraceMessage(3, L"UninInterfaceMgr()\n");
    UninInterfaceMgr();
    m_ManagersInitialized = 0;
    m_Configured = 0;
    const qavo::LockHold hold(&m_CompletionLock);
    m_RadioStateUpdated = 0;
}
