// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection/stream_control.h"

#include <algorithm>

#include "connection/exchange.h"
#include "connection/messages.h"
#include "protocol/stream_packet.h"
#include "protocol/wire.h"

namespace kestrel::connection {

namespace p = kestrel::protocol;

// The wait's result is not checked; a socket that cannot take the request shows up as the send's
// -1.
StreamStart startStream(const Socket& sock, std::span<const Byte> request,
                        std::span<Byte> recvBuf) {
    WaitWritable(sock);
    if (sock.send(request) == -1) {
        return {std::string(text::FailedToSendRequest), {}, 0};
    }
    const ReplyReceived reply = receiveReply(sock, recvBuf);
    if (!reply.failure.empty()) {
        return {reply.failure, {}, 0};
    }
    // The reply's own Length tells where the stream begins.
    const std::size_t got = reply.received;
    // The reply's declared length, built from its two Length bytes, decides where stream data
    // begins in recvBuf.
    const std::size_t replyLength =
        p::packetLength(recvBuf[p::kLengthOffset], recvBuf[p::kLengthOffset + 1]);
    // With 40 bytes received and a length of 12, the 28 bytes at offsets 12 to 39 are handed back.
    // With 8 received and a length of 12, toSkip is 4.
    if (got > replyLength) {
        return {{}, recvBuf.subspan(replyLength, got - replyLength), 0};
    }
    return {{}, {}, replyLength - got};
}

std::uint64_t drainStream(const Socket& sock, std::span<Byte> recvBuf,
                          std::chrono::milliseconds bound) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + bound;
    std::uint64_t dropped = 0;
    while (Clock::now() < deadline) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // Each wait is at most one second and never past the bound, so a silent camera ends the
        // drain after one second.
        WaitReadable(sock, std::min(std::chrono::milliseconds(kWaitTimeout), left));
        const long got = sock.receive(recvBuf);
        // A 0 (closed), or a -1 (including nothing having arrived within the wait), ends the
        // drain.
        if (got <= 0) {
            break;
        }
        dropped += static_cast<std::uint64_t>(got);
    }
    return dropped;
}

}  // namespace kestrel::connection
