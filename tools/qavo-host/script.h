// The harness's command language: one command a line, the same in scripts, in the shell and in the
// demo. Parsing is separate from running, so a whole script is checked before its first command runs.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/qavo-host/action_host.h"
#include "tools/qavo-host/reply_decoder.h"

namespace qavo::harness {

// A numeric expectation: one value or an inclusive range "A..B".
struct NumberMatch {
    int64_t low = 0;
    int64_t high = 0;
    bool Matches(int64_t value) const { return value >= low && value <= high; }
    std::string Text() const;
};

// The simulator's fault arguments, in the simulator's own numbering (mbnsim_op, mbnsim_fault_kind).
struct FaultSpec {
    int op = 0;
    int kind = 0;
    int32_t result = 0;
    uint32_t delayMs = 0;
    int arrayKind = 0;
    uint16_t arrayVartype = 0;
    int32_t arrayLowerBound = 0;
    uint32_t echoLength = 0;
    uint32_t corruptIndex = 0;
    uint32_t nth = 0;
    uint32_t count = 0;
};

struct ThermalModelSpec {
    bool enabled = true;
    double loadC = 80;
    double ambientC = 35;
    uint32_t timeConstantMs = 10000;
    uint32_t tickMs = 100;
};

struct Command {
    enum class Verb {
        Get,
        Set,
        Event,
        ModemAdd,
        ModemRemove,
        ModemTemp,
        ModemModel,
        ModemRadio,
        ModemNotifyThermal,
        ModemNotifyRf,
        ModemNotifyRaw,
        ModemFault,
        ModemFaultClear,
        Sleep,
        WaitEvent,
        ExpectStatus,
        ExpectValue,
        ExpectEvent,
        ExpectNoEvent,
        ExpectTrace,
        Echo,
        Help,
    };
    Verb verb = Verb::Echo;
    int line = 0;
    std::string text; // the line as written, trimmed

    std::string opcode;              // Get, Set
    GetOptions getOptions;           // Get
    int64_t value = 0;               // Set
    std::optional<uint32_t> size;    // Set
    uint32_t event = 0;              // Event, WaitEvent, ExpectEvent, ExpectNoEvent
    std::optional<uint32_t> data;    // Event, ExpectEvent
    uint32_t ms = 0;                 // Sleep, WaitEvent
    bool vendorService = true;       // ModemAdd
    std::string modemId;             // ModemAdd: empty for a fresh id
    std::string modemRef;            // other modem commands: "" the only modem, "2" or a braced id
    int32_t tenths = 0;              // ModemTemp
    ThermalModelSpec model;          // ModemModel
    bool hardware = false;           // ModemRadio: hw or sw switch
    bool on = false;                 // ModemRadio
    std::vector<RfChannel> channels; // ModemNotifyRf
    uint32_t eventId = 0;            // ModemNotifyRaw
    std::vector<uint8_t> bytes;      // ModemNotifyRaw
    FaultSpec fault;                 // ModemFault
    int32_t status = 0;              // ExpectStatus
    std::string path;                // ExpectValue: "" for the scalar, "none", "size", "ch0.frequency" ...
    NumberMatch number;              // ExpectValue
    std::string expectedText;        // ExpectValue (state names), ExpectTrace, Echo, Help topic
};

struct ParseError {
    int line = 0;
    std::string message;
};

// Parses one line. A blank line or a comment ('#' to the end) yields nullopt without an error.
std::optional<Command> ParseCommand(const std::string& line, int lineNumber,
                                    std::optional<ParseError>& error);

// Parses a whole script; stops at the first error. A leading UTF-8 byte-order mark is skipped.
bool ParseScript(const std::string& text, std::vector<Command>& commands, ParseError& error);

// Removes a UTF-8 byte-order mark at the start of `text`, as editors on Windows write one.
void StripByteOrderMark(std::string& text);

// The words of the language, for suggestions and the shell's completion: the commands (with the
// shell's own quit and exit), what follows `modem` and `expect`, and the fault operations.
const std::vector<std::string>& CommandWords();
const std::vector<std::string>& ModemCommandWords();
const std::vector<std::string>& ExpectationWords();
std::vector<std::string> FaultOperationWords();

// The command reference printed by `help` and `run --help`.
const char* CommandHelp();

} // namespace qavo::harness
