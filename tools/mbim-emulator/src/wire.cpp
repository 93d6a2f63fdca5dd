/*
 * Builds and reads MBIM messages as little-endian byte vectors. The encoders pass through
 * WordMessage or ServiceMessage, which start with Header, append their fields and end with Finish
 * to fill in the length. SplitFragments cuts a long message into pieces that repeat its header,
 * and FragmentCollector joins such pieces back into a single-fragment message that ParseCommand
 * can read. The subscribe-list functions convert between a payload with an offset table and a map
 * of services to command ids.
 */
#include "mbim_emulator/wire.h"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace mbimemu {

// Low byte first: 0x12345678 is appended as 78 56 34 12.
void PutU32(Bytes& out, uint32_t value) {
    for (int shift = 0; shift < 32; shift += 8) {
        out.push_back(static_cast<uint8_t>(value >> shift));
    }
}

// The caller must guarantee four readable bytes. Joining them by shifts makes the result
// independent of alignment and host byte order.
uint32_t GetU32(const uint8_t* at) {
    return static_cast<uint32_t>(at[0]) | static_cast<uint32_t>(at[1]) << 8 |
           static_cast<uint32_t>(at[2]) << 16 | static_cast<uint32_t>(at[3]) << 24;
}

// Braces and dashes are skipped wherever they stand; what remains must be exactly 32 hex digits.
// The bytes follow text order, and *uuid is untouched on failure.
bool ParseUuid(const std::string& text, Uuid* uuid) {
    std::string hex;
    for (char c : text) {
        if (c == '{' || c == '}' || c == '-') {
            continue;
        }
        // The cast matters because isxdigit is undefined for negative char values. This check also
        // means stoul below sees just hex digits and cannot throw.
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

// Overwrites in place, so the vector must already hold at least at + 4 bytes.
void PatchU32(Bytes& out, size_t at, uint32_t value) {
    for (int i = 0; i < 4; ++i) {
        out[at + static_cast<size_t>(i)] = static_cast<uint8_t>(value >> (8 * i));
    }
}

// The length word covers the whole message, header included, so this has to be the last step after
// the fields are appended.
Bytes Finish(Bytes out) {
    PatchU32(out, 4, static_cast<uint32_t>(out.size()));
    return out;
}

// OPEN_DONE, CLOSE_DONE, FUNCTION_ERROR: the header and one word.
Bytes WordMessage(uint32_t type, uint32_t transaction, uint32_t word) {
    Bytes out = Header(type, transaction);
    PutU32(out, word);
    return Finish(std::move(out));
}

// COMMAND, COMMAND_DONE, INDICATE_STATUS: the header, one fragment of one, the service and command id,
// the command type or status when the message has one, and the information buffer with its length.
Bytes ServiceMessage(uint32_t type, uint32_t transaction, const Uuid& service, uint32_t cid,
                     const uint32_t* word, const Bytes& payload) {
    // Resulting offsets: type 0, length 4, transaction 8, fragment words 12 and 16, service 20,
    // command id 36, optional word 40, payload length 44, payload 48. Without the optional word,
    // the last two move to 40 and 44.
    Bytes out = Header(type, transaction);
    PutU32(out, 1); // total fragments
    PutU32(out, 0); // this fragment
    out.insert(out.end(), service.begin(), service.end());
    PutU32(out, cid);
    if (word != nullptr) {
        PutU32(out, *word);
    }
    PutU32(out, static_cast<uint32_t>(payload.size()));
    out.insert(out.end(), payload.begin(), payload.end());
    return Finish(std::move(out));
}

} // namespace

// Fills *command once the checks have passed. The fragment words at 12 and 16 are not looked at,
// so a split command has to go through FragmentCollector first.
bool ParseCommand(const uint8_t* message, size_t length, Command* command) {
    if (length < kCommandHeaderSize || GetU32(message) != kCommand || GetU32(message + 4) != length) {
        return false;
    }
    const uint32_t payloadLength = GetU32(message + 44);
    // Comparing with the remaining space avoids an addition that could overflow; the first check
    // ensures that this subtraction does not wrap.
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
    return WordMessage(kOpenDone, transaction, status);
}

Bytes EncodeCloseDone(uint32_t transaction, uint32_t status) {
    return WordMessage(kCloseDone, transaction, status);
}

Bytes EncodeFunctionError(uint32_t transaction, uint32_t error) {
    return WordMessage(kFunctionError, transaction, error);
}

Bytes EncodeCommandDone(uint32_t transaction, const Uuid& service, uint32_t cid, uint32_t status,
                        const Bytes& payload) {
    return ServiceMessage(kCommandDone, transaction, service, cid, &status, payload);
}

Bytes EncodeIndication(const Uuid& service, uint32_t cid, const Bytes& payload) {
    // An indication answers no request, hence transaction 0, and a null word leaves out the status
    // field.
    return ServiceMessage(kIndicateStatus, 0, service, cid, nullptr, payload);
}

Bytes EncodeCommand(uint32_t transaction, const Uuid& service, uint32_t cid, uint32_t type,
                    const Bytes& payload) {
    return ServiceMessage(kCommand, transaction, service, cid, &type, payload);
}

std::vector<Bytes> SplitFragments(const Bytes& message, uint32_t maxTransfer) {
    // Returned whole when it fits, when it is too short to hold a fragment header, or when the
    // limit leaves no room for body bytes after that header.
    if (message.size() <= maxTransfer || message.size() < kFragmentHeaderEnd ||
        maxTransfer <= kFragmentHeaderEnd) {
        return {message};
    }
    const size_t piece = maxTransfer - kFragmentHeaderEnd;
    const size_t body = message.size() - kFragmentHeaderEnd;
    // Rounds up: a body of 100 bytes in pieces of 44 gives (100 + 43) / 44 = 3 fragments carrying
    // 44, 44 and 12 bytes.
    const auto total = static_cast<uint32_t>((body + piece - 1) / piece);
    std::vector<Bytes> fragments;
    for (uint32_t i = 0; i < total; ++i) {
        const size_t from = kFragmentHeaderEnd + i * piece;
        const size_t to = std::min(message.size(), from + piece);
        // Copying the original header repeats the type and transaction, which
        // FragmentCollector::Add compares; length, total and index are then patched for each
        // piece.
        Bytes fragment(message.begin(), message.begin() + kFragmentHeaderEnd);
        fragment.insert(fragment.end(), message.begin() + static_cast<std::ptrdiff_t>(from),
                        message.begin() + static_cast<std::ptrdiff_t>(to));
        PatchU32(fragment, 4, static_cast<uint32_t>(fragment.size()));
        PatchU32(fragment, 12, total);
        PatchU32(fragment, 16, i);
        fragments.push_back(std::move(fragment));
    }
    return fragments;
}

// Needs a fragment at least as long as the fragment header. m_Total is nonzero while a message is
// being joined, and m_Next is the index expected after the last one accepted.
FragmentCollector::Result FragmentCollector::Add(const uint8_t* fragment, size_t length, Bytes* message) {
    const uint32_t total = GetU32(fragment + 12);
    const uint32_t current = GetU32(fragment + 16);
    const bool first = current == 0;
    // The next of the message being joined: same type and transaction, same count, next in order.
    const bool next = m_Total != 0 && total == m_Total && current == m_Next &&
                      GetU32(fragment) == GetU32(m_Message.data()) &&
                      GetU32(fragment + 8) == GetU32(m_Message.data() + 8);
    // A new first fragment arriving in the middle of another message is refused too, and neither
    // is kept: the sender has to start again from fragment 0.
    if (total == 0 || current >= total || (!first && !next) || (first && m_Total != 0)) {
        m_Message.clear();
        m_Total = 0;
        return Result::OutOfSequence;
    }
    if (first) {
        m_Message.assign(fragment, fragment + length);
        m_Total = total;
    } else {
        // Just the bytes after the header are appended, as the first fragment's header already
        // leads the joined message.
        m_Message.insert(m_Message.end(), fragment + kFragmentHeaderEnd, fragment + length);
    }
    m_Next = current + 1;
    // Checked after each append, the first included, so an oversized message is dropped before its
    // remaining fragments arrive.
    if (m_Message.size() > m_MaxMessage) {
        m_Message.clear();
        m_Total = 0;
        return Result::TooLong;
    }
    if (m_Next < m_Total) {
        return Result::Incomplete;
    }
    // The whole message, as one fragment of one.
    PatchU32(m_Message, 4, static_cast<uint32_t>(m_Message.size()));
    PatchU32(m_Message, 12, 1);
    PatchU32(m_Message, 16, 0);
    // The length patched above is what lets ParseCommand's length check pass. The swap hands over
    // the bytes without a copy, and the clear drops whatever *message held before.
    message->swap(m_Message);
    m_Message.clear();
    m_Total = 0;
    return Result::Complete;
}

bool ParseSubscribeList(const Bytes& payload, SubscribeList* list) {
    // Count, then one (offset, size) pair per element; each element a UUID, a CID count and the CIDs.
    if (payload.size() < 4) {
        return false;
    }
    const uint32_t count = GetU32(payload.data());
    // Dividing avoids overflow from a huge count: a 20-byte payload has room for (20 - 4) / 8 = 2
    // pairs.
    if (count > (payload.size() - 4) / 8) {
        return false;
    }
    SubscribeList parsed;
    for (uint32_t i = 0; i < count; ++i) {
        const uint32_t offset = GetU32(payload.data() + 4 + 8 * static_cast<size_t>(i));
        const uint32_t size = GetU32(payload.data() + 8 + 8 * static_cast<size_t>(i));
        // Testing the offset first keeps the subtraction from wrapping. The minimum of 20 covers
        // the UUID and the CID count read next.
        if (offset > payload.size() || size > payload.size() - offset || size < 20) {
            return false;
        }
        const uint8_t* element = payload.data() + offset;
        const uint32_t cids = GetU32(element + 16);
        if (cids > (size - 20) / 4) {
            return false;
        }
        Uuid service{};
        std::copy(element, element + 16, service.begin());
        // A service listed twice has its CIDs merged into one set, and one listed without CIDs
        // still gets an empty entry.
        std::set<uint32_t>& entry = parsed[service];
        for (uint32_t c = 0; c < cids; ++c) {
            entry.insert(GetU32(element + 20 + 4 * static_cast<size_t>(c)));
        }
    }
    *list = std::move(parsed);
    return true;
}

Bytes EncodeSubscribeList(const SubscribeList& list) {
    Bytes head;
    Bytes body;
    // Offsets count from the start of the payload: one service with two CIDs gets offset 12 and
    // size 28, 40 bytes in total.
    const size_t headSize = 4 + 8 * list.size();
    PutU32(head, static_cast<uint32_t>(list.size()));
    for (const auto& [service, cids] : list) {
        PutU32(head, static_cast<uint32_t>(headSize + body.size()));
        PutU32(head, static_cast<uint32_t>(20 + 4 * cids.size()));
        body.insert(body.end(), service.begin(), service.end());
        PutU32(body, static_cast<uint32_t>(cids.size()));
        for (uint32_t cid : cids) {
            PutU32(body, cid);
        }
    }
    head.insert(head.end(), body.begin(), body.end());
    return head;
}

} // namespace mbimemu
