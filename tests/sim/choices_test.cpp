// Each choice for what the platform's documentation leaves open does what mbnsim.h says.
#include "sim_fixture.h"

#include <atomic>
#include <cstring>
#include <cwctype>
#include <functional>
#include <set>
#include <thread>

namespace simtest {
namespace {

// Choices belong to the simulator as a whole, not to one modem or sink, so they also affect
// objects that already exist. Tests rely on this: they often call Ready first and Choose
// afterwards, so that opening the session runs under the defaults and does not use up request ids
// or pending counts.
class Choices : public SimTest {
  protected:
    // Sets the defaults changed by `change`.
    void Choose(const std::function<void(mbnsim_choices&)>& change) {
        // Each call starts from the defaults, so it replaces the whole set: a choice made by an
        // earlier Choose does not carry over unless `change` sets it again.
        mbnsim_choices choices;
        mbnsim_choices_init(&choices);
        change(choices);
        // A failed ASSERT leaves only this helper; the test that called it goes on.
        ASSERT_EQ(mbnsim_set_choices(&choices), S_OK);
    }
    // A modem with its service and an open session.
    ComRef<IMbnDeviceService> Ready(int* modem) {
        *modem = AddModem();
        // The session has to be open before commands are issued, or they can be answered with
        // MBNSIM_E_NO_SESSION, as CommandSessionScopesAndOtherClients shows.
        ComRef<IMbnDeviceService> service = Service(*modem);
        OpenSession(service.get());
        return service;
    }
    HRESULT IssueQuery(IMbnDeviceService* service, ULONG* request, ULONG command = MBNSIM_THERMAL_ID) {
        // The temporary array lasts until the end of this statement: through the call, but not
        // necessarily until the completion arrives.
        return service->QueryCommand(command, MakeArray(Le32(0)).get(), request);
    }
};

TEST_F(Choices, DefaultsAndSeedsAreDeterministicAndValid) {
    mbnsim_choices defaults;
    mbnsim_choices_init(&defaults);
    mbnsim_choices current{};
    mbnsim_get_choices(&current);
    // memcmp compares the structs byte by byte, any padding included, so a field added later is
    // covered without touching this test.
    EXPECT_EQ(std::memcmp(&defaults, &current, sizeof defaults), 0);
    EXPECT_EQ(defaults.callback_thread, MBNSIM_THREAD_POOL);
    EXPECT_EQ(defaults.unadvise_waits, 1);
    EXPECT_EQ(defaults.response_fragments, 1u);
    EXPECT_EQ(defaults.live_getters, 0u);

    std::set<int> threads;
    for (uint64_t seed = 1; seed <= 40; ++seed) {
        // Both structs start uninitialised on purpose or not, they only compare equal if the seed
        // determines all their bytes.
        mbnsim_choices a;
        mbnsim_choices b;
        mbnsim_choices_from_seed(seed, &a);
        mbnsim_choices_from_seed(seed, &b);
        EXPECT_EQ(std::memcmp(&a, &b, sizeof a), 0) << seed;
        EXPECT_EQ(a.seed, seed);
        EXPECT_EQ(mbnsim_set_choices(&a), S_OK) << seed;
        threads.insert(a.callback_thread);
    }
    EXPECT_EQ(threads.size(), 3u); // the seeds do vary the choices
    // One field is spoiled at a time, from a fresh copy of the defaults, so each refusal has a
    // single cause.
    mbnsim_choices bad = defaults;
    bad.callback_thread = 7;
    EXPECT_EQ(mbnsim_set_choices(&bad), E_INVALIDARG);
    bad = defaults;
    // A success code is not accepted as the result that calls on a removed modem get.
    bad.removed_result = S_OK;
    EXPECT_EQ(mbnsim_set_choices(&bad), E_INVALIDARG);
    EXPECT_EQ(mbnsim_set_choices(nullptr), E_POINTER);
    // Reset brings the defaults back.
    mbnsim_reset();
    // The last set accepted before the reset was that of seed 40, so finding the defaults here is
    // the work of the reset.
    mbnsim_get_choices(&current);
    EXPECT_EQ(std::memcmp(&defaults, &current, sizeof defaults), 0);
}

TEST_F(Choices, CallbackThreads) {
    int modem = 0;
    ComRef<IMbnDeviceService> service = Ready(&modem);
    const struct {
        int mode;
        bool callerThread;
    } cases[] = {{MBNSIM_THREAD_POOL, false}, {MBNSIM_THREAD_FIXED, false}, {MBNSIM_THREAD_CALLER, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        Choose([&](mbnsim_choices& x) { x.callback_thread = c.mode; });
        // The sink keeps its records from round to round, so deliveries are counted from this
        // point on.
        const size_t before = sink_.Of(Call::QueryCommandComplete).size();
        std::vector<ULONG> requests(6);
        for (ULONG& request : requests) {
            ASSERT_EQ(IssueQuery(service.get(), &request), S_OK);
        }
        // This has to be checked before Idle, after which the completions would be there in the
        // other modes too.
        if (c.callerThread) {
            // Delivered inside each call.
            EXPECT_EQ(sink_.Of(Call::QueryCommandComplete).size(), before + requests.size());
        }
        Idle();
        std::set<std::thread::id> threads;
        for (ULONG request : requests) {
            const Record r = WaitRequest(Call::QueryCommandComplete, request);
            // The sink records the thread each callback ran on; the set keeps the different ones
            // among the six requests.
            threads.insert(r.thread);
            EXPECT_EQ(r.thread == std::this_thread::get_id(), c.callerThread);
        }
        // A pool may use one thread or several, so nothing is claimed about it. Both other modes
        // must use a single thread, and in caller mode that is the test's own.
        if (c.mode != MBNSIM_THREAD_POOL) {
            EXPECT_EQ(threads.size(), 1u);
        }
    }
}

TEST_F(Choices, SerialisedCallbacksNeverOverlap) {
    Choose([](mbnsim_choices& c) { c.serialize_callbacks = 1; });
    int modem = 0;
    ComRef<IMbnDeviceService> service = Ready(&modem);
    // `inside` counts the callbacks running right now and `most` keeps the highest count seen. Two
    // overlapping callbacks would bring `inside` to 2 and leave 2 in `most`, even after both have
    // ended.
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    sink_.OnEach([&](const Record&) {
        const int now = ++inside;
        int seen = most.load();
        // Raises `most` to `now` without losing a higher value from another thread: a failed
        // exchange reloads `seen`, and the loop ends once the stored value is at least `now`.
        while (now > seen && !most.compare_exchange_weak(seen, now)) {
        }
        // Giving up the processor while still counted as inside gives another callback the chance
        // to overlap, if the platform allowed it.
        std::this_thread::yield();
        --inside;
    });
    // Completions and notifications are mixed, because serialising must hold between different
    // kinds of callback, not only within one.
    for (int i = 0; i < 40; ++i) {
        ULONG request = 0;
        ASSERT_EQ(IssueQuery(service.get(), &request), S_OK);
        ASSERT_EQ(mbnsim_notify_thermal(modem), S_OK);
    }
    Idle();
    // The hook refers to locals of this test, while the sink belongs to the fixture, so it is
    // removed before they go out of scope. Idle comes first, so that the callbacks are done and
    // the maximum is final.
    sink_.OnEach(nullptr);
    EXPECT_EQ(most.load(), 1);
}

TEST_F(Choices, ACompletionCanArriveBeforeTheCallReturnsItsId) {
    Choose([](mbnsim_choices& c) { c.complete_before_return = 1; });
    int modem = 0;
    ComRef<IMbnDeviceService> service = Ready(&modem);
    std::atomic<bool> returned{false};
    std::atomic<bool> seenBeforeReturn{false};
    // The hook runs during the callback and looks at a flag that is set only after IssueQuery has
    // returned. A completion that came later would find the flag set and leave seenBeforeReturn
    // false.
    sink_.OnEach([&](const Record& r) {
        if (r.call == Call::QueryCommandComplete) {
            seenBeforeReturn = !returned.load();
        }
    });
    ULONG request = 0;
    ASSERT_EQ(IssueQuery(service.get(), &request), S_OK);
    returned = true;
    sink_.OnEach(nullptr);
    EXPECT_TRUE(seenBeforeReturn.load());
    // The id is still handed out although its completion has already been delivered, and both
    // carry the same number. A client therefore has to keep completions whose id it does not know
    // yet.
    EXPECT_NE(request, 0u);
    EXPECT_EQ(WaitRequest(Call::QueryCommandComplete, request).status, S_OK);
}

TEST_F(Choices, UnadviseNeedNotWaitForARunningCallback) {
    Choose([](mbnsim_choices& c) { c.unadvise_waits = 0; });
    const int modem = AddModem();
    Idle(); // the arrival is delivered: the next callback is the notification
    TestSink second;
    DWORD cookie = 0;
    ASSERT_EQ(servicesPoint_->Advise(second.Unknown(), &cookie), S_OK);
    // Set before the notification is sent, so that its callback stops inside the sink until
    // Unblock. Only this thread unblocks it: if Unadvise waited for the callback, the test would
    // hang here.
    second.BlockNext();
    ASSERT_EQ(mbnsim_notify_thermal(modem), S_OK);
    // Makes sure the callback is really inside the sink; otherwise Unadvise could run before the
    // delivery and prove nothing.
    ASSERT_TRUE(second.WaitBlocked());
    // Returns while the callback is still blocked inside the sink; the call keeps its own reference.
    EXPECT_EQ(servicesPoint_->Unadvise(cookie), S_OK);
    // The connection has given up its reference, so the one left belongs to the running call. It
    // is gone once that call has ended.
    EXPECT_EQ(second.ForeignRefs(), 1);
    second.Unblock();
    Idle();
    EXPECT_EQ(second.ForeignRefs(), 0);
}

TEST_F(Choices, ADispatchedCallbackMayArriveAfterUnadvise) {
    for (int late : {0, 1}) {
        SCOPED_TRACE(late);
        Choose([&](mbnsim_choices& c) { c.late_callback_after_unadvise = late; });
        const int modem = AddModem();
        Idle(); // the arrival is delivered: the next callback is the notification
        TestSink second;
        DWORD cookie = 0;
        ASSERT_EQ(servicesPoint_->Advise(second.Unknown(), &cookie), S_OK);
        // The fixture's sink comes first: while it holds the delivery, the second sink goes.
        sink_.BlockNext();
        ASSERT_EQ(mbnsim_notify_thermal(modem), S_OK);
        ASSERT_TRUE(sink_.WaitBlocked());
        // This returns even though unadvise_waits is at its default of 1, because the blocked
        // callback is in the fixture's sink and not in the one being removed.
        ASSERT_EQ(servicesPoint_->Unadvise(cookie), S_OK);
        sink_.Unblock();
        Idle();
        // The notification was already under way to both sinks. With late at 0 the removed sink
        // gets nothing, with 1 it gets exactly one callback.
        EXPECT_EQ(second.Of(Call::EventNotification).size(), static_cast<size_t>(late));
        EXPECT_EQ(second.ForeignRefs(), 0);
        // Each round adds its own modem, so the old one goes first and its removal is delivered
        // before the next round blocks a sink.
        ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
        Idle();
    }
}

TEST_F(Choices, TheSinksLastReleaseMayComeLaterOnAPlatformThread) {
    Choose([](mbnsim_choices& c) {
        c.late_release = 1;
        // Ten minutes, far longer than the test runs: the release cannot happen by itself between
        // Unadvise and the checks, only through the reset.
        c.late_release_ms = 600000;
    });
    TestSink second;
    DWORD cookie = 0;
    ASSERT_EQ(radioPoint_->Advise(second.Unknown(), &cookie), S_OK);
    ASSERT_EQ(radioPoint_->Unadvise(cookie), S_OK);
    EXPECT_EQ(second.ForeignRefs(), 1); // still held after Unadvise returned
    mbnsim_live live{};
    mbnsim_get_live(&live);
    EXPECT_EQ(live.sink_refs, 3); // the fixture's two and this one
    mbnsim_reset();               // a reset does not lose it: the release runs
    EXPECT_EQ(second.ForeignRefs(), 0);
}

TEST_F(Choices, OtherClientsCompletionsReachOurSink) {
    Choose([](mbnsim_choices& c) { c.foreign_completions = 1; });
    int modem = 0;
    ComRef<IMbnDeviceService> service = Ready(&modem);
    const Record ours = Query(service.get(), MBNSIM_THERMAL_ID, Le32(0));
    // Query waits for our completion only. Idle lets the rest arrive before anything is counted.
    Idle();
    std::set<ULONG> issued = {ours.requestId};
    for (const Record& r : sink_.Of(Call::OpenCommandSessionComplete)) {
        issued.insert(r.requestId); // ours and a foreign one
    }
    const std::vector<Record> queries = sink_.Of(Call::QueryCommandComplete);
    // One query was issued here, so the second completion is the foreign one. A client that took
    // the first completion it saw for its own would read someone else's bytes.
    ASSERT_EQ(queries.size(), 2u);
    EXPECT_NE(queries[0].requestId, ours.requestId); // the foreign one comes first
    EXPECT_NE(queries[0].array.bytes, ours.array.bytes);
    EXPECT_EQ(sink_.Of(Call::OpenCommandSessionComplete).size(), 2u);
    // A supported-commands list nobody here asked for, with each foreign completion.
    const std::vector<Record> lists = sink_.Of(Call::QuerySupportedCommandsComplete);
    // Two foreign completions came in, one with opening the session and one with the query, and
    // each brought a list.
    EXPECT_EQ(lists.size(), 2u);
    for (const Record& r : lists) {
        EXPECT_EQ(r.array.bytes.size(), 8u);
    }
}

TEST_F(Choices, OurOwnRadioSetMayAlsoRaiseRadioStateChange) {
    const struct {
        int choice;
        std::vector<Call> order;
    } cases[] = {
        {MBNSIM_RADIO_EVENT_NONE, {Call::SetSoftwareRadioStateComplete}},
        {MBNSIM_RADIO_EVENT_BEFORE, {Call::RadioStateChange, Call::SetSoftwareRadioStateComplete}},
        {MBNSIM_RADIO_EVENT_AFTER, {Call::SetSoftwareRadioStateComplete, Call::RadioStateChange}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        Choose([&](mbnsim_choices& x) { x.radio_event_on_set = c.choice; });
        const int modem = AddModem();
        ComRef<IMbnRadio> radio = Radio(modem);
        // The sink's records are never cleared between rounds, so this round's begin at this
        // index.
        const size_t before = sink_.Records().size();
        ULONG request = 0;
        ASSERT_EQ(radio->SetSoftwareRadioState(MBN_RADIO_OFF, &request), S_OK);
        Idle();
        std::vector<Call> order;
        const std::vector<Record> all = sink_.Records();
        for (size_t i = before; i < all.size(); ++i) {
            // The new modem's arrival was not waited for, so interface callbacks may still fall
            // into this range. They are not part of the order under test.
            if (all[i].call == Call::InterfaceStateChange) {
                continue;
            }
            order.push_back(all[i].call);
            // Whichever callback comes first, it already reports the new state.
            EXPECT_EQ(all[i].radioState, MBN_RADIO_OFF);
        }
        EXPECT_EQ(order, c.order);
        ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
        Idle();
    }
}

TEST_F(Choices, PendingCallsWithAndWithoutCompletionAndPendingGetters) {
    for (int completes : {1, 0}) {
        SCOPED_TRACE(completes);
        int modem = 0;
        ComRef<IMbnDeviceService> service = Ready(&modem);
        // Set after Ready, so that opening the session does not count: of the two queries that
        // follow, the first returns S_OK and the second E_PENDING.
        Choose([&](mbnsim_choices& c) {
            c.pending_one_in = 2;
            c.pending_completes = completes;
        });
        ULONG first = 0;
        ULONG second = 0;
        EXPECT_EQ(IssueQuery(service.get(), &first), S_OK);
        EXPECT_EQ(IssueQuery(service.get(), &second), E_PENDING);
        // E_PENDING still hands out an id, which is needed below to find the completion that may
        // come.
        EXPECT_NE(second, 0u);
        Idle();
        mbnsim_live live{};
        mbnsim_get_live(&live);
        // With pending_completes at 0 the second request stays held in the simulator even after
        // Idle; with 1 it has been completed and nothing is held.
        EXPECT_EQ(live.held, completes != 0 ? 0 : 1);
        size_t secondCompletions = 0;
        for (const Record& r : sink_.Of(Call::QueryCommandComplete)) {
            // Only the second request is counted; the first one completes in both rounds.
            secondCompletions += r.requestId == second ? 1 : 0;
        }
        EXPECT_EQ(secondCompletions, static_cast<size_t>(completes));
        ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
        Idle();
    }
    // Getters are counted apart from their kind: the software state answers and the hardware
    // state, asked next, is pending. The two session queries below follow the same turn of one
    // answer and one E_PENDING.
    Choose([](mbnsim_choices& c) { c.pending_getters_one_in = 2; });
    const int modem = AddModem();
    ComRef<IMbnRadio> radio = Radio(modem);
    ComRef<IMbnDeviceService> service = Service(modem);
    MBN_RADIO state = MBN_RADIO_OFF;
    BOOL open = FALSE;
    EXPECT_EQ(radio->get_SoftwareRadioState(&state), S_OK);
    EXPECT_EQ(radio->get_HardwareRadioState(&state), E_PENDING);
    EXPECT_EQ(service->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_EQ(service->get_IsCommandSessionOpen(&open), E_PENDING);
}

TEST_F(Choices, RemovalMayFailPendingRequests) {
    Choose([](mbnsim_choices& c) {
        c.removal_fails_pending = 1;
        c.removed_result = MBNSIM_E_SERVICE_NOT_ACTIVE;
    });
    int modem = 0;
    ComRef<IMbnDeviceService> service = Ready(&modem);
    // Two requests are left open in different ways: the first is armed never to complete, the
    // second to complete only after 600000 ms. Removal has to fail both the held one and the one
    // still queued.
    mbnsim_fault never = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_NEVER_COMPLETE);
    ASSERT_EQ(mbnsim_fault_arm(modem, &never), S_OK);
    ULONG held = 0;
    ASSERT_EQ(IssueQuery(service.get(), &held), S_OK);
    mbnsim_fault late = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_LATE);
    late.delay_ms = 600000;
    ASSERT_EQ(mbnsim_fault_arm(modem, &late), S_OK);
    ULONG queued = 0;
    ASSERT_EQ(IssueQuery(service.get(), &queued), S_OK);
    ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
    // Both end with the status chosen as removed_result and without an array, so a client has to
    // check the status before it touches the data.
    for (ULONG request : {held, queued}) {
        const Record r = WaitRequest(Call::QueryCommandComplete, request);
        EXPECT_EQ(r.status, MBNSIM_E_SERVICE_NOT_ACTIVE);
        EXPECT_FALSE(r.array.present);
    }
}

TEST_F(Choices, InterfaceIdFormatsAndComparison) {
    mbnsim_modem_config config;
    mbnsim_modem_config_init(&config);
    // A fixed id, so that the text expected for each format can be written out below.
    config.interface_id = L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    const int modem = AddModem(&config);
    const struct {
        int format;
        const wchar_t* id;
    } cases[] = {
        {MBNSIM_ID_BRACED_UPPER, L"{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}"},
        {MBNSIM_ID_BRACED_LOWER, L"{0a1b2c3d-4e5f-6071-8293-a4b5c6d7e8f9}"},
        {MBNSIM_ID_UNBRACED, L"0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9"},
        {MBNSIM_ID_NOT_GUID, L"MBNSIM#0A1B2C3D4E5F60718293A4B5C6D7E8F9"},
    };
    for (const auto& c : cases) {
        for (int exact : {0, 1}) {
            // Joins both loop values into one number: format 2 with exact comparison is traced as
            // 21.
            SCOPED_TRACE(c.format * 10 + exact);
            Choose([&](mbnsim_choices& x) {
                x.interface_id_format = c.format;
                x.id_compare_exact = exact;
            });
            // The modem is not added again: its id changes its form with the choice, and lookup by
            // that same form succeeds whether or not the comparison is exact.
            EXPECT_EQ(IdOf(modem), c.id);
            ComRef<IMbnInterface> item;
            ASSERT_EQ(interfaceManager_->GetInterface(c.id, item.put()), S_OK);
            BSTR text = nullptr;
            ASSERT_EQ(item->get_InterfaceID(&text), S_OK);
            EXPECT_EQ(std::wstring(text), c.id);
            SysFreeString(text);
            // The same id in the other case: found only when compared case-insensitively.
            std::wstring flipped = c.id;
            // Swaps the case of letters only; digits, braces and dashes stay as they are, so {0A1B
            // becomes {0a1b. This covers the lower-case format too, which turns into upper case.
            for (wchar_t& ch : flipped) {
                ch = std::iswupper(ch) ? static_cast<wchar_t>(std::towlower(ch))
                                       : static_cast<wchar_t>(std::towupper(ch));
            }
            EXPECT_EQ(interfaceManager_->GetInterface(flipped.c_str(), item.put()),
                      exact != 0 ? MBNSIM_E_NOT_FOUND : S_OK);
        }
    }
}

TEST_F(Choices, CommandSessionScopesAndOtherClients) {
    // Per object: a session opened through one object does not serve another.
    Choose([](mbnsim_choices& c) { c.session_scope = MBNSIM_SESSION_PER_OBJECT; });
    int modem = 0;
    ComRef<IMbnDeviceService> opened = Ready(&modem);
    ComRef<IMbnDeviceService> other = Service(modem);
    ULONG request = 0;
    // Both objects stand for the same modem, so only the object that opened the session makes the
    // difference between these two results.
    EXPECT_EQ(IssueQuery(opened.get(), &request), S_OK);
    EXPECT_EQ(IssueQuery(other.get(), &request), MBNSIM_E_NO_SESSION);
    Idle();
    ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);

    // Another client's session, per device: ours to use without opening; the second open's status.
    Choose([](mbnsim_choices& c) {
        c.session_open_by_other = 1;
        c.reopen_status = E_ACCESSDENIED;
    });
    modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    BOOL open = FALSE;
    // Nothing here has opened a session; the modem arrives with one because another client holds
    // it.
    ASSERT_EQ(service->get_IsCommandSessionOpen(&open), S_OK);
    EXPECT_TRUE(open);
    EXPECT_EQ(Query(service.get(), MBNSIM_THERMAL_ID, Le32(0)).status, S_OK);
    // The call itself succeeds. The refusal comes only in the completion, so a client that looks
    // at the return value alone would miss it.
    ASSERT_EQ(service->OpenCommandSession(&request), S_OK);
    EXPECT_EQ(WaitRequest(Call::OpenCommandSessionComplete, request).status, E_ACCESSDENIED);
    // ...and closed by that client.
    ASSERT_EQ(mbnsim_modem_set_session(modem, 0), S_OK);
    // A session can disappear without any call of ours, so having seen it open earlier is no
    // guarantee for the next command.
    EXPECT_EQ(IssueQuery(service.get(), &request), MBNSIM_E_NO_SESSION);
}

TEST_F(Choices, NotificationsMayNeedAnOpenSession) {
    Choose([](mbnsim_choices& c) { c.notifications_need_session = 1; });
    const int modem = AddModem();
    // Sending reports S_OK although no sink will get the notification, so the return value says
    // nothing about delivery.
    ASSERT_EQ(mbnsim_notify_thermal(modem), S_OK);
    Idle();
    // Checked after Idle, so an empty list means that the notification was dropped and not that it
    // is still on its way.
    EXPECT_TRUE(sink_.Of(Call::EventNotification).empty());
    ASSERT_EQ(mbnsim_modem_set_session(modem, 1), S_OK);
    ASSERT_EQ(mbnsim_notify_thermal(modem), S_OK);
    Idle();
    // Exactly one: opening the session does not bring back the notification dropped before.
    EXPECT_EQ(sink_.Of(Call::EventNotification).size(), 1u);
}

TEST_F(Choices, ResponsesInFragmentsAndResponseIds) {
    int modem = 0;
    ComRef<IMbnDeviceService> service = Ready(&modem);
    const struct {
        int responseId;
        uint32_t fragments;
    } cases[] = {
        {MBNSIM_RESPONSE_ID_COMMAND, 3}, {MBNSIM_RESPONSE_ID_ZERO, 1}, {MBNSIM_RESPONSE_ID_REQUEST, 2}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.responseId);
        Choose([&](mbnsim_choices& x) {
            x.response_id = c.responseId;
            x.response_fragments = c.fragments;
            // The status of each fragment except the last. Three fragments arrive as E_PENDING,
            // E_PENDING, S_OK, so a client knows from S_OK that the payload is complete.
            x.fragment_status = E_PENDING;
        });
        ULONG request = 0;
        ASSERT_EQ(IssueQuery(service.get(), &request, MBNSIM_ACT_FREQ_INFO_ID), S_OK);
        Idle();
        std::vector<uint8_t> joined;
        std::vector<HRESULT> statuses;
        for (const Record& r : sink_.Of(Call::QueryCommandComplete)) {
            // Completions of the session and of earlier rounds are in the same list; the request
            // id picks out this round's fragments.
            if (r.requestId != request) {
                continue;
            }
            // Fragments are joined in the order of their arrival, which has to be the order of
            // their bytes in the payload.
            joined.insert(joined.end(), r.array.bytes.begin(), r.array.bytes.end());
            statuses.push_back(r.status);
            // The id passed with a response is not always the command's: depending on the choice
            // it is 0 or the request id, so a client cannot rely on it to tell commands apart.
            const ULONG expected = c.responseId == MBNSIM_RESPONSE_ID_COMMAND ? MBNSIM_ACT_FREQ_INFO_ID
                                   : c.responseId == MBNSIM_RESPONSE_ID_ZERO  ? 0u
                                                                              : request;
            EXPECT_EQ(r.id, expected);
        }
        ASSERT_EQ(statuses.size(), c.fragments);
        EXPECT_EQ(statuses.back(), S_OK);
        // Written as i + 1 < size so that the last status is left out; with a single fragment the
        // loop does not run.
        for (size_t i = 0; i + 1 < statuses.size(); ++i) {
            EXPECT_EQ(statuses[i], E_PENDING);
        }
        // The modem's own payload, read through the control API, is what the joined fragments must
        // equal in length and content.
        std::vector<uint8_t> act(MBNSIM_ACT_FREQ_INFO_SIZE);
        uint32_t length = 0;
        ASSERT_EQ(mbnsim_modem_get_act_info(modem, act.data(), MBNSIM_ACT_FREQ_INFO_SIZE, &length), S_OK);
        EXPECT_EQ(joined, act);
    }
}

TEST_F(Choices, RequestIdRangeAndReuse) {
    int modem = 0;
    ComRef<IMbnDeviceService> service = Ready(&modem);
    // Set after Ready, so that the first query, not the opening of the session, gets the first id
    // of the range.
    Choose([](mbnsim_choices& c) { c.request_id_start = 0xFFFFFFFEu; });
    std::vector<ULONG> ids(3);
    for (ULONG& id : ids) {
        ASSERT_EQ(IssueQuery(service.get(), &id), S_OK);
    }
    EXPECT_EQ(ids, (std::vector<ULONG>{0xFFFFFFFEu, 0xFFFFFFFFu, 1u})); // 0 is skipped
    Idle();
    Choose([](mbnsim_choices& c) {
        // A window of 2 leaves just the ids 100 and 101, so the third request has to use 100
        // again.
        c.request_id_start = 100;
        c.request_id_window = 2;
    });
    for (ULONG& id : ids) {
        ASSERT_EQ(IssueQuery(service.get(), &id), S_OK);
        Idle(); // an id comes round again only once its request has completed
    }
    EXPECT_EQ(ids, (std::vector<ULONG>{100u, 101u, 100u}));

    // A request that never completes keeps its id: the others take turns with the rest of the window.
    mbnsim_fault never = Fault(MBNSIM_OP_QUERY, MBNSIM_FAULT_NEVER_COMPLETE);
    // Limits the fault to one query; the three that follow complete normally and free their ids.
    never.count = 1;
    ASSERT_EQ(mbnsim_fault_arm(modem, &never), S_OK);
    ULONG held = 0;
    ASSERT_EQ(IssueQuery(service.get(), &held), S_OK);
    // If the held request has 101, each of these gets 100, which is free again after every Idle.
    // An id in use must not be given out twice, or one completion would match two requests.
    for (ULONG& id : ids) {
        ASSERT_EQ(IssueQuery(service.get(), &id), S_OK);
        Idle();
        EXPECT_NE(id, held);
    }
}

TEST_F(Choices, EmptyPayloadsAndFailureArrays) {
    int modem = 0;
    ComRef<IMbnDeviceService> service = Ready(&modem);
    // Gives the modem an empty payload, so that the query succeeds with nothing to deliver.
    ASSERT_EQ(mbnsim_modem_set_act_info(modem, nullptr, 0), S_OK);
    for (int asNull : {0, 1}) {
        SCOPED_TRACE(asNull);
        Choose([&](mbnsim_choices& c) { c.empty_as_null = asNull; });
        const Record r = Query(service.get(), MBNSIM_ACT_FREQ_INFO_ID, Le32(0));
        EXPECT_EQ(r.status, S_OK);
        // An empty payload arrives either as an array without elements or as a null pointer, both
        // with S_OK. A client has to accept null even on success.
        EXPECT_EQ(r.array.present, asNull == 0);
        // The same choice applies to notifications, here with no bytes at all.
        ASSERT_EQ(mbnsim_notify(modem, 0x55, nullptr, 0, nullptr), S_OK);
        Idle();
        EXPECT_EQ(sink_.Of(Call::EventNotification).back().array.present, asNull == 0);
    }
    const struct {
        int choice;
        bool present;
        std::vector<uint8_t> bytes;
    } cases[] = {{MBNSIM_FAILURE_ARRAY_NULL, false, {}},
                 {MBNSIM_FAILURE_ARRAY_EMPTY, true, {}},
                 {MBNSIM_FAILURE_ARRAY_JUNK, true, {0xEE, 0xEE, 0xEE, 0xEE}}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.choice);
        Choose([&](mbnsim_choices& x) { x.failure_array = c.choice; });
        // The modem does not support this command, so the completion carries a failure status, and
        // the choice decides what comes with it.
        const Record r = Query(service.get(), 0x1234, Le32(0));
        EXPECT_EQ(r.status, MBNSIM_E_NOT_SUPPORTED);
        // The null and the empty case both have no bytes; only `present` tells them apart. Junk
        // bytes with a failure status must not be read as a payload.
        EXPECT_EQ(r.array.present, c.present);
        EXPECT_EQ(r.array.bytes, c.bytes);
    }
}

// Every seeded set of choices keeps the platform itself sound: calls answer, nothing crashes, and
// the fixture finds nothing left behind.
TEST_F(Choices, SeededChoicesKeepThePlatformSound) {
    // Seeds are fixed and traced, so a failing round can be repeated with the same choices.
    for (uint64_t seed = 1; seed <= 24; ++seed) {
        SCOPED_TRACE(seed);
        mbnsim_choices choices;
        mbnsim_choices_from_seed(seed, &choices);
        ASSERT_EQ(mbnsim_set_choices(&choices), S_OK);
        const int modem = AddModem();
        ComRef<IMbnDeviceService> service = Service(modem);
        ComRef<IMbnRadio> radio = Radio(modem);
        ASSERT_TRUE(service && radio);
        // The results of the calls below are ignored on purpose, since a seed may make them
        // pending or refused. What counts is that they return and that no violation is recorded.
        ULONG request = 0;
        service->OpenCommandSession(&request);
        // Lets the session open before the commands are issued; without this wait they could
        // overtake it.
        Idle();
        service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request);
        service->SetCommand(MBNSIM_THERMAL_ID, MakeArray(ThresholdPayload(450, 550)).get(), &request);
        service->QuerySupportedCommands(&request);
        radio->SetSoftwareRadioState(MBN_RADIO_OFF, &request);
        mbnsim_notify_act(modem, nullptr);
        mbnsim_modem_set_radio(modem, -1, 0);
        Idle();
        // Removing the modem with its service and radio objects still referenced is part of the
        // test: they are released only at the end of the round.
        ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
        Idle();
        mbnsim_violations violations{};
        mbnsim_get_violations(&violations);
        EXPECT_EQ(violations.total, 0u); // the test sink keeps the contract
    }
}

} // namespace
} // namespace simtest
