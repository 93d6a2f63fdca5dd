// mbim-emulator: an MBIM modem on a pseudo-terminal. Prints the device path as its first line, then
// serves until SIGINT/SIGTERM or "quit" on standard input. As MBIM has it, the vendor service's
// indications go out only to a host subscribed to them (DEVICE_SERVICE_SUBSCRIBE_LIST), basic connect's
// from OPEN on. Standard input takes one command a line:
//   temp TENTHS | model on LOAD AMBIENT TAU_MS TICK_MS | model off | radio HW SW |
//   notify thermal|act | fault vendor|basic CID KIND [STATUS] [after N] | release | reset | unplug | quit
// where KIND is none, noanswer, fail, hold, badlength, short, corrupt, unplug, reset (the modem forgets
// its session), hugelength (a 2 GB MessageLength), garbage, otherservice, othercid (another command's
// answer under the command's TransactionId) or lostfragment; "after N" lets N such commands through
// first. "reset" forgets the session at once.
#include "mbim_emulator/emulator.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using mbimemu::Emulator;
using mbimemu::Fault;

bool ParseFault(const std::string& word, Fault* fault) {
    static const std::pair<const char*, Fault> kNames[] = {
        {"none", Fault::None},           {"noanswer", Fault::NoAnswer},
        {"fail", Fault::FailStatus},     {"hold", Fault::Hold},
        {"badlength", Fault::BadLength}, {"short", Fault::ShortPayload},
        {"unplug", Fault::Unplug},       {"corrupt", Fault::CorruptEcho},
        {"reset", Fault::SessionReset},  {"hugelength", Fault::HugeLength},
        {"garbage", Fault::Garbage},     {"otherservice", Fault::OtherService},
        {"othercid", Fault::OtherCid},   {"lostfragment", Fault::LastFragmentLost},
    };
    for (const auto& name : kNames) {
        if (word == name.first) {
            *fault = name.second;
            return true;
        }
    }
    return false;
}

// Each command reads its arguments from the rest of the line; false when they were not understood.
bool RunTemp(Emulator& emulator, std::istringstream& in) {
    uint32_t tenths = 0;
    if (!(in >> tenths)) {
        return false;
    }
    emulator.SetTemperatureTenths(tenths);
    return true;
}

bool RunModel(Emulator& emulator, std::istringstream& in) {
    std::string state;
    in >> state;
    mbimemu::ThermalModel model;
    if (state == "on") {
        model.enabled = true;
        if (!(in >> model.loadTenths >> model.ambientTenths >> model.timeConstantMs >> model.tickMs)) {
            return false;
        }
    } else if (state != "off") {
        return false;
    }
    emulator.SetThermalModel(model);
    return true;
}

bool RunRadio(Emulator& emulator, std::istringstream& in) {
    int hw = 0;
    int sw = 0;
    if (!(in >> hw >> sw)) {
        return false;
    }
    emulator.SetRadio(hw != 0, sw != 0);
    return true;
}

bool RunNotify(Emulator& emulator, std::istringstream& in) {
    std::string what;
    in >> what;
    if (what == "thermal") {
        return emulator.NotifyThermal();
    }
    if (what == "act") {
        return emulator.NotifyActFreqInfo();
    }
    return false;
}

// "vendor|basic CID KIND [STATUS] [after N]": set (a fault "after N" is added beside the others).
bool RunFault(Emulator& emulator, std::istringstream& in) {
    std::string service;
    std::string cidText;
    std::string kind;
    if (!(in >> service >> cidText >> kind)) {
        return false;
    }
    mbimemu::FaultPlan plan;
    if (!ParseFault(kind, &plan.kind)) {
        return false;
    }
    std::string word;
    while (in >> word) {
        if (word == "after") {
            if (!(in >> plan.skip)) {
                return false;
            }
        } else if (word.find_first_not_of("0123456789") == std::string::npos) {
            plan.status = static_cast<uint32_t>(std::stoul(word));
        } else {
            return false;
        }
    }
    if (cidText.find_first_not_of("0123456789abcdefxABCDEFX") != std::string::npos) {
        return false;
    }
    const auto cid = static_cast<uint32_t>(std::stoul(cidText, nullptr, 0));
    const mbimemu::Uuid& uuid = service == "basic" ? mbimemu::kBasicConnect : mbimemu::kVendorService;
    if (plan.skip > 0) {
        plan.once = true;
        emulator.AddFault(uuid, cid, plan);
    } else {
        emulator.SetFault(uuid, cid, plan);
    }
    return true;
}

bool RunRelease(Emulator& emulator, std::istringstream& /*in*/) {
    emulator.ReleaseHeld();
    return true;
}

bool RunReset(Emulator& emulator, std::istringstream& /*in*/) {
    emulator.ResetSession();
    return true;
}

bool RunUnplug(Emulator& emulator, std::istringstream& /*in*/) {
    emulator.Unplug();
    return true;
}

// One command line; false when it was not understood.
bool RunLine(Emulator& emulator, const std::string& line, bool* quit) {
    static const std::pair<const char*, bool (*)(Emulator&, std::istringstream&)> kCommands[] = {
        {"temp", RunTemp},   {"model", RunModel},     {"radio", RunRadio},   {"notify", RunNotify},
        {"fault", RunFault}, {"release", RunRelease}, {"unplug", RunUnplug}, {"reset", RunReset},
    };
    std::istringstream in(line);
    std::string verb;
    if (!(in >> verb) || verb[0] == '#') {
        return true;
    }
    if (verb == "quit") {
        *quit = true;
        return true;
    }
    for (const auto& command : kCommands) {
        if (verb == command.first) {
            return command.second(emulator, in);
        }
    }
    return false;
}

} // namespace

int main(int argc, char** argv) {
    uint32_t tenths = 350;
    bool vendorService = true;
    uint32_t openStatus = 0;
    std::vector<std::string> faults; // as the fault command takes them, armed before serving
    for (int i = 1; i < argc; ++i) {
        if (std::strcmp(argv[i], "--no-service") == 0) {
            vendorService = false;
        } else if (std::strcmp(argv[i], "--fault") == 0 && i + 1 < argc) {
            faults.push_back(argv[++i]);
        } else if (std::strcmp(argv[i], "--open-status") == 0 && i + 1 < argc) {
            openStatus = static_cast<uint32_t>(std::stoul(argv[++i]));
        } else if (std::strcmp(argv[i], "--temp") == 0 && i + 1 < argc) {
            tenths = static_cast<uint32_t>(std::stoul(argv[++i]));
        } else if (std::strcmp(argv[i], "--help") == 0) {
            std::cout
                << "usage: mbim-emulator [--temp TENTHS] [--no-service] [--open-status STATUS] [--fault "
                   "SPEC]...\n"
                   "Prints the device path, then serves MBIM until SIGINT/SIGTERM or 'quit' on stdin.\n";
            return 0;
        } else {
            std::cerr << "mbim-emulator: unknown argument " << argv[i] << "\n";
            return 2;
        }
    }
    // Signals are taken by sigwait below, never by a handler on a random thread.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    Emulator emulator;
    emulator.SetTemperatureTenths(tenths);
    emulator.SetVendorService(vendorService);
    emulator.SetOpenStatus(openStatus);
    for (const std::string& fault : faults) {
        std::istringstream spec(fault);
        if (!RunFault(emulator, spec)) {
            std::cerr << "mbim-emulator: --fault not understood: " << fault << "\n";
            return 2;
        }
    }
    std::string error;
    if (!emulator.Start(&error)) {
        std::cerr << "mbim-emulator: " << error << "\n";
        return 1;
    }
    std::cout << emulator.SlavePath() << std::endl;

    std::thread commands([&emulator] {
        std::string line;
        bool quit = false;
        while (!quit && std::getline(std::cin, line)) {
            if (!RunLine(emulator, line, &quit)) {
                std::cerr << "mbim-emulator: not understood: " << line << "\n";
            }
        }
        if (quit) {
            ::kill(::getpid(), SIGTERM);
        }
    });
    commands.detach(); // may sit in a read of stdin at exit
    int signal = 0;
    sigwait(&stop, &signal);
    emulator.Stop();
    return 0;
}
