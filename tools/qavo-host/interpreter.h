// Runs parsed commands against the loaded module and the simulated platform, and checks the
// expectations of scripts.
#pragma once

#include <optional>
#include <string>

#include "tools/qavo-host/action_host.h"
#include "tools/qavo-host/host_inbox.h"
#include "tools/qavo-host/script.h"
#include "tools/qavo-host/sim_platform.h"
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

class Interpreter {
  public:
    // `sim` is null when the operating system's own platform is in use; modem commands then fail.
    // `source` names the script in messages ("examples/radio.qh", "shell").
    Interpreter(ActionHost& host, ModemControl* sim, HostInbox& inbox, Timeline& timeline,
                std::string source);

    // Runs one command; false with `failure` set ("FILE:LINE: COMMAND: why") when it or its
    // expectation failed.
    bool Execute(const Command& command, std::string& failure);

    const std::optional<Reply>& LastReply() const { return m_LastReply; }
    // The status of the last get, set or event.
    const std::optional<StatusCode>& LastStatus() const { return m_LastStatus; }

    // Checks (expectations and waits for an event) that passed and failed so far.
    int Passed() const { return m_Passed; }
    int Failed() const { return m_Failed; }

  private:
    bool Act(const Command& command, std::string& why);
    bool Modem(const Command& command, std::string& why);
    bool ExpectValue(const Command& command, std::string& why) const;
    bool ExpectEvent(const Command& command, std::string& why);
    bool ExpectTrace(const Command& command, std::string& why) const;
    bool WaitEvent(const Command& command, std::string& why);
    bool Sleep(const Command& command, std::string& why);
    void Report(const Command& command, bool passed, const std::string& detail);

    ActionHost& m_Host;
    ModemControl* m_Sim;
    HostInbox& m_Inbox;
    Timeline& m_Timeline;
    std::string m_Source;
    std::optional<Reply> m_LastReply;
    std::optional<StatusCode> m_LastStatus;
    // Expectations look at what arrived since the latest action (get, set, event, modem ...).
    size_t m_EventWindow = 0;
    size_t m_TraceWindow = 0;
    int m_Passed = 0;
    int m_Failed = 0;
};

} // namespace qavo::harness
