// Every accepted call completes exactly once, on a platform thread, with a platform-unique request id.
#include "sim_fixture.h"

#include <functional>
#include <set>
#include <thread>

namespace simtest {
namespace {

// One row of the table that the first test walks. The completion tells the test which sink records
// to search, and issue takes both the service and the radio so that calls on either object fit one
// signature; each lambda uses just the one it needs.
struct AsyncCall {
    const char* name;
    Call completion;
    // Issues the call; returns its HRESULT and request id.
    std::function<HRESULT(IMbnDeviceService*, IMbnRadio*, ULONG*)> issue;
};

// The rows run in order against one modem, so the order is part of the data. The command session
// opens before the queries and the set and closes after them, and the data session opens before
// WriteData. A query moved ahead of OpenCommandSession would be refused with MBNSIM_E_NO_SESSION
// instead of accepted. QuerySupportedCommands comes after the close, so it is expected to be
// accepted without a command session.
const std::vector<AsyncCall>& AsyncCalls() {
    // Built once on first use. The lambdas capture nothing, so the table can outlive the modems
    // and COM objects of each pass.
    static const std::vector<AsyncCall> calls = {
        {"OpenCommandSession", Call::OpenCommandSessionComplete,
         [](IMbnDeviceService* s, IMbnRadio*, ULONG* id) { return s->OpenCommandSession(id); }},
        {"QueryCommand(thermal)", Call::QueryCommandComplete,
         [](IMbnDeviceService* s, IMbnRadio*, ULONG* id) {
             // The temporary array lives until the end of this return expression. It is gone once
             // QueryCommand returns, possibly before the completion arrives.
             return s->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), id);
         }},
        {"QueryCommand(act)", Call::QueryCommandComplete,
         [](IMbnDeviceService* s, IMbnRadio*, ULONG* id) {
             return s->QueryCommand(MBNSIM_ACT_FREQ_INFO_ID, MakeArray(Le32(0)).get(), id);
         }},
        {"SetCommand(thresholds)", Call::SetCommandComplete,
         [](IMbnDeviceService* s, IMbnRadio*, ULONG* id) {
             return s->SetCommand(MBNSIM_THERMAL_ID, MakeArray(ThresholdPayload(450, -1)).get(), id);
         }},
        {"SetSoftwareRadioState", Call::SetSoftwareRadioStateComplete,
         [](IMbnDeviceService*, IMbnRadio* r, ULONG* id) {
             return r->SetSoftwareRadioState(MBN_RADIO_OFF, id);
         }},
        {"CloseCommandSession", Call::CloseCommandSessionComplete,
         [](IMbnDeviceService* s, IMbnRadio*, ULONG* id) { return s->CloseCommandSession(id); }},
        {"QuerySupportedCommands", Call::QuerySupportedCommandsComplete,
         [](IMbnDeviceService* s, IMbnRadio*, ULONG* id) { return s->QuerySupportedCommands(id); }},
        {"OpenDataSession", Call::OpenDataSessionComplete,
         [](IMbnDeviceService* s, IMbnRadio*, ULONG* id) { return s->OpenDataSession(id); }},
        {"WriteData", Call::WriteDataComplete,
         [](IMbnDeviceService* s, IMbnRadio*, ULONG* id) {
             return s->WriteData(MakeArray({1, 2}).get(), id);
         }},
        {"CloseDataSession", Call::CloseDataSessionComplete,
         [](IMbnDeviceService* s, IMbnRadio*, ULONG* id) { return s->CloseDataSession(id); }},
    };
    return calls;
}

using Completion = SimTest;

// Runs the whole table twice, on a modem that answers accepted calls with S_OK and on one that
// answers E_PENDING. Both count as accepted, so both must lead to one completion.
TEST_F(Completion, EveryAcceptedCallCompletesOnceOffTheCallersThread) {
    for (HRESULT accepted : {S_OK, E_PENDING}) {
        mbnsim_modem_config config;
        mbnsim_modem_config_init(&config);
        config.accepted_result = accepted;
        const int modem = AddModem(&config);
        ComRef<IMbnDeviceService> service = Service(modem);
        ComRef<IMbnRadio> radio = Radio(modem);
        ASSERT_TRUE(service && radio);
        for (const AsyncCall& call : AsyncCalls()) {
            SCOPED_TRACE(call.name);
            // Starts at zero so that the non-zero check below shows the call itself wrote an id.
            ULONG request = 0;
            EXPECT_EQ(call.issue(service.get(), radio.get(), &request), accepted);
            EXPECT_NE(request, 0u);
            // Counting after Idle, not after the first arrival, gives a duplicate completion the
            // chance to be recorded too.
            Idle();
            size_t matching = 0;
            // The call alone does not identify a completion. When the second query row runs, the
            // sink already holds the first query's record, so two records match the call but just
            // one matches the id.
            for (const Record& r : sink_.Of(call.completion)) {
                if (r.requestId == request) {
                    ++matching;
                    EXPECT_NE(r.thread, std::this_thread::get_id());
                    EXPECT_EQ(r.status, S_OK);
                }
            }
            EXPECT_EQ(matching, 1u);
        }
        ASSERT_EQ(mbnsim_modem_remove(modem), S_OK);
    }
}

TEST_F(Completion, RequestIdsAreUniqueAcrossModemsAndThreads) {
    const int modems[2] = {AddModem(), AddModem()};
    constexpr int kPerThread = 40;
    // Each worker appends to its own vector, so no lock is needed; the main thread reads both
    // after the joins.
    std::vector<ULONG> ids[2];
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        // The index is copied because the loop changes it while the threads run. The rest is
        // captured by reference and outlives the threads, which are joined below.
        threads.emplace_back([&, t] {
            CoInitializeEx(nullptr, COINIT_MULTITHREADED);
            {
                // The inner block releases the service before CoUninitialize, since a COM
                // reference must not outlive the thread's COM initialisation.
                ComRef<IMbnDeviceService> service = Service(modems[t]);
                OpenSession(service.get());
                for (int i = 0; i < kPerThread; ++i) {
                    ULONG request = 0;
                    EXPECT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &request),
                              S_OK);
                    ids[t].push_back(request);
                }
            }
            CoUninitialize();
        });
    }
    for (std::thread& thread : threads) {
        thread.join();
    }
    // Two threads with 40 queries each give 80 completions. The Idle after it lets an 81st show up
    // if there is one.
    ASSERT_TRUE(sink_.WaitFor(Call::QueryCommandComplete, 2 * kPerThread));
    Idle();
    // A set drops repeats, so one id handed out twice, within a thread or across the two modems,
    // would leave 79 entries instead of 80.
    std::set<ULONG> unique;
    for (const auto& list : ids) {
        unique.insert(list.begin(), list.end());
    }
    EXPECT_EQ(unique.size(), static_cast<size_t>(2 * kPerThread));
    EXPECT_EQ(unique.count(0u), 0u);
    // A multiset keeps repeats, so a lost completion counts as 0 and a doubled one as 2.
    std::multiset<ULONG> completed;
    for (const Record& r : sink_.Of(Call::QueryCommandComplete)) {
        completed.insert(r.requestId);
    }
    for (ULONG id : unique) {
        EXPECT_EQ(completed.count(id), 1u) << id;
    }
}

TEST_F(Completion, CallbacksOverlapOnSeveralPlatformThreads) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    // Opened before BlockNext, so that the callback held is the first query's completion and not
    // that of the session.
    OpenSession(service.get());
    // The first completion stays inside the sink; the second must still arrive.
    sink_.BlockNext();
    ULONG first = 0;
    ULONG second = 0;
    ASSERT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &first), S_OK);
    // The second query goes out once the first callback is known to be held, so the two must
    // overlap.
    ASSERT_TRUE(sink_.WaitBlocked());
    ASSERT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &second), S_OK);
    // EXPECT and not ASSERT: a failed ASSERT would leave the test here, with the callback still
    // held and Unblock never reached.
    EXPECT_TRUE(sink_.WaitFor(Call::QueryCommandComplete, 2));
    sink_.Unblock();
    Idle();
    const std::vector<Record> records = sink_.Of(Call::QueryCommandComplete);
    ASSERT_EQ(records.size(), 2u);
    EXPECT_NE(records[0].thread, records[1].thread);
}

TEST_F(Completion, ACallFromAPlatformThreadCompletesOnAnotherOne) {
    const int modem = AddModem();
    ComRef<IMbnDeviceService> service = Service(modem);
    OpenSession(service.get());
    std::thread::id callerThread;
    ULONG inner = 0;
    // A plain pointer is enough for the hook, because service keeps the object alive until after
    // the hook is removed.
    IMbnDeviceService* raw = service.get();
    // From inside the first completion, issue a second command.
    sink_.OnEach([&](const Record& r) {
        // Once inner holds an id, later completions issue nothing, so the chain ends at two
        // commands.
        if (r.call == Call::QueryCommandComplete && inner == 0) {
            callerThread = std::this_thread::get_id();
            raw->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &inner);
        }
    });
    ULONG outer = 0;
    ASSERT_EQ(service->QueryCommand(MBNSIM_THERMAL_ID, MakeArray(Le32(0)).get(), &outer), S_OK);
    ASSERT_TRUE(sink_.WaitFor(Call::QueryCommandComplete, 2));
    Idle();
    // The hook refers to locals of this test, so it is taken out before they go out of scope.
    sink_.OnEach(nullptr);
    const Record completion = WaitRequest(Call::QueryCommandComplete, inner);
    EXPECT_NE(completion.thread, callerThread);
}

} // namespace
} // namespace simtest
