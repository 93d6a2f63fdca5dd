#include "mbim_emulator/wire.h"

#include <cctype>

namespace mbimemu {

void PutU32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

uint32_t GetU32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

bool ParseUuid(const std::string& text, Uuid* uuid) {
    std::string hex;
    for (char c : text) {
        if (c == '{' || c == '}' || c == '-') {
            continue;
        }
        if (std::isxdigit(static_cast<unsigned char>(c)) == 0) {
            return false;
        }
        hex.push_back(c);
    }
    if (hex.size() != 32) {
        return false;
    }
    for (size_t i = 0; i < 16; ++i) {
        (*uuid)[i] = static_cast<uint8_t>(std::stoul(hex.substr(i * 2, 2), nullptr, 16));
    }
    return true;
}

namespace {

Bytes Header(uint32_t type, uint32_t transaction) {
    Bytes out;
    PutU32(out, type);
    PutU32(out, 0); // length, patched by Finish
    PutU32(out, transaction);
    return out;
}

Bytes Finish(Bytes out) {
    const auto length = static_cast<uint32_t>(out.size());
    for (int i = 0; i < 4; ++i) {
        out[4 + i] = static_cast<uint8_t>(length >> (8 * i));
    }
    return out;
}

void PutFragmentAndService(Bytes& out, const Uuid& service, uint32_t cid) {
    PutU32(out, 1); // total fragments
    PutU32(out, 0); // this fragment
    out.insert(out.end(), service.begin(), service.end());
    PutU32(out, cid);
}

} // namespace

bool ParseCommand(const uint8_t* message, size_t length, Command* command) {
    if (length < kCommandHeaderSize || GetU32(message) != kCommand || GetU32(message + 4) != length) {
        return false;
    }
    const uint32_t payloadLength = GetU32(message + 44);
    if (payloadLength > length - kCommandHeaderSize) {
        return false;
    }
    command->transaction = GetU32(message + 8);
    std::copy(message + 20, message + 36, command->service.begin());
    command->cid = GetU32(message + 36);
    command->type = GetU32(message + 40);
    command->payload.assign(message + kCommandHeaderSize, message + kCommandHeaderSize + payloadLength);
    return true;
}

Bytes EncodeOpenDone(uint32_t transaction, uint32_t status) {
    Bytes out = Header(kOpenDone, transaction);
    PutU32(out, status);
    return Finish(std::move(out));
}

Bytes EncodeCloseDone(uint32_t transaction, uint32_t status) {
    Bytes out = Header(kCloseDone, transaction);
    PutU32(out, status);
    return Finish(std::move(out));
}

Bytes EncodeCommandDone(uint32_t transaction, const Uuid& service, uint32_t cid, uint32_t status,
                        const Bytes& payload) {
    Bytes out = Header(kCommandDone, transaction);
    PutFragmentAndService(out, service, cid);
    PutU32(out, status);
    PutU32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return Finish(std::move(out));
}

Bytes EncodeIndication(const Uuid& service, uint32_t cid, const Bytes& payload) {
    Bytes out = Header(kIndicateStatus, 0);
    PutFragmentAndService(out, service, cid);
    PutU32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return Finish(std::move(out));
}

Bytes EncodeFunctionError(uint32_t transaction, uint32_t error) {
    Bytes out = Header(kFunctionError, transaction);
    PutU32(out, error);
    return Finish(std::move(out));
}

Bytes EncodeCommand(uint32_t transaction, const Uuid& service, uint32_t cid, uint32_t type,
                    const Bytes& payload) {
    Bytes out = Header(kCommand, transaction);
    PutFragmentAndService(out, service, cid);
    PutU32(out, type);
    PutU32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return Finish(std::move(out));
}

} // namespace mbimemu
