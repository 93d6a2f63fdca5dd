#include "fuzz/fuzz_host.h"

#include <cstdio>
#include <cstdlib>
#include <string>

#include "mbnsim/mbnsim.h"

namespace fuzzhost {

namespace {
int g_Modem = 0;
stress::StressAction* g_Action = nullptr;

// At exit the host does what a framework does before it lets go of a module: it destroys the action
// and then removes the simulated platform, so no platform thread still calls into the module while
// the process tears down the module's globals.
void Finish() {
    if (g_Action->Destroy() != ith::kOk) {
        std::fprintf(stderr, "ActionDestroy failed\n");
        std::abort();
    }
    stress::StressHost::Get().Close();
    mbnsim_uninstall();
    delete g_Action;
    g_Action = nullptr;
}
} // namespace

stress::StressAction& Action() {
    static stress::StressAction* action = [] {
        if (mbnsim_install() != 0) {
            std::fprintf(stderr, "mbnsim_install failed\n");
            std::abort();
        }
        mbnsim_modem_config config;
        mbnsim_modem_config_init(&config);
        g_Modem = mbnsim_modem_add(&config);
        auto* created = new stress::StressAction();
        stress::StressHost::Get().Open();
        if (created->Create(2) != ith::kOk) {
            std::fprintf(stderr, "ActionCreate failed\n");
            std::abort();
        }
        g_Action = created;
        std::atexit(&Finish);
        return created;
    }();
    return *action;
}

int Modem() {
    Action();
    return g_Modem;
}

void CheckHost() {
    if (stress::Violations::Get().Count() == 0)
        return;
    for (const std::string& what : stress::Violations::Get().First())
        std::fprintf(stderr, "host: %s\n", what.c_str());
    std::abort();
}

uint8_t Input::Byte() {
    return m_At < m_Size ? m_Data[m_At++] : 0;
}

uint32_t Input::U32() {
    uint32_t value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(Byte()) << (8 * i);
    return value;
}

const uint8_t* Input::Take(size_t count, size_t* taken) {
    *taken = count < Remaining() ? count : Remaining();
    const uint8_t* at = m_Data + m_At;
    m_At += *taken;
    return at;
}

} // namespace fuzzhost
