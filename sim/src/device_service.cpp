// The vendor device service of a modem: command sessions, query and set commands with asynchronous
// completions, and the (otherwise unused) data-session calls.
#include "com_object.h"
#include "data_arrays.h"
#include "delivery.h"
#include "guid_text.h"
#include "objects.h"
#include "platform_state.h"
#include "vendor_commands.h"

#include <new>

namespace mbnsim {
namespace {

const std::vector<uint32_t> kSupportedCommands = {MBNSIM_THERMAL_ID, MBNSIM_ACT_FREQ_INFO_ID};

// What a fault does to an answer that is about to be delivered.
CommandAnswer Disturb(CommandAnswer answer, const mbnsim_fault& fault) {
    switch (fault.kind) {
    case MBNSIM_FAULT_FAIL_STATUS:
        answer.status = fault.result;
        answer.hasData = false;
        answer.data.clear();
        break;
    case MBNSIM_FAULT_SHORT_ECHO:
        if (fault.echo_length < answer.data.size()) {
            answer.data.resize(fault.echo_length);
        }
        break;
    case MBNSIM_FAULT_CORRUPT_ECHO:
        if (fault.corrupt_index < answer.data.size()) {
            answer.data[fault.corrupt_index] = static_cast<uint8_t>(~answer.data[fault.corrupt_index]);
        }
        break;
    default:
        break;
    }
    return answer;
}

class DeviceService : public ComObject, public IMbnDeviceService {
  public:
    explicit DeviceService(ModemPtr modem) : modem_(std::move(modem)) {}

    MBNSIM_REFCOUNTED

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnDeviceService)) {
            return Hand(static_cast<IMbnDeviceService*>(this), object);
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE QuerySupportedCommands(ULONG* requestID) override {
        return Start(requestID, MBNSIM_OP_COUNT, nullptr,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault) {
                         const HRESULT status = fault.kind == MBNSIM_FAULT_FAIL_STATUS ? fault.result : S_OK;
                         IMbnDeviceService* service = NewDeviceService(modem);
                         DeliverDeviceServices(modem.get(), [&](IMbnDeviceServicesEvents* sink) {
                             // Each receiver owns the list it is given.
                             SAFEARRAY* list =
                                 SUCCEEDED(status) ? NewCommandIdList(kSupportedCommands) : nullptr;
                             sink->OnQuerySupportedCommandsComplete(service, list, status, request);
                         });
                         Drop(service);
                     });
    }

    HRESULT STDMETHODCALLTYPE OpenCommandSession(ULONG* requestID) override {
        return Start(requestID, MBNSIM_OP_SESSION_OPEN, &mbnsim_counters::sessions_opened,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault) {
                         const HRESULT status = SessionChange(modem, fault, &Modem::sessionOpen, true);
                         Complete(modem, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                             sink->OnOpenCommandSessionComplete(service, status, request);
                         });
                     });
    }

    HRESULT STDMETHODCALLTYPE CloseCommandSession(ULONG* requestID) override {
        return Start(requestID, MBNSIM_OP_SESSION_CLOSE, &mbnsim_counters::sessions_closed,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault) {
                         const HRESULT status = SessionChange(modem, fault, &Modem::sessionOpen, false);
                         Complete(modem, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                             sink->OnCloseCommandSessionComplete(service, status, request);
                         });
                     });
    }

    HRESULT STDMETHODCALLTYPE SetCommand(ULONG commandID, SAFEARRAY* deviceServiceData,
                                         ULONG* requestID) override {
        return Command(/*isSet=*/true, commandID, deviceServiceData, requestID);
    }

    HRESULT STDMETHODCALLTYPE QueryCommand(ULONG commandID, SAFEARRAY* deviceServiceData,
                                           ULONG* requestID) override {
        return Command(/*isSet=*/false, commandID, deviceServiceData, requestID);
    }

    HRESULT STDMETHODCALLTYPE OpenDataSession(ULONG* requestID) override {
        return Start(requestID, MBNSIM_OP_COUNT, nullptr,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault) {
                         const HRESULT status = SessionChange(modem, fault, &Modem::dataSessionOpen, true);
                         Complete(modem, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                             sink->OnOpenDataSessionComplete(service, status, request);
                         });
                     });
    }

    HRESULT STDMETHODCALLTYPE CloseDataSession(ULONG* requestID) override {
        return Start(requestID, MBNSIM_OP_COUNT, nullptr,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault) {
                         const HRESULT status = SessionChange(modem, fault, &Modem::dataSessionOpen, false);
                         Complete(modem, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                             sink->OnCloseDataSessionComplete(service, status, request);
                         });
                     });
    }

    HRESULT STDMETHODCALLTYPE WriteData(SAFEARRAY* deviceServiceData, ULONG* requestID) override {
        std::vector<uint8_t> bytes;
        if (requestID != nullptr && !ReadByteArray(deviceServiceData, &bytes)) {
            return Refuse(E_INVALIDARG);
        }
        return Start(requestID, MBNSIM_OP_COUNT, nullptr,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault) {
                         const HRESULT status = fault.kind == MBNSIM_FAULT_FAIL_STATUS ? fault.result : S_OK;
                         Complete(modem, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                             sink->OnWriteDataComplete(service, status, request);
                         });
                     });
    }

    HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* interfaceID) override {
        if (interfaceID == nullptr) {
            return E_POINTER;
        }
        *interfaceID = nullptr;
        std::wstring id;
        {
            std::lock_guard<std::mutex> lock(Platform::Get().mu);
            if (!modem_->present) {
                return MBNSIM_E_REMOVED;
            }
            id = modem_->id;
        }
        *interfaceID = NewBstr(id);
        return *interfaceID != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE get_DeviceServiceID(BSTR* deviceServiceID) override {
        if (deviceServiceID == nullptr) {
            return E_POINTER;
        }
        *deviceServiceID = nullptr;
        {
            std::lock_guard<std::mutex> lock(Platform::Get().mu);
            if (!modem_->present) {
                return MBNSIM_E_REMOVED;
            }
        }
        *deviceServiceID = NewBstr(MBNSIM_VENDOR_SERVICE_ID);
        return *deviceServiceID != nullptr ? S_OK : E_OUTOFMEMORY;
    }

    HRESULT STDMETHODCALLTYPE get_IsCommandSessionOpen(BOOL* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        Platform& platform = Platform::Get();
        std::lock_guard<std::mutex> lock(platform.mu);
        mbnsim_fault fault{};
        const HRESULT gate = platform.GateLocked(modem_.get(), MBNSIM_OP_SESSION_STATE, &fault);
        if (FAILED(gate)) {
            return gate;
        }
        platform.CountLocked(modem_.get(), &mbnsim_counters::session_state_reads);
        *value = modem_->sessionOpen ? TRUE : FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_IsDataSessionOpen(BOOL* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        std::lock_guard<std::mutex> lock(Platform::Get().mu);
        if (!modem_->present) {
            return MBNSIM_E_REMOVED;
        }
        *value = modem_->dataSessionOpen ? TRUE : FALSE;
        return S_OK;
    }

  private:
    using Completion = void (*)(const ModemPtr& modem, ULONG request, const mbnsim_fault& fault);

    static void Drop(IUnknown* object) {
        if (object != nullptr) {
            object->Release();
        }
    }

    // Delivers one completion to every device-services sink, with a service object to name the source.
    template <typename Call> static void Complete(const ModemPtr& modem, const Call& call) {
        IMbnDeviceService* service = NewDeviceService(modem);
        DeliverDeviceServices(modem.get(), [&](IMbnDeviceServicesEvents* sink) { call(sink, service); });
        Drop(service);
    }

    // The completion status of a session change, applied to the modem when it succeeds.
    static HRESULT SessionChange(const ModemPtr& modem, const mbnsim_fault& fault, bool Modem::*flag,
                                 bool open) {
        if (fault.kind == MBNSIM_FAULT_FAIL_STATUS) {
            return fault.result;
        }
        std::lock_guard<std::mutex> lock(Platform::Get().mu);
        (*modem).*flag = open;
        return S_OK;
    }

    HRESULT Refuse(HRESULT hr) {
        Platform& platform = Platform::Get();
        std::lock_guard<std::mutex> lock(platform.mu);
        platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
        return hr;
    }

    // The accept side shared by every call that completes through a sink: check, count, schedule.
    // op MBNSIM_OP_COUNT: a call without fault injection of its own.
    HRESULT Start(ULONG* requestID, mbnsim_op op, uint32_t mbnsim_counters::*counter, Completion completion) {
        if (requestID == nullptr) {
            return Refuse(E_POINTER);
        }
        *requestID = 0;
        Platform& platform = Platform::Get();
        mbnsim_fault fault{};
        HRESULT accepted = S_OK;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            if (op == MBNSIM_OP_COUNT) {
                if (!modem_->present) {
                    platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
                    return MBNSIM_E_REMOVED;
                }
            } else {
                const HRESULT gate = platform.GateLocked(modem_.get(), op, &fault);
                if (FAILED(gate)) {
                    return gate;
                }
            }
            if (counter != nullptr) {
                platform.CountLocked(modem_.get(), counter);
            }
            accepted = modem_->acceptedResult;
        }
        const ULONG request = platform.NewRequestId();
        // Known to the caller before the completion can possibly run.
        *requestID = request;
        ModemPtr modem = modem_;
        platform.ScheduleCompletion(
            modem, fault, [modem, request, fault, completion] { completion(modem, request, fault); });
        return accepted;
    }

    HRESULT Command(bool isSet, ULONG commandID, SAFEARRAY* data, ULONG* requestID) {
        if (requestID == nullptr) {
            return Refuse(E_POINTER);
        }
        *requestID = 0;
        std::vector<uint8_t> payload;
        if (!ReadByteArray(data, &payload)) {
            return Refuse(E_INVALIDARG);
        }
        Platform& platform = Platform::Get();
        mbnsim_fault fault{};
        HRESULT accepted = S_OK;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            const HRESULT gate =
                platform.GateLocked(modem_.get(), isSet ? MBNSIM_OP_SET : MBNSIM_OP_QUERY, &fault);
            if (FAILED(gate)) {
                return gate;
            }
            if (!modem_->sessionOpen) {
                platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
                return MBNSIM_E_NO_SESSION;
            }
            platform.CountLocked(modem_.get(), isSet ? &mbnsim_counters::sets : &mbnsim_counters::queries);
            auto& perModem = isSet ? modem_->commands.sets : modem_->commands.queries;
            auto& total = isSet ? platform.commands.sets : platform.commands.queries;
            ++perModem[commandID];
            ++total[commandID];
            accepted = modem_->acceptedResult;
        }
        const ULONG request = platform.NewRequestId();
        // Known to the caller before the completion can possibly run.
        *requestID = request;
        ModemPtr modem = modem_;
        platform.ScheduleCompletion(modem, fault, [modem, request, fault, isSet, commandID, payload] {
            CommandAnswer answer;
            if (fault.kind != MBNSIM_FAULT_FAIL_STATUS) {
                std::lock_guard<std::mutex> lock(Platform::Get().mu);
                answer = isSet ? AnswerSetLocked(*modem, commandID, payload)
                               : AnswerQueryLocked(*modem, commandID, payload);
            }
            answer = Disturb(std::move(answer), fault);
            const mbnsim_array_shape shape =
                fault.kind == MBNSIM_FAULT_MALFORMED ? fault.array : PlainShape();
            mbnsim_array_shape nullShape = PlainShape();
            nullShape.kind = MBNSIM_ARRAY_NULL;
            DataArray array(answer.data, answer.hasData ? shape : nullShape);
            Complete(modem, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                if (isSet) {
                    sink->OnSetCommandComplete(service, commandID, array.get(), answer.status, request);
                } else {
                    sink->OnQueryCommandComplete(service, commandID, array.get(), answer.status, request);
                }
            });
        });
        return accepted;
    }

    ModemPtr modem_;
};

} // namespace

IMbnDeviceService* NewDeviceService(const ModemPtr& modem) {
    auto* object = new (std::nothrow) DeviceService(modem);
    return object != nullptr ? static_cast<IMbnDeviceService*>(object) : nullptr;
}

} // namespace mbnsim
