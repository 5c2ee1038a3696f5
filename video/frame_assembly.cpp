// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/frame_assembly.h"

#include <cstring>

#include "protocol/bytes.h"
#include "protocol/jpeg_header.h"
#include "protocol/stream_packet.h"

namespace kestrel::video {

namespace p = kestrel::protocol;

namespace {

// Appends data to the frame; false when it would not fit, which drops the frame.
bool append(FrameBuffers& b, std::span<const Byte> data) {
    // The test is written as a subtraction so it cannot overflow. It relies on frameLen never
    // exceeding the buffer. For example, with frameLen 99990 and 20 bytes of data, 20 > 10, so the
    // frame is dropped.
    const auto at = static_cast<std::size_t>(b.frameLen);
    if (data.size() > b.frameBuf.size() - at) {
        b.dropFrame();
        return false;
    }
    // An empty span may have a null data pointer, so memcpy is skipped rather than handed one.
    if (!data.empty()) {
        std::memcpy(b.frameBuf.data() + at, data.data(), data.size());
    }
    b.frameLen += static_cast<std::int32_t>(data.size());
    return true;
}

}  // namespace

AssemblyResult assemblePacket(FrameBuffers& b, std::span<const Byte> packet, bool holdPublication) {
    // A packet too short to hold a kind is passed over without touching the frame in assembly,
    // which carries on.
    if (packet.size() < p::kMinPacketSize) {
        return AssemblyResult::Assembling;
    }
    const Byte kind = packet[p::kPacketKindOffset];
    // frameHeaderSize gives nothing for a kind that is not a frame packet; such packets are passed
    // over the same way.
    const auto headerSize = p::frameHeaderSize(kind);
    if (!headerSize || packet.size() < *headerSize) {
        return AssemblyResult::Assembling;  // not a frame packet, or no whole header
    }
    const auto data = packet.subspan(*headerSize);

    switch (static_cast<p::PacketKind>(kind)) {
        case p::PacketKind::FirstPacket: {
            b.frameDropped = false;
            // Every FirstPacket starts afresh, even over an unfinished frame. The header goes in
            // first so the packet's data lands right after it.
            std::memcpy(b.frameBuf.data(), p::JpegHeaderTemplate.data(), p::kJpegHeaderSize);
            p::patchJpegHeader(std::span(b.frameBuf).first<p::kJpegHeaderSize>(),
                               p::getU16(packet, p::kPacketHeightOffset),
                               p::getU16(packet, p::kPacketWidthOffset));
            b.frameLen = static_cast<std::int32_t>(p::kJpegHeaderSize);
            // The result is not needed here: a first packet that does not fit leaves the frame
            // dropped, so the packets after it are ignored.
            append(b, data);
            return AssemblyResult::Assembling;
        }
        case p::PacketKind::MiddlePacket:
            if (!b.frameDropped) {
                append(b, data);
            }
            return AssemblyResult::Assembling;
        case p::PacketKind::LastPacket:
            // A failed append has already dropped the frame, so an oversized frame never reaches
            // the published image.
            if (b.frameDropped || !append(b, data)) {
                return AssemblyResult::Assembling;
            }
            // A withheld frame stays in frameBuf only; imageBuf still holds the frame published
            // before it.
            if (holdPublication) {
                return AssemblyResult::Withheld;
            }
            // Copying lets the next frame be assembled without disturbing the published image.
            // Both buffers are the same size, so frameLen bytes always fit.
            std::memcpy(b.imageBuf.data(), b.frameBuf.data(), static_cast<std::size_t>(b.frameLen));
            b.imageLen = b.frameLen;
            return AssemblyResult::Published;
    }
    return AssemblyResult::Assembling;
}

}  // namespace kestrel::video
