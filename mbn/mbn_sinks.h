// CMbnSinks: the one COM object through which the Mobile Broadband platform reports back.
//
// It implements IMbnRadioEvents and IMbnDeviceServicesEvents on one reference count. Every command the
// device issues completes here, on a platform thread: the callback hands its status and response over
// to the waiting command (CMbimDeviceInterface::DeliverCompletion), which sets the completion event.
// A change of the radio state becomes QAVO_EVENT_PARTICIPANT_SUSPEND or _RESUME for the host.
// Device-service notifications (OnEventNotification) are decoded in rf/.
//
// The sink keeps no pointer to the device: each callback enters through the CurrentDevice guard, and
// does nothing but trace when no device is published.
#pragma once

#include <cstddef>

#include "ccb/ccb_lock.h"
#include "mbn/mbn_api.h"
#include "mbn/unknown.h"
#include "platform/win.h"

inline constexpr ULONG kNotificationDataSize = 512;

class CMbnSinks : public CUnknown, public IMbnRadioEvents, public IMbnDeviceServicesEvents {
  public:
    CMbnSinks();

    // Zero-filled from the runtime's heap; null when it is exhausted.
    static void* operator new(size_t size) noexcept;
    static void operator delete(void* block) noexcept;

    // IUnknown, once for the object and both event interfaces.
    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override;
    ULONG STDMETHODCALLTYPE AddRef() override;
    ULONG STDMETHODCALLTYPE Release() override;

    // IMbnRadioEvents
    HRESULT STDMETHODCALLTYPE OnRadioStateChange(IMbnRadio* radio) override;
    HRESULT STDMETHODCALLTYPE OnSetSoftwareRadioStateComplete(IMbnRadio* radio, ULONG requestID,
                                                              HRESULT status) override;

    // IMbnDeviceServicesEvents
    HRESULT STDMETHODCALLTYPE OnQuerySupportedCommandsComplete(IMbnDeviceService* deviceService,
                                                               SAFEARRAY* commandIDList, HRESULT status,
                                                               ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnOpenCommandSessionComplete(IMbnDeviceService* deviceService, HRESULT status,
                                                           ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnCloseCommandSessionComplete(IMbnDeviceService* deviceService, HRESULT status,
                                                            ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnSetCommandComplete(IMbnDeviceService* deviceService, ULONG responseID,
                                                   SAFEARRAY* deviceServiceData, HRESULT status,
                                                   ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnQueryCommandComplete(IMbnDeviceService* deviceService, ULONG responseID,
                                                     SAFEARRAY* deviceServiceData, HRESULT status,
                                                     ULONG requestID) override;
    // Defined in rf/ with the notification decoding.
    HRESULT STDMETHODCALLTYPE OnEventNotification(IMbnDeviceService* deviceService, ULONG eventID,
                                                  SAFEARRAY* deviceServiceData) override;
    HRESULT STDMETHODCALLTYPE OnOpenDataSessionComplete(IMbnDeviceService* deviceService, HRESULT status,
                                                        ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnCloseDataSessionComplete(IMbnDeviceService* deviceService, HRESULT status,
                                                         ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnWriteDataComplete(IMbnDeviceService* deviceService, HRESULT status,
                                                  ULONG requestID) override;
    HRESULT STDMETHODCALLTYPE OnReadData(IMbnDeviceService* deviceService,
                                         SAFEARRAY* deviceServiceData) override;
    HRESULT STDMETHODCALLTYPE
    OnInterfaceStateChange(BSTR interfaceID, MBN_DEVICE_SERVICES_INTERFACE_STATE stateChange) override;

    // Payload of the latest device-service notification (written by OnEventNotification). Notifications
    // may overlap on the platform's threads: the lock keeps the copy whole. It is held only for the
    // copy, never while tracing or sending.
    BYTE m_NotificationData[kNotificationDataSize];
    ULONG m_NotificationLength;
    qavo_ccb_lock m_NotificationLock = {};

  protected:
    ~CMbnSinks() override = default;
};
