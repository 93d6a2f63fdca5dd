// MBIM control messages as they travel over the control channel: little-endian header, fragment
// header, service UUID in wire byte order, command id and information buffer.
#pragma once

#include <array>
#include <cstdint>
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

// Header (12) + fragment header (8) + UUID (16) + CID (4) + type or status (4) + length (4).
inline constexpr size_t kCommandHeaderSize = 48;
inline constexpr size_t kIndicateHeaderSize = 44;

// Parses "xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx" (braces optional) into wire order; false when malformed.
bool ParseUuid(const std::string& text, Uuid* uuid);

inline constexpr Uuid kBasicConnect = {0xa2, 0x89, 0xcc, 0x33, 0xbc, 0xbb, 0x8b, 0x4f,
                                       0xb6, 0xb0, 0x13, 0x3e, 0xc2, 0xaa, 0xe6, 0xdf};
// The vendor thermal and RF service.
inline constexpr Uuid kVendorService = {0xfd, 0xc2, 0x2a, 0xf2, 0xf4, 0x41, 0x4d, 0x46,
                                        0xaf, 0x8d, 0x25, 0x9f, 0xcd, 0xde, 0x46, 0x35};

enum BasicConnectCid : uint32_t {
    kCidDeviceCaps = 1,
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
