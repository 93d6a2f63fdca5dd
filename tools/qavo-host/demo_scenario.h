// `qavo-host demo`: a scenario of under a minute that shows the module at work against the simulated
// modem, with a simple passive thermal policy in the host.
#pragma once

#include <string>

#include "tools/qavo-host/action_host.h"
#include "tools/qavo-host/host_inbox.h"
#include "tools/qavo-host/modem_control.h"
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

struct DemoOptions {
    std::string* plot = nullptr; // the SVG goes here when set; the caller writes it to its file
    uint32_t traceLevel = 2;     // the verbosity to return to after the detection phase
};

// Returns the process exit status: 0 when every step was confirmed by the module.
int RunDemo(ActionHost& host, ModemControl& sim, HostInbox& inbox, Timeline& timeline,
            const DemoOptions& options);

} // namespace qavo::harness
