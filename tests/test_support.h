// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Byte builders the tests share: requests as bytes, stream packets, whole frames as the camera
// sends them and as the client assembles them, and an environment variable set for one test.

#include <stdlib.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "fake_camera.h"
#include "protocol/bytes.h"
#include "protocol/jpeg_header.h"
#include "protocol/stream_packet.h"

namespace kestrel::testing {

// A built message (a std::array) as Bytes, to compare and concatenate.
template <typename Message>
Bytes bytesOf(const Message& message) {
    return {message.begin(), message.end()};
}

// The first `count` bytes, and the bytes from `start` on: a message cut in two.
inline Bytes head(const Bytes& bytes, std::size_t count) {
    return {bytes.begin(), bytes.begin() + static_cast<long>(count)};
}
inline Bytes from(const Bytes& bytes, std::size_t start) {
    return {bytes.begin() + static_cast<long>(start), bytes.end()};
}

// A packet of the given Kind and Length; a FirstPacket long enough for them carries height and
// width, and the data bytes behind the header count up from `fill`, so that packets differ.
inline Bytes packet(std::uint8_t kind, std::size_t length, std::uint8_t fill = 0,
                    std::uint16_t height = 120, std::uint16_t width = 160) {
    namespace p = kestrel::protocol;
    Bytes bytes(length, 0);
    p::putU16(bytes, p::kPacketLengthOffset, static_cast<std::uint16_t>(length));
    bytes[p::kPacketKindOffset] = kind;
    const bool first = kind == static_cast<std::uint8_t>(p::PacketKind::FirstPacket);
    const std::size_t header = first ? p::kFirstPacketHeaderSize : p::kOtherPacketHeaderSize;
    if (first && length >= header) {
        p::putU16(bytes, p::kPacketHeightOffset, height);
        p::putU16(bytes, p::kPacketWidthOffset, width);
    }
    for (std::size_t i = header; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(fill + i);
    }
    return bytes;
}

// A MiddlePacket of Length 65535, far longer than the client's packet buffer. `inside` follows its
// Kind byte (a whole frame, say, that must not come out of it); zeros fill the rest.
inline Bytes oversizedPacket(std::span<const std::uint8_t> inside = {}) {
    Bytes bytes{0xFF, 0xFF, static_cast<std::uint8_t>(protocol::PacketKind::MiddlePacket)};
    bytes.insert(bytes.end(), inside.begin(), inside.end());
    bytes.resize(0xFFFF, 0);
    return bytes;
}

// The packets of a run of whole packets, cut by their Length as the client counts it.
inline std::vector<Bytes> packetsOf(const Bytes& stream) {
    std::vector<Bytes> packets;
    for (std::size_t at = 0; at < stream.size();) {
        const std::size_t length = protocol::packetLength(stream[at], stream[at + 1]);
        packets.emplace_back(stream.begin() + static_cast<long>(at),
                             stream.begin() + static_cast<long>(at + length));
        at += length;
    }
    return packets;
}

// One frame's data as the camera sends it: FirstPacket (with height and width), MiddlePackets and
// LastPacket. Height first, as on the wire.
inline Bytes framePacketsOf(std::span<const std::uint8_t> data, int height, int width) {
    return protocol::packetiseFrame(
        data, {static_cast<std::uint16_t>(height), static_cast<std::uint16_t>(width)});
}

// How long whole frame packets assemble to in the client: the JPEG header and every packet's data.
inline std::int32_t assembledLength(const Bytes& packets) {
    std::size_t length = protocol::kJpegHeaderSize;
    for (const Bytes& each : packetsOf(packets)) {
        length +=
            each.size() - protocol::frameHeaderSize(each[protocol::kPacketKindOffset]).value();
    }
    return static_cast<std::int32_t>(length);
}

// The whole JPEG image of a frame as the client assembles it: the header patched with height and
// width, then the frame's data.
inline Bytes imageOf(int height, int width, std::span<const std::uint8_t> data) {
    Bytes image(protocol::JpegHeaderTemplate.begin(), protocol::JpegHeaderTemplate.end());
    protocol::patchJpegHeader(std::span(image).first<protocol::kJpegHeaderSize>(),
                              static_cast<std::uint16_t>(height),
                              static_cast<std::uint16_t>(width));
    image.insert(image.end(), data.begin(), data.end());
    return image;
}

// Sets or removes an environment variable, the same on every system.
inline void setEnv(const char* name, const std::string* value) {
#ifdef _WIN32
    (void)::_putenv_s(name, value != nullptr ? value->c_str() : "");
#else
    if (value != nullptr) {
        ::setenv(name, value->c_str(), 1);
    } else {
        ::unsetenv(name);
    }
#endif
}

// Sets an environment variable for as long as it lives, then puts back what was there.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : name_(name) {
        if (const char* old = std::getenv(name)) {
            old_ = old;
        }
        setEnv(name, &value);
    }
    ~ScopedEnv() { setEnv(name_, old_ ? &*old_ : nullptr); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    const char* name_;
    std::optional<std::string> old_;
};

}  // namespace kestrel::testing
