// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/wire.h"

#include <algorithm>

namespace kestrel::protocol {

namespace {

// Each message starts as all zero bytes with Length set to N, the whole message size, and Type and
// Sequence at offsets 2 and 3; builders then write only their arguments, so any byte they skip
// goes out as zero.
template <std::size_t N>
std::array<Byte, N> header(RequestType type, Byte seq) {
    std::array<Byte, N> message{};
    putU16(message, kLengthOffset, static_cast<std::uint16_t>(N));
    message[kTypeOffset] = static_cast<Byte>(type);
    message[kSequenceOffset] = seq;
    return message;
}

void putText(std::span<Byte> field, std::string_view text) {
    // Keep one byte for the terminating zero; everything behind the text stays zero.
    const std::string_view kept = truncateUtf8(text, field.size() - 1);
    // Only the kept bytes are copied over a field that header() already zeroed; a 64-byte field
    // takes at most 63 bytes, so its last byte is always the zero that ends it.
    std::ranges::copy(kept, field.begin());
}

// Reads a field back as text up to its first zero byte; a field with no zero at all is taken
// whole, so a 64-byte field filled to the end yields 64 characters.
std::string fieldText(std::span<const Byte> field) {
    const auto end = std::ranges::find(field, Byte{0});
    return {field.begin(), end};
}

}  // namespace

std::size_t requestSize(RequestType type) {
    switch (type) {
        case RequestType::Logon:
            return kLogonSize;
        case RequestType::StartStream:
            return kStartStreamSize;
        case RequestType::StopStream:
            return kStopStreamSize;
        case RequestType::SetBrightness:
            return kSetBrightnessSize;
        case RequestType::SelectStream:
            return kSelectStreamSize;
        case RequestType::MoveCamera:
            return kMoveCameraSize;
        case RequestType::ResetCamera:
            return kResetCameraSize;
        case RequestType::SetStatusLight:
            return kSetStatusLightSize;
    }
    // Reached only when a byte cast to RequestType names no enumerator, such as 3.
    return 0;
}

std::string_view truncateUtf8(std::string_view text, std::size_t maxBytes) {
    // Text that fits is returned whole, so the checks below always have a byte at index maxBytes
    // to look at.
    if (text.size() <= maxBytes) {
        return text;
    }
    const auto isContinuation = [&](std::size_t i) {
        return (static_cast<Byte>(text[i]) & 0xC0U) == 0x80U;
    };
    // The cut lands inside a character when the first byte left out continues it; back off to
    // that character's lead byte. A UTF-8 character has at most three continuation bytes, so
    // text that is not UTF-8 is cut at maxBytes.
    std::size_t cut = maxBytes;
    // For "aé" (61 C3 A9) and maxBytes 2, text[2] is A9, a continuation byte, so cut becomes 1,
    // where C3 leads the character and the result is "a"; a four-byte character at the start, cut
    // at 3, walks back to 0 and yields an empty view.
    while (cut > 0 && maxBytes - cut < 3 && isContinuation(cut)) {
        --cut;
    }
    // Still sitting on a continuation byte means no lead byte turned up within three steps, or the
    // text itself starts with one; the cut then stays at maxBytes.
    if (isContinuation(cut)) {
        cut = maxBytes;
    }
    return text.substr(0, cut);
}

// Both fields are 64 bytes, at offsets 4 and 68, filling the 132 bytes; each keeps at most 63
// bytes of its text.
std::array<Byte, kLogonSize> buildLogon(Byte seq, std::string_view user,
                                        std::string_view password) {
    auto message = header<kLogonSize>(RequestType::Logon, seq);
    putText(std::span(message).subspan(kLogonUserOffset, kLogonFieldSize), user);
    putText(std::span(message).subspan(kLogonPasswordOffset, kLogonFieldSize), password);
    return message;
}

std::array<Byte, kStartStreamSize> buildStartStream(Byte seq, std::uint32_t streamId) {
    auto message = header<kStartStreamSize>(RequestType::StartStream, seq);
    putU32(message, kArgumentOffset, streamId);
    return message;  // bytes 8 to 10 stay zero
}

std::array<Byte, kStopStreamSize> buildStopStream(Byte seq) {
    return header<kStopStreamSize>(RequestType::StopStream, seq);
}

// The signed value is converted modulo 2^32, so -1 goes out as four 0xFF bytes and a negative
// brightness keeps its two's-complement bits.
std::array<Byte, kSetBrightnessSize> buildSetBrightness(Byte seq, std::int32_t brightness) {
    auto message = header<kSetBrightnessSize>(RequestType::SetBrightness, seq);
    putU32(message, kArgumentOffset, static_cast<std::uint32_t>(brightness));
    return message;
}

// The size code goes out unchecked against kStreamSizes; the constant fills offsets 5 to 8.
std::array<Byte, kSelectStreamSize> buildSelectStream(Byte seq, Byte sizeCode) {
    auto message = header<kSelectStreamSize>(RequestType::SelectStream, seq);
    message[kArgumentOffset] = sizeCode;
    putU32(message, kSelectStreamConstantOffset, kSelectStreamConstant);
    return message;
}

std::array<Byte, kMoveCameraSize> buildMoveCamera(Byte seq, Byte direction) {
    auto message = header<kMoveCameraSize>(RequestType::MoveCamera, seq);
    message[kArgumentOffset] = direction;
    return message;
}

std::array<Byte, kMoveCameraSize> buildMoveCamera(Byte seq, MoveDirection direction) {
    return buildMoveCamera(seq, static_cast<Byte>(direction));
}

std::array<Byte, kResetCameraSize> buildResetCamera(Byte seq) {
    return header<kResetCameraSize>(RequestType::ResetCamera, seq);
}

std::array<Byte, kSetStatusLightSize> buildSetStatusLight(Byte seq, Byte light) {
    auto message = header<kSetStatusLightSize>(RequestType::SetStatusLight, seq);
    message[kArgumentOffset] = light;
    return message;
}

std::array<Byte, kSetStatusLightSize> buildSetStatusLight(Byte seq, StatusLight light) {
    return buildSetStatusLight(seq, static_cast<Byte>(light));
}

std::optional<StreamSize> streamSizeOf(Byte code) {
    for (const StreamSize& size : kStreamSizes) {
        if (size.code == code) {
            return size;
        }
    }
    return std::nullopt;
}

std::optional<StreamSize> streamSizeNamed(std::string_view name) {
    for (const StreamSize& size : kStreamSizes) {
        if (size.name == name) {
            return size;
        }
    }
    return std::nullopt;
}

std::optional<LogonReply> readLogonReply(std::span<const Byte> received) {
    if (received.size() <= kTypeOffset) {
        return std::nullopt;
    }
    LogonReply reply;
    reply.result = received[kTypeOffset];
    // A rejection is returned with streamId and maxBrightness left at zero, however short the
    // reply, so a three-byte error reply is still read.
    if (!reply.accepted()) {
        return reply;
    }
    // On Ack the fields used end at offset 19 (Max brightness at 16 to 19), so 20 bytes are
    // required; an Ack with fewer bytes yields empty rather than a reply with zero fields.
    if (received.size() < kLogonReplyUsedSize) {
        return std::nullopt;
    }
    reply.streamId = getU32(received, kLogonReplyStreamIdOffset);
    reply.maxBrightness = getU32(received, kLogonReplyMaxBrightnessOffset);
    return reply;
}

std::optional<Byte> readCommandResult(std::span<const Byte> received) {
    // Three bytes reach the Result; the Sequence byte at offset 3 is neither required nor compared
    // with the request's.
    if (received.size() < kCommandReplyUsedSize) {
        return std::nullopt;
    }
    return received[kTypeOffset];
}

std::array<Byte, kLogonReplySize> buildLogonReply(const LogonReplyContent& content) {
    std::array<Byte, kLogonReplySize> reply{};
    putU16(reply, kLengthOffset, static_cast<std::uint16_t>(kLogonReplySize));
    reply[kTypeOffset] = content.result;
    reply[kSequenceOffset] = content.sequence;
    reply[kLogonReplyVersionMajorOffset] = content.versionMajor;
    reply[kLogonReplyVersionMinorOffset] = content.versionMinor;
    reply[kLogonReplyAccessLevelOffset] = content.accessLevel;
    putU32(reply, kLogonReplyStreamIdOffset, content.streamId);
    reply[kLogonReplyFormatOffset] = content.format;
    putU32(reply, kLogonReplyTimePerFrameOffset, content.timePerFrame);
    putU32(reply, kLogonReplyMaxBrightnessOffset, content.maxBrightness);
    // The table starts at offset 21 and holds 64 descriptors of 12 bytes, ending exactly at byte
    // 789; further descriptors are dropped, and the count byte says how many were written.
    const std::size_t count = std::min(content.streams.size(), kStreamTableEntries);
    reply[kLogonReplyStreamCountOffset] = static_cast<Byte>(count);
    for (std::size_t i = 0; i < count; ++i) {
        const StreamDescriptor& d = content.streams[i];
        const std::size_t at = kLogonReplyStreamTableOffset + i * kStreamDescriptorSize;
        putU16(reply, at, d.width);
        putU16(reply, at + 2, d.height);
        putU32(reply, at + 4, d.value1);
        putU32(reply, at + 8, d.value2);
    }
    return reply;
}

std::array<Byte, kCommandReplySize> buildCommandReply(Byte result, Byte sequence) {
    std::array<Byte, kCommandReplySize> reply{};
    putU16(reply, kLengthOffset, static_cast<std::uint16_t>(kCommandReplySize));
    reply[kTypeOffset] = result;
    reply[kSequenceOffset] = sequence;
    return reply;
}

std::optional<Request> readRequest(std::span<const Byte> bytes) {
    // With only two or three bytes the Length still yields at least 4, so the size check below
    // returns empty before offsets 2 and 3 are read.
    if (bytes.size() < kTypeOffset) {
        return std::nullopt;
    }
    // A Length of 0 to 3 becomes 4, which gives an empty body instead of a negative body size; for
    // Length 11 and 15 bytes received, the body is bytes 4 to 10 and the last four belong to the
    // next message.
    const std::size_t length = std::max<std::size_t>(getU16(bytes, kLengthOffset), kHeaderSize);
    if (bytes.size() < length) {
        return std::nullopt;
    }
    return Request{bytes[kTypeOffset], bytes[kSequenceOffset],
                   bytes.subspan(kHeaderSize, length - kHeaderSize)};
}

std::optional<LogonCredentials> readLogonCredentials(std::span<const Byte> logonRequest) {
    // The field offsets count from the start of the message, so the span must begin at its Length
    // field, not at a Request's body.
    if (logonRequest.size() < kLogonSize) {
        return std::nullopt;
    }
    return LogonCredentials{
        fieldText(logonRequest.subspan(kLogonUserOffset, kLogonFieldSize)),
        fieldText(logonRequest.subspan(kLogonPasswordOffset, kLogonFieldSize)),
    };
}

std::string_view requestTypeName(Byte type) {
    switch (static_cast<RequestType>(type)) {
        case RequestType::Logon:
            return "Logon";
        case RequestType::StartStream:
            return "StartStream";
        case RequestType::StopStream:
            return "StopStream";
        case RequestType::SetBrightness:
            return "SetBrightness";
        case RequestType::SelectStream:
            return "SelectStream";
        case RequestType::MoveCamera:
            return "MoveCamera";
        case RequestType::ResetCamera:
            return "ResetCamera";
        case RequestType::SetStatusLight:
            return "SetStatusLight";
    }
    return "unknown";
}

}  // namespace kestrel::protocol
