// The vendor device service of a modem: command sessions, query and set commands with asynchronous
// completions, and the (otherwise unused) data-session calls. Each object is a snapshot of the session
// state of the moment it was made, unless the choices make those getters live.
#include "com_object.h"
#include "data_arrays.h"
#include "delivery.h"
#include "guid_text.h"
#include "objects.h"
#include "platform_state.h"
#include "vendor_commands.h"
#include "violations.h"

#include <memory>
#include <new>

namespace mbnsim {
namespace {

// Plays a modem's vendor device service: it accepts a call, returns a request id, and later
// reports the outcome to every device-services sink. Most calls go through Start, and commands
// through Command; both check and plan under the state lock and hand Platform::Finish a completion
// that runs without it. The completion takes the lock itself to apply a change, disturbs the
// answer if a fault asks for it, and delivers through Complete, which makes a fresh service object
// as the source. Completions capture the modem and session by shared pointer and not the service
// object, so a client may release the object while requests are pending. A command needs an open
// command session, and that session opens when its completion runs, not when the call returns.
const std::vector<uint32_t> kSupportedCommands = {MBNSIM_THERMAL_ID, MBNSIM_ACT_FREQ_INFO_ID};

// What a fault does to an answer that is about to be delivered.
void Disturb(CommandAnswer* answer, const mbnsim_fault& fault) {
    // MBNSIM_FAULT_MALFORMED falls to the default here because it changes the array's shape, not
    // its bytes; Finish applies it when it picks the shape.
    switch (fault.kind) {
    case MBNSIM_FAULT_FAIL_STATUS:
        answer->status = fault.result;
        answer->hasData = false;
        answer->data.clear();
        break;
    case MBNSIM_FAULT_SHORT_ECHO:
        // Shortens but does not pad: with an 84-byte answer, echo_length 10 leaves 10 bytes, while
        // 84 or more leaves the answer whole.
        if (fault.echo_length < answer->data.size()) {
            answer->data.resize(fault.echo_length);
        }
        break;
    case MBNSIM_FAULT_CORRUPT_ECHO:
        if (fault.corrupt_index < answer->data.size()) {
            // Inverts every bit of one byte, so the value is sure to differ: 0x01 becomes 0xFE. An
            // index past the end leaves the answer intact.
            answer->data[fault.corrupt_index] = static_cast<uint8_t>(~answer->data[fault.corrupt_index]);
        }
        break;
    default:
        break;
    }
}

// The session of one service object, for the per-object scope; guarded by the state lock.
struct ObjectSession {
    // Lives behind a shared pointer because an open or close may complete after the client has
    // released its service object.
    bool open = false;
};
using ObjectSessionPtr = std::shared_ptr<ObjectSession>;

// The session flags as NewDeviceService found them. An object keeps reporting these values for its
// whole life unless the live-getter choice is set.
struct SessionSnapshot {
    bool command = false;
    bool data = false;
};

// Delivers one completion to every device-services sink, with a new service object to name the source.
// call(IMbnDeviceServicesEvents*, IMbnDeviceService*) -> HRESULT
template <typename Call> void Complete(const ModemPtr& modem, mbnsim_sink_method method, const Call& call) {
    // NewDeviceService and DeliverTo both take the state lock, so this must be called without it.
    // One service object serves all sinks of this completion and is released afterwards; a sink
    // that keeps it needs a reference of its own. If the allocation fails the sinks are still
    // called, with a null source.
    IMbnDeviceService* service = NewDeviceService(modem);
    DeliverDeviceServices(modem.get(), method,
                          [&](IMbnDeviceServicesEvents* sink) { return call(sink, service); });
    if (service != nullptr) {
        service->Release();
    }
}

// One supported-commands list for all sinks, the platform's: destroyed once every sink has returned.
void DeliverSupportedCommands(const ModemPtr& modem, ULONG request, HRESULT status, bool withArray) {
    struct Destroy {
        void operator()(SAFEARRAY* array) const { SafeArrayDestroy(array); }
    };
    // withArray matters for a failed status alone: it picks an empty list over a null one. On
    // success the list carries the two supported ids even when withArray is false, as for a
    // foreign completion.
    std::unique_ptr<SAFEARRAY, Destroy> list(
        SUCCEEDED(status) ? NewCommandIdList(kSupportedCommands)
                          : (withArray ? NewCommandIdList(std::vector<uint32_t>()) : nullptr));
    // Declared after the owning pointer, so it is destroyed first, while the array still exists.
    LentArray lent(list.get(), MBNSIM_SINK_QUERY_SUPPORTED_COMMANDS_COMPLETE);
    Complete(modem, MBNSIM_SINK_QUERY_SUPPORTED_COMMANDS_COMPLETE,
             [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                 return sink->OnQuerySupportedCommandsComplete(service, list.get(), status, request);
             });
}

// The array a completion carries for its bytes, as the choices say for empty and failed answers.
mbnsim_array_shape ShapeFor(HRESULT status, bool hasData, size_t size, const mbnsim_array_shape& shape,
                            const mbnsim_choices& c) {
    mbnsim_array_shape chosen = PlainShape();
    // A failed answer ignores the requested shape: it gets a null array or a plain one, as
    // failure_array says. The plain one holds whatever bytes DeliverAnswer chose, junk or none.
    if (FAILED(status)) {
        if (c.failure_array == MBNSIM_FAILURE_ARRAY_NULL) {
            chosen.kind = MBNSIM_ARRAY_NULL;
        }
        return chosen;
    }
    // An answer without data gives a null array whatever the shape. An answer with data of size 0
    // becomes null only by choice and only for an ordinary vector, so a malformed shape asked for
    // by a fault survives an empty answer.
    if (!hasData || (size == 0 && c.empty_as_null != 0 && shape.kind == MBNSIM_ARRAY_VECTOR)) {
        chosen.kind = MBNSIM_ARRAY_NULL;
        return chosen;
    }
    return shape;
}

// Picks what sinks see as the response id. For command 5 and request 17 that is 0, 17 or 5, the
// last being the default. The request id is passed to the sinks separately and does not depend on
// this.
ULONG ResponseId(const mbnsim_choices& c, ULONG commandId, ULONG request) {
    switch (c.response_id) {
    case MBNSIM_RESPONSE_ID_ZERO:
        return 0;
    case MBNSIM_RESPONSE_ID_REQUEST:
        return request;
    default:
        return commandId;
    }
}

// Delivers a command's answer: in one completion call, or in fragments when so chosen.
void DeliverAnswer(const ModemPtr& modem, bool isSet, ULONG commandId, ULONG request,
                   const CommandAnswer& answer, const mbnsim_array_shape& shape, const mbnsim_choices& c) {
    const mbnsim_sink_method method =
        isSet ? MBNSIM_SINK_SET_COMMAND_COMPLETE : MBNSIM_SINK_QUERY_COMMAND_COMPLETE;
    size_t pieces = 1;
    // Failed, empty and one-byte answers are not split. The count is capped at the number of
    // bytes, so no fragment is empty: 3 bytes with 8 fragments chosen give 3 fragments.
    if (SUCCEEDED(answer.status) && answer.hasData && c.response_fragments > 1 && answer.data.size() > 1) {
        pieces = std::min<size_t>(c.response_fragments, answer.data.size());
    }
    const ULONG responseId = ResponseId(c, commandId, request);
    size_t from = 0;
    for (size_t i = 0; i < pieces; ++i) {
        // Multiplying before dividing spreads the remainder and makes the last end equal the full
        // size: 10 bytes in 3 pieces end at 3, 6 and 10, giving fragments of 3, 3 and 4 bytes.
        const size_t to = answer.data.size() * (i + 1) / pieces;
        Bytes scratch;
        const Bytes* bytes = &answer.data; // the whole answer: no copy
        if (FAILED(answer.status)) {
            // Junk is four 0xEE bytes. For the other choices scratch stays empty, and ShapeFor
            // decides between an empty array and a null one.
            if (c.failure_array == MBNSIM_FAILURE_ARRAY_JUNK) {
                scratch.assign(4, 0xEE);
            }
            bytes = &scratch;
        } else if (pieces > 1) {
            scratch.assign(answer.data.data() + from, to - from);
            bytes = &scratch;
        }
        from = to;
        // Every fragment but the last carries the chosen fragment status; the last one carries the
        // answer's own. All of them share one request id and one response id.
        const HRESULT status = i + 1 < pieces ? c.fragment_status : answer.status;
        // The shape follows the status of the whole answer, not that of the fragment, so a
        // fragment keeps its bytes even if fragment_status is a failure code. The array lives for
        // one completion and is gone before the next fragment is built.
        DataArray array(bytes->data(), bytes->size(),
                        ShapeFor(answer.status, answer.hasData, bytes->size(), shape, c));
        LentArray lent(array.get(), method);
        Complete(modem, method, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
            return isSet ? sink->OnSetCommandComplete(service, responseId, array.get(), status, request)
                         : sink->OnQueryCommandComplete(service, responseId, array.get(), status, request);
        });
    }
}

// Another client's completion of the same kind reaching our sinks: an id we were never given, and
// bytes that are not ours; a supported-commands list comes along.
void DeliverForeign(const ModemPtr& modem, mbnsim_sink_method method, ULONG commandId,
                    const mbnsim_choices& c) {
    Platform& p = Platform::Get();
    // A fresh id that no caller of this service received. The supported-commands list gets another
    // one, so the two foreign completions do not look like a pair.
    const ULONG request = p.NewRequestId();
    DeliverSupportedCommands(modem, p.NewRequestId(), S_OK, false);
    switch (method) {
    case MBNSIM_SINK_QUERY_COMMAND_COMPLETE:
    case MBNSIM_SINK_SET_COMMAND_COMPLETE: {
        // Goes through DeliverAnswer under the same choices as our own answers, so it may be
        // fragmented as well: with two fragments the sinks get A5 5A twice. The command id is the
        // one our command used, which leaves the request id as the way for a sink to tell them
        // apart.
        CommandAnswer answer;
        answer.hasData = true;
        const uint8_t foreign[] = {0xA5, 0x5A, 0xA5, 0x5A};
        answer.data.assign(foreign, sizeof foreign);
        DeliverAnswer(modem, method == MBNSIM_SINK_SET_COMMAND_COMPLETE, commandId, request, answer,
                      PlainShape(), c);
        break;
    }
    case MBNSIM_SINK_OPEN_COMMAND_SESSION_COMPLETE:
        // Reports success without touching any session flag, so a sink that takes it for its own
        // open will find its commands refused if no session is open.
        Complete(modem, method, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
            return sink->OnOpenCommandSessionComplete(service, S_OK, request);
        });
        break;
    case MBNSIM_SINK_CLOSE_COMMAND_SESSION_COMPLETE:
        Complete(modem, method, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
            return sink->OnCloseCommandSessionComplete(service, S_OK, request);
        });
        break;
    default:
        break;
    }
}

// The COM object a client holds for one modem, and also the source passed to sinks. It is born
// with one reference, which belongs to whoever called NewDeviceService. Its ModemPtr keeps the
// modem's state readable after removal, so calls check presence instead of failing on a dangling
// pointer.
class DeviceService : public ComObject, public IMbnDeviceService {
  public:
    DeviceService(ModemPtr modem, const SessionSnapshot& snapshot)
        : modem_(std::move(modem)), snapshot_(snapshot) {}

    MBNSIM_REFCOUNTED

    HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** object) override {
        if (object == nullptr) {
            return E_POINTER;
        }
        *object = nullptr;
        // Both ids are answered with the same pointer, as COM identity requires: two clients
        // comparing IUnknown pointers must see one object.
        if (IsEqualGUID(riid, IID_IUnknown) || IsEqualGUID(riid, IID_IMbnDeviceService)) {
            return Hand(static_cast<IMbnDeviceService*>(this), object);
        }
        return E_NOINTERFACE;
    }

    HRESULT STDMETHODCALLTYPE QuerySupportedCommands(ULONG* requestID) override {
        // MBNSIM_OP_COUNT marks a call with no fault slot and the null counter one that is not
        // tallied. No command session is needed to ask for the list.
        return Start(requestID, MBNSIM_OP_COUNT, nullptr, true,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault, HRESULT failure,
                        const RunContext& context) {
                         const HRESULT status = failure != S_OK                          ? failure
                                                : fault.kind == MBNSIM_FAULT_FAIL_STATUS ? fault.result
                                                                                         : S_OK;
                         // The foreign list goes out before ours and under another request id, so
                         // a sink that accepts the first list it sees, without comparing ids,
                         // picks the wrong one.
                         if (context.foreignDue) {
                             DeliverSupportedCommands(modem, Platform::Get().NewRequestId(), S_OK, false);
                         }
                         DeliverSupportedCommands(modem, request, status,
                                                  context.choices.failure_array != MBNSIM_FAILURE_ARRAY_NULL);
                     });
    }

    HRESULT STDMETHODCALLTYPE OpenCommandSession(ULONG* requestID) override {
        return Session(requestID, MBNSIM_OP_SESSION_OPEN, &mbnsim_counters::sessions_opened, true);
    }

    HRESULT STDMETHODCALLTYPE CloseCommandSession(ULONG* requestID) override {
        return Session(requestID, MBNSIM_OP_SESSION_CLOSE, &mbnsim_counters::sessions_closed, false);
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
        // Data-session calls need a present modem but no open command session, and foreign
        // completions are switched off for them.
        return Start(requestID, MBNSIM_OP_COUNT, nullptr, false,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault, HRESULT failure,
                        const RunContext&) {
                         // The flag changes before the sinks are called. Complete then builds its
                         // service object from the new state, so the source a sink receives
                         // already reports the data session as open.
                         const HRESULT status =
                             failure != S_OK ? failure : DataSessionChange(modem, fault, true);
                         Complete(modem, MBNSIM_SINK_OPEN_DATA_SESSION_COMPLETE,
                                  [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                                      return sink->OnOpenDataSessionComplete(service, status, request);
                                  });
                     });
    }

    HRESULT STDMETHODCALLTYPE CloseDataSession(ULONG* requestID) override {
        return Start(requestID, MBNSIM_OP_COUNT, nullptr, false,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault, HRESULT failure,
                        const RunContext&) {
                         const HRESULT status =
                             failure != S_OK ? failure : DataSessionChange(modem, fault, false);
                         Complete(modem, MBNSIM_SINK_CLOSE_DATA_SESSION_COMPLETE,
                                  [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                                      return sink->OnCloseDataSessionComplete(service, status, request);
                                  });
                     });
    }

    HRESULT STDMETHODCALLTYPE WriteData(SAFEARRAY* deviceServiceData, ULONG* requestID) override {
        std::vector<uint8_t> bytes;
        // With a null requestID the array check is skipped, so that Start reports E_POINTER for
        // it. The bytes are read just to validate the array; the completion reports a status and
        // none of them.
        if (requestID != nullptr && !ReadByteArray(deviceServiceData, &bytes)) {
            return Refuse(E_INVALIDARG);
        }
        return Start(requestID, MBNSIM_OP_COUNT, nullptr, false,
                     [](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault, HRESULT failure,
                        const RunContext&) {
                         const HRESULT status = failure != S_OK                          ? failure
                                                : fault.kind == MBNSIM_FAULT_FAIL_STATUS ? fault.result
                                                                                         : S_OK;
                         Complete(modem, MBNSIM_SINK_WRITE_DATA_COMPLETE,
                                  [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                                      return sink->OnWriteDataComplete(service, status, request);
                                  });
                     });
    }

    HRESULT STDMETHODCALLTYPE get_InterfaceID(BSTR* interfaceID) override {
        if (interfaceID == nullptr) {
            return E_POINTER;
        }
        *interfaceID = nullptr;
        // Copied under the lock, as the id's presented form belongs to the platform state; the
        // string is allocated after the lock is released. The caller owns the resulting BSTR.
        std::wstring id;
        {
            Platform& platform = Platform::Get();
            std::lock_guard<std::mutex> lock(platform.mu);
            if (!modem_->present) {
                return platform.RemovedLocked();
            }
            id = platform.PresentedIdLocked(*modem_);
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
            Platform& platform = Platform::Get();
            std::lock_guard<std::mutex> lock(platform.mu);
            // The id is a constant, so the lock is needed only to check that the modem is still
            // there.
            if (!modem_->present) {
                return platform.RemovedLocked();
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
        // Unlike the data-session getter, this one passes through the gate, so a test can arm a
        // fault on MBNSIM_OP_SESSION_STATE.
        const HRESULT gate = platform.GateLocked(modem_.get(), MBNSIM_OP_SESSION_STATE, &fault);
        if (FAILED(gate)) {
            return gate;
        }
        // Counted after the gate but before the pending check, so a read answered with E_PENDING
        // still counts while one stopped at the gate does not.
        platform.CountLocked(modem_.get(), &mbnsim_counters::session_state_reads);
        if (platform.GetterPendingLocked()) {
            return E_PENDING;
        }
        // Without the live bit, an object made before the session opened goes on reporting FALSE
        // after the open completes; a client has to read a newer object, such as the one passed to
        // the completion.
        const bool live = (platform.choices.live_getters & MBNSIM_LIVE_SESSION) != 0;
        *value = (live ? SessionOpenLocked() : snapshot_.command) ? TRUE : FALSE;
        return S_OK;
    }

    HRESULT STDMETHODCALLTYPE get_IsDataSessionOpen(BOOL* value) override {
        if (value == nullptr) {
            return E_POINTER;
        }
        Platform& platform = Platform::Get();
        std::lock_guard<std::mutex> lock(platform.mu);
        // Presence is checked directly, so no fault or counter applies to this getter.
        if (!modem_->present) {
            return platform.RemovedLocked();
        }
        if (platform.GetterPendingLocked()) {
            return E_PENDING;
        }
        // The data session belongs to the modem whatever the session scope, so the live value is
        // read straight from it and not through SessionOpenLocked.
        const bool live = (platform.choices.live_getters & MBNSIM_LIVE_SESSION) != 0;
        *value = (live ? modem_->dataSessionOpen : snapshot_.data) ? TRUE : FALSE;
        return S_OK;
    }

  private:
    // The session our commands run in: the modem's, or this object's own.
    bool SessionOpenLocked() const {
        // The caller holds the state lock. Under the per-object scope an object that has not yet
        // been asked to open or close a session has no ObjectSession and counts as closed, even if
        // another object on the same modem has one open.
        if (Platform::Get().choices.session_scope == MBNSIM_SESSION_PER_OBJECT) {
            return session_ != nullptr && session_->open;
        }
        return modem_->sessionOpen;
    }

    static HRESULT DataSessionChange(const ModemPtr& modem, const mbnsim_fault& fault, bool open) {
        // Checked before the lock is taken and before the flag is touched, so an injected failure
        // leaves the data session as it was. Opening twice simply succeeds twice, as there is no
        // reopen status here.
        if (fault.kind == MBNSIM_FAULT_FAIL_STATUS) {
            return fault.result;
        }
        std::lock_guard<std::mutex> lock(Platform::Get().mu);
        modem->dataSessionOpen = open;
        return S_OK;
    }

    // The completion status of a command-session change, applied when it succeeds.
    static HRESULT SessionChange(const ModemPtr& modem, const ObjectSessionPtr& own,
                                 const mbnsim_fault& fault, bool open) {
        // Runs when the completion does. Until then the session keeps its old state, so a command
        // sent right after OpenCommandSession returns, but before its completion, is refused with
        // MBNSIM_E_NO_SESSION.
        if (fault.kind == MBNSIM_FAULT_FAIL_STATUS) {
            return fault.result;
        }
        Platform& p = Platform::Get();
        std::lock_guard<std::mutex> lock(p.mu);
        // The scope is read now, not when the call was accepted. Session hands over an
        // ObjectSession under either scope, so own can be dereferenced here.
        const bool perObject = p.choices.session_scope == MBNSIM_SESSION_PER_OBJECT;
        bool& flag = perObject ? own->open : modem->sessionOpen;
        // Opening an open session changes nothing and yields the chosen reopen status. Closing a
        // closed one falls through and succeeds.
        if (open && flag) {
            return p.choices.reopen_status;
        }
        // Compares with the old flag, so it must come before the assignment. The modem's count
        // moves on real changes only: open, close, close gives +1, -1 and no further step.
        if (perObject && flag != open) {
            modem->objectSessions += open ? 1 : -1;
        }
        flag = open;
        return S_OK;
    }

    HRESULT Session(ULONG* requestID, mbnsim_op op, uint32_t mbnsim_counters::*counter, bool open) {
        ObjectSessionPtr own;
        {
            // Made on first use: most service objects (those handed to sinks) never open one.
            std::lock_guard<std::mutex> lock(Platform::Get().mu);
            if (session_ == nullptr) {
                session_ = std::make_shared<ObjectSession>();
            }
            // A copy for the completion, which may run after this object and its session_ member
            // are gone.
            own = session_;
        }
        return Start(
            requestID, op, counter, true,
            [own, open](const ModemPtr& modem, ULONG request, const mbnsim_fault& fault, HRESULT failure,
                        const RunContext& context) {
                // The state is settled before any sink is called, the foreign completion included,
                // so a sink may send commands from within its completion callback.
                const HRESULT status = failure != S_OK ? failure : SessionChange(modem, own, fault, open);
                const mbnsim_sink_method method = open ? MBNSIM_SINK_OPEN_COMMAND_SESSION_COMPLETE
                                                       : MBNSIM_SINK_CLOSE_COMMAND_SESSION_COMPLETE;
                if (context.foreignDue) {
                    DeliverForeign(modem, method, 0, context.choices);
                }
                Complete(modem, method, [&](IMbnDeviceServicesEvents* sink, IMbnDeviceService* service) {
                    return open ? sink->OnOpenCommandSessionComplete(service, status, request)
                                : sink->OnCloseCommandSessionComplete(service, status, request);
                });
            });
    }

    // Takes the state lock to count the refusal, so it must be called before a caller locks; Start
    // and Command use it for argument errors ahead of their locked blocks.
    HRESULT Refuse(HRESULT hr) {
        Platform& platform = Platform::Get();
        std::lock_guard<std::mutex> lock(platform.mu);
        platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
        return hr;
    }

    // The accept side shared by every call that completes through a sink: check, count, schedule.
    // op MBNSIM_OP_COUNT: a call without fault injection of its own.
    // completion(modem, request, fault, failure, context); countsForeign: another client's completion
    // of the same kind may come first.
    template <typename Fn>
    HRESULT Start(ULONG* requestID, mbnsim_op op, uint32_t mbnsim_counters::*counter, bool countsForeign,
                  Fn completion) {
        // A null pointer is an argument error that still counts as a refusal. Past this point the
        // id is zeroed first, so a call refused later leaves 0 and not a stale value.
        if (requestID == nullptr) {
            return Refuse(E_POINTER);
        }
        *requestID = 0;
        Platform& platform = Platform::Get();
        mbnsim_fault fault{};
        HRESULT accepted = S_OK;
        CompletionPlan plan;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            // Calls without an operation of their own need a present modem and keep the empty
            // fault. The others go through GateLocked, which can refuse them and can fill in the
            // fault for the completion to act on.
            if (op == MBNSIM_OP_COUNT) {
                if (!modem_->present) {
                    platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
                    return platform.RemovedLocked();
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
            bool heldForever = false;
            // Must come before PlanLocked, which takes the heldForever flag this call may set.
            // Both run under the lock that covered the check, so the modem cannot be removed or
            // reconfigured in between.
            accepted = platform.AcceptedResultLocked(*modem_, &heldForever);
            plan = platform.PlanLocked(*modem_, fault, heldForever);
        }
        // Reserved before the completion is built, because the completion carries the id and may
        // run before this call returns.
        const ULONG request = platform.ReserveRequestId();
        // The lambda captures this local copy and not the member, which would tie it to the
        // service object's lifetime.
        ModemPtr modem = modem_;
        return platform.Finish(
            plan, request, requestID, accepted,
            MakeRequest(modem, countsForeign,
                        [modem, request, fault, completion](HRESULT failure, const RunContext& context) {
                            completion(modem, request, fault, failure, context);
                        }));
    }

    HRESULT Command(bool isSet, ULONG commandID, SAFEARRAY* data, ULONG* requestID) {
        if (requestID == nullptr) {
            return Refuse(E_POINTER);
        }
        *requestID = 0;
        // Viewed in place: a query's bytes are needed only while the call runs.
        ByteView payload;
        // Refused for a null array, one that is not one-dimensional or one not made of bytes. Such
        // a call is counted as refused but not logged, as there is no payload to record.
        if (!ViewByteArray(data, &payload)) {
            return Refuse(E_INVALIDARG);
        }
        Platform& platform = Platform::Get();
        mbnsim_fault fault{};
        HRESULT accepted = S_OK;
        CompletionPlan plan;
        ULONG request = 0;
        CommandAnswer answer;
        {
            std::lock_guard<std::mutex> lock(platform.mu);
            // A refused command is logged with request id 0 and the reason, and is not counted as
            // a set or a query.
            const HRESULT refused = CheckCommandLocked(isSet, payload, &fault);
            if (FAILED(refused)) {
                platform.LogCommandLocked(modem_.get(), isSet, commandID, 0, refused, payload);
                return refused;
            }
            platform.CountLocked(modem_.get(), isSet ? &mbnsim_counters::sets : &mbnsim_counters::queries);
            bool heldForever = false;
            accepted = platform.AcceptedResultLocked(*modem_, &heldForever);
            plan = platform.PlanLocked(*modem_, fault, heldForever);
            request = platform.ReserveRequestId();
            // The modem answers a query when it takes it: a late completion carries that moment's value.
            if (!isSet && fault.kind != MBNSIM_FAULT_FAIL_STATUS) {
                answer = AnswerQueryLocked(*modem_, commandID);
            }
        }
        // The command's count by id and its log entry: written once the completion is on its way, as
        // they touch memory the completion does not need, unless the completion may run on this thread
        // within the call (then first, so that it finds them written). Either way before the call
        // returns.
        const auto record = [&] {
            // Takes the lock again, so it must run outside the locked block above. The command is
            // counted twice over, per modem and for the platform, which is what
            // mbnsim_command_count reads for a handle and for 0.
            std::lock_guard<std::mutex> lock(platform.mu);
            CommandCounts& counts = modem_->tally->commands;
            ++(isSet ? counts.sets : counts.queries)[commandID];
            ++(isSet ? platform.commands.sets : platform.commands.queries)[commandID];
            platform.LogCommandLocked(modem_.get(), isSet, commandID, request, accepted, payload);
        };
        const bool recordFirst = plan.onCaller || plan.beforeReturn;
        if (recordFirst) {
            record();
        }
        const HRESULT result =
            Finish(isSet, commandID, payload, fault, plan, request, requestID, accepted, std::move(answer));
        // The payload still points into the caller's array here, which is valid until this method
        // returns; the log entry therefore cannot be put off any longer.
        if (!recordFirst) {
            record();
        }
        return result;
    }

    // Hands the accepted command's completion to the platform.
    HRESULT Finish(bool isSet, ULONG commandID, const ByteView& payload, const mbnsim_fault& fault,
                   const CompletionPlan& plan, ULONG request, ULONG* requestID, HRESULT accepted,
                   CommandAnswer answer) {
        // A set's bytes are copied into the completion because they are used when it runs,
        // possibly after the caller has destroyed its array. A query's answer is already computed,
        // so it gets an empty payload.
        Platform& platform = Platform::Get();
        ModemPtr modem = modem_;
        return platform.Finish(
            plan, request, requestID, accepted,
            MakeRequest(
                modem, true,
                [modem, request, fault, isSet, commandID, payload = isSet ? payload.CopyBytes() : Bytes(),
                 answer = std::move(answer)](HRESULT failure, const RunContext& context) mutable {
                    CommandAnswer& final = answer;
                    // A failure decided by the platform replaces the whole answer, including query
                    // data computed at accept time, and skips both the set and the fault.
                    if (failure != S_OK) {
                        final = CommandAnswer{};
                        final.status = failure;
                    } else {
                        // A set takes effect here, at completion. A fault that fails the status
                        // leaves the modem unchanged, whereas a short or corrupt echo spoils the
                        // reply to a set that was carried out. The lock ends with this block,
                        // before any sink is called.
                        if (isSet && fault.kind != MBNSIM_FAULT_FAIL_STATUS) {
                            std::lock_guard<std::mutex> lock(Platform::Get().mu);
                            final = AnswerSetLocked(*modem, commandID, payload);
                        }
                        Disturb(&final, fault);
                    }
                    const mbnsim_sink_method method =
                        isSet ? MBNSIM_SINK_SET_COMMAND_COMPLETE : MBNSIM_SINK_QUERY_COMMAND_COMPLETE;
                    if (context.foreignDue) {
                        DeliverForeign(modem, method, commandID, context.choices);
                    }
                    // The malformed shape applies to an answer the modem really gave; a platform
                    // failure is delivered with the plain shape as its starting point.
                    const mbnsim_array_shape shape =
                        failure == S_OK && fault.kind == MBNSIM_FAULT_MALFORMED ? fault.array : PlainShape();
                    DeliverAnswer(modem, isSet, commandID, request, final, shape, context.choices);
                }));
    }

    // Why the modem refuses a command outright, if it does.
    HRESULT CheckCommandLocked(bool isSet, const ByteView& payload, mbnsim_fault* fault) {
        // The order decides which error wins: the gate first, then the size, then the session. An
        // oversized command without a session is thus reported as E_INVALIDARG. The caller holds
        // the state lock.
        Platform& platform = Platform::Get();
        const HRESULT gate =
            platform.GateLocked(modem_.get(), isSet ? MBNSIM_OP_SET : MBNSIM_OP_QUERY, fault);
        if (FAILED(gate)) {
            return gate;
        }
        // A query may use the whole size, a set must stay below it.
        const size_t limit = platform.choices.max_command_size;
        // With a limit of 100, a query of 100 bytes passes and one of 101 is refused; a set of 99
        // passes and one of 100 is refused.
        if (isSet ? payload.size >= limit : payload.size > limit) {
            platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
            return E_INVALIDARG;
        }
        if (!SessionOpenLocked()) {
            platform.CountLocked(modem_.get(), &mbnsim_counters::refused);
            return MBNSIM_E_NO_SESSION;
        }
        return S_OK;
    }

    ModemPtr modem_;
    const SessionSnapshot snapshot_;
    // Null until Session first runs; created, copied and read under the state lock.
    ObjectSessionPtr session_;
};

} // namespace

// Takes the state lock, so it must not be called with the lock held. Returns null when the
// allocation fails; otherwise the caller owns the single reference and must release it.
IMbnDeviceService* NewDeviceService(const ModemPtr& modem) {
    SessionSnapshot snapshot;
    {
        std::lock_guard<std::mutex> lock(Platform::Get().mu);
        // A new object of the per-object scope has no session of its own yet.
        snapshot.command =
            Platform::Get().choices.session_scope == MBNSIM_SESSION_PER_DEVICE && modem->sessionOpen;
        // Copied whatever the scope, as the modem has one data session for all service objects.
        snapshot.data = modem->dataSessionOpen;
    }
    // The nothrow form turns a failed allocation into null, which Complete passes on to the sinks
    // instead of losing the completion to an exception.
    auto* object = new (std::nothrow) DeviceService(modem, snapshot);
    return object != nullptr ? static_cast<IMbnDeviceService*>(object) : nullptr;
}

} // namespace mbnsim
