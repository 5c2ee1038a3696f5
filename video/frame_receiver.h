// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The one path of the camera's stream from the connection to a picture: packets are cut from the
// stream, each goes to frame assembly, a packet passed over drops the frame it belonged to, and a
// published frame can be decoded. The window, the command-line client, the fuzzer and the
// benchmarks all drive this type, so they cannot differ on any of these steps.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>

#include "connection/socket.h"
#include "video/frame_assembly.h"
#include "video/jpeg_decoder.h"
#include "video/stream_framer.h"

namespace kestrel::video {

// What one step did: the framer's event and, for a Packet, what assembly made of it.
struct ReceiveStep {
    FramerEvent event = FramerEvent::Idle;
    AssemblyResult assembly = AssemblyResult::Assembling;
    [[nodiscard]] bool published() const { return assembly == AssemblyResult::Published; }
};

class FrameReceiver {
public:
    // Receives into a buffer of its own.
    FrameReceiver();
    // Receives into `packetBuffer`, which must outlive the receiver (the window's packet buffer).
    explicit FrameReceiver(std::span<Byte> packetBuffer);
    FrameReceiver(const FrameReceiver&) = delete;
    FrameReceiver& operator=(const FrameReceiver&) = delete;

    // A new stream: the framer starts on `alreadyReceived` (the bytes that came with the start
    // reply), passing over `toSkip` bytes still to come, and assembly starts from an empty frame.
    // The last published frame stays.
    void startStream(std::span<const Byte> alreadyReceived = {}, std::size_t toSkip = 0);
    // The framer loses its place (a new connection, or a drained one); assembly is left as it is.
    void restartFraming() { framer_.restart(); }

    // One packet and no more from the connection, assembled; a frame completed while
    // `holdPublication` is set is Withheld rather than published.
    ReceiveStep pumpOne(const connection::Socket& sock, bool holdPublication,
                        std::chrono::milliseconds wait = connection::kWaitTimeout);
    // The next packet, receiving whatever the connection holds, assembled.
    ReceiveStep next(const connection::Socket& sock,
                     std::chrono::milliseconds wait = connection::kWaitTimeout);

    // The same without a connection: bytes go into freeSpace(), commit() counts them in, and
    // take() assembles the next whole packet, or gives nothing while more bytes are needed.
    [[nodiscard]] std::span<Byte> freeSpace() { return framer_.freeSpace(); }
    void commit(std::size_t count) { framer_.commit(count); }
    std::optional<ReceiveStep> take(bool holdPublication = false);

    // Decodes the last published frame into `into`. False when the decoder rejects it; `into` may
    // then hold part of a picture, so decode into a scratch picture to keep the last good one.
    bool decodeImage(Picture& into);

    [[nodiscard]] const FrameBuffers& frames() const { return *frames_; }
    // The last published frame, a whole JPEG image; empty until the first.
    [[nodiscard]] std::span<const Byte> image() const { return frames_->image(); }
    [[nodiscard]] std::uint64_t bytesReceived() const { return framer_.bytesReceived(); }
    [[nodiscard]] const JpegDecoder& decoder() const { return decoder_; }

private:
    ReceiveStep assemble(FramerEvent event, bool holdPublication);

    std::unique_ptr<FrameBuffers> frames_;
    StreamFramer framer_;
    JpegDecoder decoder_;
};

}  // namespace kestrel::video
