// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/stream_packet.h"

#include <algorithm>

#include "protocol/bytes.h"

namespace kestrel::protocol {

// Any byte converts to PacketKind because its underlying type is uint8_t; values other than 0, 1
// and 2 match no case and give nothing.
std::optional<std::size_t> frameHeaderSize(std::uint8_t kind) {
    switch (static_cast<PacketKind>(kind)) {
        case PacketKind::FirstPacket:
            return kFirstPacketHeaderSize;
        case PacketKind::MiddlePacket:
        case PacketKind::LastPacket:
            return kOtherPacketHeaderSize;
    }
    return std::nullopt;
}

std::vector<std::uint8_t> packetiseFrame(std::span<const std::uint8_t> frameData,
                                         const FramePacketLayout& layout) {
    std::vector<std::uint8_t> out;
    // Reserves room for the data plus a rough allowance for headers, so the vector seldom grows.
    out.reserve(frameData.size() + 64 + frameData.size() / 128);
    // Each call takes as much of the remaining data as fits after headerSize and moves frameData
    // past it.
    const auto append = [&](PacketKind kind, std::size_t headerSize) {
        const std::size_t room = layout.maxPacketSize - headerSize;
        const std::size_t take = std::min(room, frameData.size());
        const std::size_t start = out.size();
        out.resize(start + headerSize);
        const std::span<std::uint8_t> packetHeader(out.data() + start, headerSize);
        putU16(packetHeader, kPacketLengthOffset, static_cast<std::uint16_t>(headerSize + take));
        packetHeader[kPacketKindOffset] = static_cast<std::uint8_t>(kind);
        if (kind == PacketKind::FirstPacket) {
            putU16(packetHeader, kPacketHeightOffset, layout.height);
            putU16(packetHeader, kPacketWidthOffset, layout.width);
        }
        out.insert(out.end(), frameData.begin(), frameData.begin() + static_cast<long>(take));
        frameData = frameData.subspan(take);
    };
    append(PacketKind::FirstPacket, kFirstPacketHeaderSize);
    // Middle packets are cut only while more remains than a last packet holds. With 4096 and 10000
    // bytes, the first packet takes 4070, a middle one 4088 and the last 1842. Empty data still
    // gives a first and a last packet, of lengths 26 and 8.
    while (frameData.size() > layout.maxPacketSize - kOtherPacketHeaderSize) {
        append(PacketKind::MiddlePacket, kOtherPacketHeaderSize);
    }
    append(PacketKind::LastPacket, kOtherPacketHeaderSize);
    return out;
}

}  // namespace kestrel::protocol
