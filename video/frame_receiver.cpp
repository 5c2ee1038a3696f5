// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/frame_receiver.h"

namespace kestrel::video {

// FrameBuffers holds two 100000-byte arrays, so it lives on the heap rather than inside the
// receiver.
FrameReceiver::FrameReceiver() : frames_(std::make_unique<FrameBuffers>()) {}

FrameReceiver::FrameReceiver(std::span<Byte> packetBuffer)
    : frames_(std::make_unique<FrameBuffers>()), framer_(packetBuffer) {}

void FrameReceiver::startStream(std::span<const Byte> alreadyReceived, std::size_t toSkip) {
    framer_.restart(alreadyReceived, toSkip);
    // Only the frame in assembly is reset; imageBuf keeps the last published image for image() and
    // decodeImage().
    frames_->restartFrame();
}

ReceiveStep FrameReceiver::assemble(FramerEvent event, bool holdPublication) {
    switch (event) {
        case FramerEvent::Packet:
            // Only a Packet event reaches assembly; framer_.packet() is the packet the framer has
            // just cut.
            return {event, assemblePacket(*frames_, framer_.packet(), holdPublication)};
        case FramerEvent::Oversized:
            // The framer skipped a packet too large for it, so the frame in progress can no longer
            // be completed. Its remaining packets are ignored until the next FirstPacket.
            frames_->dropFrame();  // a packet of it was passed over
            break;
        case FramerEvent::Idle:
        case FramerEvent::Closed:
            break;
    }
    return {event};
}

ReceiveStep FrameReceiver::pumpOne(const connection::Socket& sock, bool holdPublication,
                                   std::chrono::milliseconds wait) {
    return assemble(framer_.pumpOne(sock, wait), holdPublication);
}

ReceiveStep FrameReceiver::next(const connection::Socket& sock, std::chrono::milliseconds wait) {
    // This path never withholds: a frame completed here is always published.
    return assemble(framer_.next(sock, wait), false);
}

std::optional<ReceiveStep> FrameReceiver::take(bool holdPublication) {
    if (const auto event = framer_.take()) {
        return assemble(*event, holdPublication);
    }
    return std::nullopt;
}

bool FrameReceiver::decodeImage(Picture& into) {
    try {
        // Only DecodeError is turned into false; any other exception, such as a failed allocation,
        // propagates to the caller.
        decoder_.decode(frames_->image(), into);
        return true;
    } catch (const DecodeError&) {
        return false;
    }
}

}  // namespace kestrel::video
