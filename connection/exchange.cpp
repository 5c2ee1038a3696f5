// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection/exchange.h"

#include <algorithm>

#include "connection/messages.h"
#include "protocol/wire.h"

namespace kestrel::connection {

// Limits the receive to protocol::kMaxReplyReceive bytes of the buffer and waits for at least
// kCommandReplyUsedSize of them, then judges only what arrived.
ReplyReceived receiveReply(const Socket& sock, std::span<Byte> recvBuf) {
    const auto into = recvBuf.first(std::min(recvBuf.size(), protocol::kMaxReplyReceive));
    const std::size_t got = receiveAtLeast(sock, into, protocol::kCommandReplyUsedSize);
    const auto result = protocol::readCommandResult(into.first(got));
    // A reply too short to judge counts as a failed receive, but the byte count still goes back to
    // the caller.
    if (!result) {
        return {std::string(text::FailedToReceiveResponse), got};
    }
    // Any Result other than Ack becomes the command's failure text.
    if (*result != protocol::Ack) {
        return {text::commandFailed(*result), got};
    }
    return {{}, got};
}

std::string receiveCommandReply(const Socket& sock, std::span<Byte> recvBuf) {
    return receiveReply(sock, recvBuf).failure;
}

std::string exchangeRequest(const Socket& sock, std::span<const Byte> request,
                            ReplyHandling replyHandling, std::span<Byte> recvBuf) {
    WaitWritable(sock);
    if (sock.send(request) == -1) {
        return std::string(text::FailedToSendRequest);
    }
    // With Ignore nothing is read, so the reply stays on the socket for the stream pump or a later
    // drain.
    if (replyHandling == ReplyHandling::Ignore) {
        return {};
    }
    return receiveCommandReply(sock, recvBuf);
}

}  // namespace kestrel::connection
