// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The packet pump, frame assembly and the decoder fed an arbitrary byte stream as if from the
// camera, in arbitrary receive-sized pieces. The first byte sets the piece size (16 to 4096
// bytes); the rest is the stream.

#include <array>
#include <cstdint>
#include <span>

#include "fuzz_support.h"
#include "video/frame_receiver.h"

namespace v = kestrel::video;

namespace {

struct Client {
    std::array<std::uint8_t, kestrel::protocol::kMaxPacketSize> recvBuf{};
    v::FrameReceiver receiver{recvBuf};
    v::Picture picture;

    // Takes packets as the window does, one at a time, until none is whole; each published frame
    // is decoded (a rejected one is dropped, as the window drops it).
    void pumpAll(const kestrel::connection::Socket& sock) {
        while (true) {
            const v::ReceiveStep step = receiver.pumpOne(sock, false, std::chrono::milliseconds(0));
            if (step.event == v::FramerEvent::Idle || step.event == v::FramerEvent::Closed) {
                return;
            }
            if (step.published()) {
                (void)receiver.decodeImage(picture);
            }
        }
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 1) {
        return 0;
    }
    const std::size_t piece = (std::size_t{data[0]} + 1) * 16;
    const std::span<const std::uint8_t> stream(data + 1, size - 1);
    kestrel::fuzz::CameraPipe pipe;
    Client client;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
        if (!pipe.send(stream.subspan(at, std::min(piece, stream.size() - at)))) {
            break;
        }
        client.pumpAll(pipe.client);
    }
    pipe.closeCamera();
    client.pumpAll(pipe.client);
    return 0;
}
