// MBIM control messages as they travel over the control channel: little-endian header, fragment
// header, service UUID in wire byte order, command id and information buffer. A message longer than
// one control transfer travels as fragments: each has the header (with its own length) and the
// fragment header, and the first carries the start of what follows, the others the rest in order.
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace mbimemu {

using Uuid = std::array<uint8_t, 16>;
using Bytes = std::vector<uint8_t>;

enum MessageType : uint32_t {
    kOpen = 0x00000001,
    kClose = 0x00000002,
    kCommand = 0x00000003,
    kHostError = 0x00000004,
    kOpenDone = 0x80000001,
    kCloseDone = 0x80000002,
    kCommandDone = 0x80000003,
    kFunctionError = 0x80000004,
    kIndicateStatus = 0x80000007,
};

enum CommandType : uint32_t { kQuery = 0, kSet = 1 };

enum Status : uint32_t {
    kStatusSuccess = 0,
    kStatusBusy = 1,
    kStatusFailure = 2,
    kStatusNoDeviceSupport = 9,
    kStatusInvalidParameters = 21,
};

// Errors of a FUNCTION_ERROR message.
enum ProtocolError : uint32_t {
    kErrorFragmentOutOfSequence = 2,
    kErrorLengthMismatch = 3,
    kErrorNotOpened = 5,
    kErrorUnknown = 6,
};

// Header (12) + fragment header (8) + UUID (16) + CID (4) + type or status (4) + length (4).
inline constexpr size_t kCommandHeaderSize = 48;
inline constexpr size_t kIndicateHeaderSize = 44;
inline constexpr size_t kFragmentHeaderEnd = 20;
// The emulated function's largest control transfer (a pty has no descriptor to say otherwise), and
// the smallest a host may ask for: one fragment must hold more than its headers.
inline constexpr uint32_t kMaxControlTransfer = 4096;
inline constexpr uint32_t kMinControlTransfer = 64;

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (braces optional) into wire order; false when malformed.
bool ParseUuid(const std::string& text, Uuid* uuid);

inline constexpr Uuid kBasicConnect = {0xa2, 0x89, 0xcc, 0x33, 0xbc, 0xbb, 0x8b, 0x4f,
                                       0xb6, 0xb0, 0x13, 0x3e, 0xc2, 0xaa, 0xe6, 0xdf};
// The vendor thermal and RF service.
inline constexpr Uuid kVendorService = {0xfd, 0xc2, 0x2a, 0xf2, 0xf4, 0x41, 0x4d, 0x46,
                                        0xaf, 0x8d, 0x25, 0x9f, 0xcd, 0xde, 0x46, 0x35};
// MBIM's SMS service: a service the platform never subscribes to.
inline constexpr Uuid kSmsService = {0x53, 0x3f, 0xbe, 0xeb, 0x14, 0xfe, 0x44, 0x67,
                                     0x9f, 0x90, 0x33, 0xa2, 0x23, 0xe5, 0x6c, 0x3f};

enum BasicConnectCid : uint32_t {
    kCidDeviceCaps = 1,
    kCidSubscriberReadyStatus = 2,
    kCidRadioState = 3,
    kCidDeviceServices = 16,
    kCidSubscribeList = 19,
};
enum VendorCid : uint32_t { kCidThermal = 0x2000100, kCidActFreqInfo = 0x2000010 };

void PutU32(Bytes& out, uint32_t value);
uint32_t GetU32(const uint8_t* at);

struct Command {
    uint32_t transaction = 0;
    Uuid service{};
    uint32_t cid = 0;
    uint32_t type = 0;
    Bytes payload;
};

// A COMMAND message, or false when its sizes do not hold together.
bool ParseCommand(const uint8_t* message, size_t length, Command* command);

// The message as fragments of at most `maxTransfer` bytes (itself when it fits in one).
std::vector<Bytes> SplitFragments(const Bytes& message, uint32_t maxTransfer);

// Joins fragments into the message they make, one message at a time.
class FragmentCollector {
  public:
    enum class Result { Incomplete, Complete, OutOfSequence, TooLong };
    // A message of at most `maxMessage` bytes once joined.
    explicit FragmentCollector(size_t maxMessage) : m_MaxMessage(maxMessage) {}
    // One message off the wire (at least 20 bytes): Complete with the whole message in `message`;
    // OutOfSequence or TooLong drop what was collected.
    Result Add(const uint8_t* fragment, size_t length, Bytes* message);
    // Part of a message is in.
    bool Busy() const { return m_Total != 0; }

  private:
    const size_t m_MaxMessage;
    Bytes m_Message;
    uint32_t m_Total = 0;
    uint32_t m_Next = 0;
};

// DEVICE_SERVICE_SUBSCRIBE_LIST: per service, its command ids (none: every one of them).
using SubscribeList = std::map<Uuid, std::set<uint32_t>>;
// False when its offsets and sizes do not hold together.
bool ParseSubscribeList(const Bytes& payload, SubscribeList* list);
// As a host sends it (for tests of the emulator itself).
Bytes EncodeSubscribeList(const SubscribeList& list);

Bytes EncodeOpenDone(uint32_t transaction, uint32_t status);
Bytes EncodeCloseDone(uint32_t transaction, uint32_t status);
Bytes EncodeCommandDone(uint32_t transaction, const Uuid& service, uint32_t cid, uint32_t status,
                        const Bytes& payload);
Bytes EncodeIndication(const Uuid& service, uint32_t cid, const Bytes& payload);
Bytes EncodeFunctionError(uint32_t transaction, uint32_t error);
// A COMMAND message, as a host would send it (for tests of the emulator itself).
Bytes EncodeCommand(uint32_t transaction, const Uuid& service, uint32_t cid, uint32_t type,
                    const Bytes& payload);

} // namespace mbimemu
