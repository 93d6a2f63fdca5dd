// The framework's side of one loaded action module: the interface record, ActionCreate/ActionDestroy,
// and the get, set and event calls with their replies decoded. Every exchange goes to the timeline.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tools/qavo-host/host_abi.h"
#include "tools/qavo-host/host_inbox.h"
#include "tools/qavo-host/module_loader.h"
#include "tools/qavo-host/reply_decoder.h"
#include "tools/qavo-host/timeline.h"

namespace qavo::harness {

struct Reply {
    std::string opcode;
    StatusCode status = 0;
    uint32_t type = 0;
    uint32_t bufferSize = 0;
    uint32_t dataSize = 0; // after the call; 0 when the module wrote nothing
    std::vector<uint8_t> buffer;
    double milliseconds = 0;

    enum class Shape { None, Scalar, Rfci, Ppss };
    Shape shape = Shape::None;
    uint32_t scalar = 0;
    RfciReply rfci{};
    std::vector<PerformanceState> ppss;
    std::string decodeError; // a reply that claims success but cannot be read
};

// What a get passes besides the opcode; unset fields take the opcode's usual record.
struct GetOptions {
    std::optional<uint32_t> type;
    std::optional<uint32_t> size;
};

class ActionHost {
  public:
    ActionHost(Timeline& timeline, HostInbox& inbox);
    ~ActionHost();
    ActionHost(const ActionHost&) = delete;
    ActionHost& operator=(const ActionHost&) = delete;

    // Loads the module, checks the record GetActionInterface returns and runs ActionCreate.
    // false with `error` set on any failure; whatever was loaded is undone.
    bool Open(const std::string& modulePath, uint32_t traceLevel, std::string& error);
    // The two halves of Open: the library (a path that is not a module is the caller's mistake), then
    // the interface record and ActionCreate (a failure there is the module's).
    bool Load(const std::string& modulePath, std::string& error);
    bool Create(uint32_t traceLevel, std::string& error);
    // ActionDestroy and unload; safe to call twice.
    void Close();
    bool IsOpen() const { return m_Module != nullptr; }

    Reply Get(const std::string& opcode, const GetOptions& options = {});
    StatusCode Set(const std::string& opcode, int64_t value, std::optional<uint32_t> size = std::nullopt);
    // ActionReceiveEvent with one u32 of data (the verbosity change), or none.
    StatusCode SendEvent(EventType event, std::optional<uint32_t> value);

    const ActionInterfaceRecord& Record() const { return m_Record; }

  private:
    bool CheckRecord(std::string& error);

    Timeline& m_Timeline;
    HostInbox& m_Inbox;
    std::unique_ptr<LoadedModule> m_Module;
    ActionInterfaceRecord m_Record{};
    bool m_Created = false;
};

// Fixed record sizes the host uses by default per opcode.
GetOptions DefaultGetRecord(const std::string& opcode);

// The opcodes the module answers, for messages: "_TMP, PPPS, RFCI, PPSS" (get) or "PAT0, PAT1, SPPC".
const char* KnownOpcodes(bool set);
// `text` as one of the module's opcodes when it names one in any letter case; else "" .
std::string KnownOpcode(const std::string& text);

// The readable line and the JSON fields of a reply.
std::string DescribeReply(const Reply& reply);
nlohmann::json ReplyFields(const Reply& reply);
// The value alone, for scripts: "38\n" for a scalar; "KEY : VALUE" lines (keys as `expect value`
// names them, ch0.frequency, state1.control ...) for RFCI and PPSS; "" when the reply has none.
std::string ReplyValues(const Reply& reply);
// The same for JSON: {"opcode": "_TMP", "value": 38}, or "values" by those names for RFCI and PPSS.
nlohmann::json ReplyValueFields(const Reply& reply);

} // namespace qavo::harness
