/*
 * Loads an action module, plays the host towards it and reports each exchange on a timeline. Open
 * loads the module, fills the interface record, has the module complete it, checks the result and
 * creates the action; Get, Set and SendEvent then call through that record's entry points, so they
 * need a successful Open first. Get decodes the returned bytes into a Reply, which the free
 * functions below turn into a text line, aligned values or JSON. Close destroys the action before
 * letting go of the module.
 */
#include "tools/qavo-host/action_host.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>

#include "host/status_codes.h"
#include "tools/qavo-host/host_functions.h"
#include "tools/qavo-host/interrupt.h"
#include "tools/qavo-host/names.h"

namespace qavo::harness {

namespace {

// Bytes the module must leave alone; a recognisable pattern shows whether it did.
constexpr uint8_t kHostBytePattern = 0xA5;

constexpr uint32_t kScalarSize = 4;
constexpr uint32_t kRfciBufferSize = 256;
constexpr uint32_t kPpssBufferSize = 1024;

// Packs the characters so that writing the number back little-endian restores them in reading
// order: "_TMP" becomes 0x504D545F. Shorter text is padded with zero bytes and anything past four
// characters is ignored.
uint32_t OpcodeFromText(const std::string& opcode) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    for (size_t i = 0; i < opcode.size() && i < 4; ++i) {
        bytes[i] = static_cast<uint8_t>(opcode[i]);
    }
    return ReadU32LE(bytes);
}

// Uses the steady clock, so a change of the system time during a call cannot distort the duration.
double MillisecondsSince(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
}

std::string Duration(double ms) {
    return Printf("(%.0f ms)", ms);
}

// Fills in the shape and the matching value of a reply. A failed call or one that wrote nothing is
// left undecoded with no error, since an empty success is reported differently from a malformed
// one.
void Decode(Reply& reply) {
    if (reply.status != QAVO_OK || reply.dataSize == 0) {
        return;
    }
    // The module may report more bytes than the buffer holds; decoding stops at the smaller number
    // so it never reads past the end. A report of 300 for a 256-byte buffer decodes 256.
    const uint32_t valid = reply.dataSize < reply.bufferSize ? reply.dataSize : reply.bufferSize;
    const uint8_t* data = reply.buffer.data();
    if (reply.opcode == "RFCI") {
        DecodeResult result = DecodeRfci(data, valid, reply.rfci);
        // On a decode error the shape stays None, so the printing code does not show half-filled
        // channels, and the error text travels with the reply.
        reply.shape = result.ok ? Reply::Shape::Rfci : Reply::Shape::None;
        reply.decodeError = result.error;
        return;
    }
    if (reply.opcode == "PPSS") {
        DecodeResult result = DecodePpss(data, valid, reply.ppss);
        reply.shape = result.ok ? Reply::Shape::Ppss : Reply::Shape::None;
        reply.decodeError = result.error;
        return;
    }
    // Opcodes other than RFCI and PPSS are read as one 32-bit value, whatever type was asked for.
    // Bytes beyond the fourth are ignored.
    if (valid < 4) {
        reply.decodeError = "reply of " + std::to_string(valid) + " bytes, expected 4";
        return;
    }
    reply.shape = Reply::Shape::Scalar;
    reply.scalar = ReadU32LE(data);
}

} // namespace

const char* KnownOpcodes(bool set) {
    return set ? "PAT0, PAT1, SPPC" : "_TMP, PPPS, RFCI, PPSS";
}

// Matches without regard to case and returns the upper-case spelling, so "rfci" gives "RFCI";
// unknown text gives an empty string.
std::string KnownOpcode(const std::string& text) {
    static const char* const kOpcodes[] = {"_TMP", "PPPS", "RFCI", "PPSS", "PAT0", "PAT1", "SPPC"};
    for (const char* opcode : kOpcodes) {
        // The length is tested first because the comparison walks the text's length through a
        // four-character opcode. The cast to unsigned char matters too: toupper is undefined for
        // negative char values.
        if (text.size() == 4 && std::equal(text.begin(), text.end(), opcode, [](char a, char b) {
                return std::toupper(static_cast<unsigned char>(a)) == b;
            })) {
            return opcode;
        }
    }
    return {};
}

// Every branch sets both type and size. Get dereferences them without a check, so a new branch
// must do the same.
GetOptions DefaultGetRecord(const std::string& opcode) {
    if (opcode == "RFCI") {
        return GetOptions{kDataBlock, kRfciBufferSize};
    }
    if (opcode == "PPSS") {
        return GetOptions{kDataTable, kPpssBufferSize};
    }
    return GetOptions{kDataUInt32, kScalarSize};
}

ActionHost::ActionHost(Timeline& timeline, HostInbox& inbox) : m_Timeline(timeline), m_Inbox(inbox) {}

ActionHost::~ActionHost() {
    Close();
}

// Create uses the module that Load stored, so it runs only when loading succeeded; otherwise the
// error text is Load's.
bool ActionHost::Open(const std::string& modulePath, uint32_t traceLevel, std::string& error) {
    return Load(modulePath, error) && Create(traceLevel, error);
}

// Both the error path and the timeline work with the resolved path, not the one the caller typed.
bool ActionHost::Load(const std::string& modulePath, std::string& error) {
    const std::string path = ResolveModulePath(modulePath);
    m_Module = LoadedModule::Load(path, error);
    if (!m_Module) {
        return false;
    }
    m_Timeline.Emit("load", "load", "loaded " + path, nlohmann::json{{"path", path}});
    return true;
}

bool ActionHost::Create(uint32_t traceLevel, std::string& error) {
    // Done before any call into the module's interface, so the timeline and inbox are already
    // attached if the module calls a host function from there.
    AttachHostFunctions(&m_Timeline, &m_Inbox);

    // Zeroing first means an entry point the module never fills in stays null, which is what
    // CheckRecord looks for.
    std::memset(&m_Record, 0, sizeof(m_Record));
    m_Record.InterfaceType = kInterfaceType;
    m_Record.InterfaceSize = kInterfaceRecordSize;
    std::memset(m_Record.HostReserved12, kHostBytePattern, sizeof(m_Record.HostReserved12));
    std::memset(m_Record.HostReserved214, kHostBytePattern, sizeof(m_Record.HostReserved214));
    m_Record.SendEvent = &HostSendEvent;
    m_Record.TraceLevel = traceLevel;
    m_Record.WriteLog = &HostWriteLog;
    m_Record.RegisterEvent = &HostRegisterEvent;

    // The first pair of parentheses fetches the module's function, the second calls it on the
    // record. The module keeps what the host has set and adds its version, names and entry points.
    const StatusCode status = m_Module->GetActionInterface()(&m_Record);
    if (status != QAVO_OK) {
        error = "GetActionInterface returned " + StatusText(status);
        // The action does not exist yet, so Close skips Destroy here and only releases the module.
        Close();
        return false;
    }
    // Must come before the record is printed: the name and description go out through %s and into
    // JSON as C strings, and an unterminated array would be read past its end.
    if (!CheckRecord(error)) {
        Close();
        return false;
    }
    m_Timeline.Emit("rec", "record",
                    Printf("%s \"%s\": action type %u, interface type %u version %u, %u bytes, attribute %u",
                           m_Record.Name, m_Record.Description, m_Record.ActionType, m_Record.InterfaceType,
                           m_Record.InterfaceVersion, m_Record.InterfaceSize, m_Record.ActionAttribute),
                    nlohmann::json{{"name", m_Record.Name},
                                   {"description", m_Record.Description},
                                   {"action_type", m_Record.ActionType},
                                   {"interface_type", m_Record.InterfaceType},
                                   {"interface_version", m_Record.InterfaceVersion},
                                   {"interface_size", m_Record.InterfaceSize},
                                   {"action_attribute", m_Record.ActionAttribute}});

    // Starts as a non-null address so that a null afterwards proves the module wrote it. A handle
    // left non-null is noted on the timeline but does not fail the creation.
    void* handle = &m_Record; // must come back null
    StatusCode created = 0;
    {
        // The braces limit the note to the module call itself, so it is gone before the timeline
        // is written.
        const InterruptNote note(InterruptNote::Kind::ModuleCall);
        created = m_Record.Create(&m_Record, &handle);
    }
    m_Timeline.Emit("<-", "create",
                    "ActionCreate: " + StatusText(created) + (handle != nullptr ? ", handle not null" : ""),
                    nlohmann::json{{"status", created},
                                   {"status_name", StatusCodeName(created)},
                                   {"handle_null", handle == nullptr}});
    if (created != QAVO_OK) {
        error = "ActionCreate returned " + StatusText(created);
        Close();
        return false;
    }
    // Set only after the module reported success, which keeps Destroy paired with a Create that
    // worked.
    m_Created = true;
    return true;
}

// Collects every fault before answering, so one run shows all that is wrong with the record
// instead of just the first item.
bool ActionHost::CheckRecord(std::string& error) {
    const ActionInterfaceRecord& r = m_Record;
    std::vector<std::string> faults;
    if (r.InterfaceVersion != kInterfaceVersion) {
        faults.push_back("interface version " + std::to_string(r.InterfaceVersion));
    }
    if (r.InterfaceSize != kInterfaceRecordSize) {
        faults.push_back("interface size " + std::to_string(r.InterfaceSize));
    }
    if (r.Create == nullptr || r.Destroy == nullptr || r.ExecuteGet == nullptr || r.ExecuteSet == nullptr ||
        r.ReceiveEvent == nullptr) {
        faults.emplace_back("an entry point is missing");
    }
    // The search is bounded by the array's size, so it stays inside the record even when the
    // terminator is absent.
    if (std::memchr(r.Name, '\0', sizeof(r.Name)) == nullptr ||
        std::memchr(r.Description, '\0', sizeof(r.Description)) == nullptr) {
        faults.emplace_back("name or description is not terminated");
    }
    // One changed byte is enough; the break keeps the message from appearing once per byte.
    for (const uint8_t byte : r.HostReserved12) {
        if (byte != kHostBytePattern) {
            faults.emplace_back("host bytes 12-15 were changed");
            break;
        }
    }
    for (const uint8_t byte : r.HostReserved214) {
        if (byte != kHostBytePattern) {
            faults.emplace_back("host bytes 214-221 were changed");
            break;
        }
    }
    // The module has to hand back the same host functions it was given, as replaced pointers would
    // bypass this host.
    if (r.SendEvent != &HostSendEvent || r.WriteLog != &HostWriteLog ||
        r.RegisterEvent != &HostRegisterEvent) {
        faults.emplace_back("the host functions were changed");
    }
    if (faults.empty()) {
        return true;
    }
    error = "the interface record GetActionInterface returned is wrong:";
    for (const std::string& fault : faults) {
        error += " " + fault + ";";
    }
    // Each fault was added with a trailing semicolon; this removes the last one.
    error.pop_back();
    return false;
}

// Destroy is module code, so it has to run while the module is still held. Clearing the flag and
// the pointer makes a second call do nothing, which lets failed opens, callers and the destructor
// all use it.
void ActionHost::Close() {
    if (m_Created) {
        const StatusCode status = m_Record.Destroy(nullptr);
        m_Timeline.Emit("<-", "destroy", "ActionDestroy: " + StatusText(status),
                        nlohmann::json{{"status", status}, {"status_name", StatusCodeName(status)}});
        m_Created = false;
    }
    if (m_Module) {
        m_Module.reset();
    }
}

// Runs one query and returns it with status, timing and decoded value. Type and size each fall
// back to the opcode's default separately, so a caller can shrink the buffer and keep the usual
// type. A failed status is returned in the reply, not signalled in another way.
Reply ActionHost::Get(const std::string& opcode, const GetOptions& options) {
    const GetOptions defaults = DefaultGetRecord(opcode);
    Reply reply;
    reply.opcode = opcode;
    reply.type = options.type.value_or(*defaults.type);
    reply.bufferSize = options.size.value_or(*defaults.size);
    // Zero-filled, so bytes the module claims but did not write read as zero and not as leftovers.
    reply.buffer.assign(reply.bufferSize, 0);

    uint8_t opcodeBytes[4];
    WriteU32LE(opcodeBytes, OpcodeFromText(opcode));
    TypedBuffer opcodeRecord{kDataUInt32, opcodeBytes, 4, 4};
    // A zero-capacity reply still needs an address: the module refuses a null buffer.
    uint8_t empty = 0;
    // The data size starts at 0. If the module succeeds without touching it, the reply counts as
    // "no value written".
    TypedBuffer response{reply.type, reply.buffer.empty() ? &empty : reply.buffer.data(), reply.bufferSize,
                         0};

    nlohmann::json request{
        {"op", "get"}, {"opcode", opcode}, {"type", reply.type}, {"size", reply.bufferSize}};
    std::string text = "get " + opcode;
    // The type and size are spelled out only when the caller chose one; the JSON request carries
    // them in every case.
    if (options.type || options.size) {
        text += Printf(" (type %u, %u bytes)", reply.type, reply.bufferSize);
    }
    m_Timeline.Emit("->", "request", text, request);

    const auto start = std::chrono::steady_clock::now();
    {
        const InterruptNote note(InterruptNote::Kind::ModuleCall);
        reply.status = m_Record.ExecuteGet(nullptr, HostContextHandle(), nullptr, &opcodeRecord, nullptr,
                                           nullptr, nullptr, nullptr, nullptr, &response);
    }
    // Taken straight after the call, so decoding and output are not part of the measured time.
    reply.milliseconds = MillisecondsSince(start);
    reply.dataSize = response.DataSize;
    Decode(reply);
    m_Timeline.Emit("<-", "reply", DescribeReply(reply), ReplyFields(reply));
    return reply;
}

// The optional size sets the capacity announced to the module, which allows requests that are too
// small or too large. The value itself is always written as 32 bits.
StatusCode ActionHost::Set(const std::string& opcode, int64_t value, std::optional<uint32_t> size) {
    uint8_t opcodeBytes[4];
    WriteU32LE(opcodeBytes, OpcodeFromText(opcode));
    TypedBuffer opcodeRecord{kDataUInt32, opcodeBytes, 4, 4};
    const uint32_t capacity = size.value_or(4);
    // The backing store is at least four bytes even when less is announced, because the write
    // below needs that room. Size 2 announces capacity 2 and data 2; size 8 announces capacity 8
    // and data 4.
    std::vector<uint8_t> bytes(capacity < 4 ? 4 : capacity, 0);
    // Keeps the low 32 bits: -1 is sent as 0xFFFFFFFF, while the timeline still shows -1 as typed.
    WriteU32LE(bytes.data(), static_cast<uint32_t>(value));
    TypedBuffer request{kDataUInt32, bytes.data(), capacity, capacity < 4 ? capacity : 4};

    std::string text = "set " + opcode + " " + std::to_string(value);
    if (size) {
        text += Printf(" (%u bytes)", capacity);
    }
    m_Timeline.Emit("->", "request", text,
                    nlohmann::json{{"op", "set"}, {"opcode", opcode}, {"value", value}, {"size", capacity}});
    const auto start = std::chrono::steady_clock::now();
    StatusCode status = 0;
    {
        const InterruptNote note(InterruptNote::Kind::ModuleCall);
        status = m_Record.ExecuteSet(nullptr, HostContextHandle(), nullptr, &opcodeRecord, nullptr, nullptr,
                                     nullptr, nullptr, &request);
    }
    const double ms = MillisecondsSince(start);
    m_Timeline.Emit("<-", "reply", StatusText(status) + " " + Duration(ms),
                    nlohmann::json{{"op", "set"},
                                   {"opcode", opcode},
                                   {"status", status},
                                   {"status_name", StatusCodeName(status)},
                                   {"ms", static_cast<int64_t>(ms)}});
    return status;
}

// An event without a value passes a null data pointer, which the module can tell apart from a
// value of 0. The JSON makes the same distinction with null.
StatusCode ActionHost::SendEvent(EventType event, std::optional<uint32_t> value) {
    uint8_t bytes[4] = {0, 0, 0, 0};
    TypedBuffer data{kDataUInt32, bytes, 4, 4};
    std::string text = "event " + EventText(event);
    if (value) {
        WriteU32LE(bytes, *value);
        text += ", data " + std::to_string(*value);
    }
    m_Timeline.Emit("->", "request", text,
                    nlohmann::json{{"op", "event"},
                                   {"event", event},
                                   {"event_name", EventTypeName(event)},
                                   {"data", value ? nlohmann::json(*value) : nlohmann::json()}});
    StatusCode status = 0;
    {
        const InterruptNote note(InterruptNote::Kind::ModuleCall);
        status = m_Record.ReceiveEvent(nullptr, nullptr, event, kDomainId, value ? &data : nullptr);
    }
    m_Timeline.Emit("<-", "reply", StatusText(status),
                    nlohmann::json{{"op", "event"},
                                   {"event", event},
                                   {"event_name", EventTypeName(event)},
                                   {"status", status},
                                   {"status_name", StatusCodeName(status)}});
    return status;
}

// Builds a first line of status, summary and duration, followed by indented detail lines for
// channels or states.
std::string DescribeReply(const Reply& reply) {
    std::string text = StatusText(reply.status);
    std::string details;
    switch (reply.shape) {
    case Reply::Shape::Scalar:
        if (reply.opcode == "_TMP") {
            text += ": " + std::to_string(reply.scalar) + " °C";
        } else if (reply.opcode == "PPPS") {
            // Only 0 and 1 are given a word; any other number is printed bare, so an unexpected
            // state is not mistaken for "on".
            text += reply.scalar <= 1
                        ? Printf(": radio %s (%u)", reply.scalar == 1 ? "on" : "off", reply.scalar)
                        : Printf(": radio state %u", reply.scalar);
        } else {
            text += ": " + std::to_string(reply.scalar);
        }
        break;
    case Reply::Shape::Rfci:
        text += ": " + std::to_string(kRfChannelCount) + " RF channels";
        for (size_t i = 0; i < reply.rfci.size(); ++i) {
            const RfChannel& c = reply.rfci[i];
            details += "\n  channel " + std::to_string(i) + ": frequency " + std::to_string(c.frequency) +
                       ", spread " + std::to_string(c.spread) + ", values " + std::to_string(c.value1) + " " +
                       std::to_string(c.value2) + ", connection status " + std::to_string(c.status);
        }
        break;
    case Reply::Shape::Ppss:
        text += ": " + std::to_string(reply.ppss.size()) + " performance states";
        for (size_t i = 0; i < reply.ppss.size(); ++i) {
            const PerformanceState& s = reply.ppss[i];
            std::string fields;
            for (size_t f = 0; f < s.fields.size(); ++f) {
                fields += std::string(kPpssFieldNames[f]) + " " + std::to_string(s.fields[f]) + ", ";
            }
            // The state's index doubles as the SPPC argument, and the text shows index 0 as radio
            // on and each later index as off.
            details += "\n  state " + std::to_string(i) + " \"" + s.name + "\": " + fields + "reserved " +
                       std::to_string(s.field8) + "  (SPPC " + std::to_string(i) + " = radio " +
                       (i == 0 ? "on" : "off") + ")";
        }
        break;
    case Reply::Shape::None:
        // Separates a success that wrote nothing from one whose bytes could not be decoded; the
        // latter gets the malformed note below.
        if (reply.status == QAVO_OK && reply.dataSize == 0 && reply.decodeError.empty()) {
            text += ", no value written";
        }
        break;
    }
    // With this status the data size is shown as the size the module asks for, not as bytes
    // delivered: 256 against a buffer of 100 prints "needs 256 bytes, had 100".
    if (reply.status == QAVO_E_NEED_LARGER_BUFFER) {
        text += Printf(": needs %u bytes, had %u", reply.dataSize, reply.bufferSize);
    }
    if (!reply.decodeError.empty()) {
        text += ", but the reply is malformed: " + reply.decodeError;
    }
    // The details come last because they start with line breaks; the duration thus stays on the
    // first line.
    return text + " " + Duration(reply.milliseconds) + details;
}

namespace {

// The reply's values by the names `expect value` gives them: ch0.frequency, state1.control ...
std::vector<std::pair<std::string, nlohmann::json>> NamedValues(const Reply& reply) {
    // A vector keeps the order in which the values are added, which is the order ReplyValues
    // prints. Scalars yield no pairs because both callers handle them beforehand.
    std::vector<std::pair<std::string, nlohmann::json>> pairs;
    switch (reply.shape) {
    case Reply::Shape::Scalar:
    case Reply::Shape::None:
        break;
    case Reply::Shape::Rfci:
        for (size_t i = 0; i < reply.rfci.size(); ++i) {
            const RfChannel& c = reply.rfci[i];
            const std::string ch = "ch" + std::to_string(i) + ".";
            pairs.emplace_back(ch + "frequency", c.frequency);
            pairs.emplace_back(ch + "spread", c.spread);
            pairs.emplace_back(ch + "value1", c.value1);
            pairs.emplace_back(ch + "value2", c.value2);
            pairs.emplace_back(ch + "status", c.status);
        }
        break;
    case Reply::Shape::Ppss:
        pairs.emplace_back("states", reply.ppss.size());
        for (size_t i = 0; i < reply.ppss.size(); ++i) {
            const PerformanceState& s = reply.ppss[i];
            const std::string state = "state" + std::to_string(i) + ".";
            for (size_t f = 0; f < s.fields.size(); ++f) {
                pairs.emplace_back(state + kPpssFieldNames[f], s.fields[f]);
            }
            pairs.emplace_back(state + "name", s.name);
            pairs.emplace_back(state + "reserved", s.field8);
        }
        break;
    }
    return pairs;
}

} // namespace

// A scalar prints as the bare number. Other replies print one "name : value" line per value, and
// an undecoded reply gives an empty string.
std::string ReplyValues(const Reply& reply) {
    if (reply.shape == Reply::Shape::Scalar) {
        return std::to_string(reply.scalar) + "\n";
    }
    const auto pairs = NamedValues(reply);
    // Names are padded to the longest so the colons line up: next to "ch0.frequency" with 13
    // characters, "ch0.status" gets 3 spaces.
    size_t width = 0;
    for (const auto& pair : pairs) {
        width = pair.first.size() > width ? pair.first.size() : width;
    }
    std::string out;
    for (const auto& pair : pairs) {
        // Strings are taken out directly because dump would wrap them in quotes and escape them.
        const std::string value =
            pair.second.is_string() ? pair.second.get<std::string>() : pair.second.dump();
        out += pair.first + std::string(width - pair.first.size(), ' ') + " : " + value + "\n";
    }
    return out;
}

// Gives "value" for a scalar and a "values" object otherwise.
nlohmann::json ReplyValueFields(const Reply& reply) {
    nlohmann::json fields{{"opcode", reply.opcode}};
    if (reply.shape == Reply::Shape::Scalar) {
        fields["value"] = reply.scalar;
        return fields;
    }
    // Created explicitly as an object, so a reply without named values yields {} and not null.
    nlohmann::json values = nlohmann::json::object();
    for (const auto& pair : NamedValues(reply)) {
        values[pair.first] = pair.second;
    }
    fields["values"] = values;
    return fields;
}

// The fields of the timeline's reply entry. Status and size are present whatever the outcome;
// "value", "channels" or "states" appears only when decoding gave that shape.
nlohmann::json ReplyFields(const Reply& reply) {
    // The milliseconds are cut to a whole number here but rounded in the text, so 12.9 shows as 12
    // in JSON and as 13 on the line.
    nlohmann::json fields{{"op", "get"},
                          {"opcode", reply.opcode},
                          {"status", reply.status},
                          {"status_name", StatusCodeName(reply.status)},
                          {"data_size", reply.dataSize},
                          {"ms", static_cast<int64_t>(reply.milliseconds)}};
    switch (reply.shape) {
    case Reply::Shape::Scalar:
        fields["value"] = reply.scalar;
        break;
    case Reply::Shape::Rfci: {
        nlohmann::json channels = nlohmann::json::array();
        for (const RfChannel& c : reply.rfci) {
            channels.push_back({{"frequency", c.frequency},
                                {"spread", c.spread},
                                {"value1", c.value1},
                                {"value2", c.value2},
                                {"status", c.status}});
        }
        fields["channels"] = channels;
        break;
    }
    case Reply::Shape::Ppss: {
        nlohmann::json states = nlohmann::json::array();
        for (const PerformanceState& s : reply.ppss) {
            // Each state carries its numbers twice, as the "fields" array and under their names,
            // and likewise field8 again as "reserved". A change to one form has to be made in the
            // other.
            nlohmann::json state{{"fields", s.fields}, {"name", s.name}, {"field8", s.field8}};
            for (size_t f = 0; f < s.fields.size(); ++f) {
                state[kPpssFieldNames[f]] = s.fields[f];
            }
            state["reserved"] = s.field8;
            states.push_back(state);
        }
        fields["states"] = states;
        break;
    }
    case Reply::Shape::None:
        break;
    }
    // Present only for a reply that failed to decode, so the key's existence marks a malformed
    // reply even when the status is a success.
    if (!reply.decodeError.empty()) {
        fields["decode_error"] = reply.decodeError;
    }
    return fields;
}

} // namespace qavo::harness
