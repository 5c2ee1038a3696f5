// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The exchange every camera command makes: wait, send the whole request once, and, where the
// command reads its reply, wait and receive it and judge its Result.

#include <span>
#include <string>

#include "connection/socket.h"

namespace kestrel::connection {

enum class ReplyHandling { Ignore, Read };

// Sends `request` on `sock` and, with ReplyHandling::Read, receives the reply into the start of
// `recvBuf` (at most 255 bytes). Returns the message to show, or an empty text when all went well.
// A reply that brings fewer than three bytes is completed within the same one-second wait.
std::string exchangeRequest(const Socket& sock, std::span<const Byte> request,
                            ReplyHandling replyHandling, std::span<Byte> recvBuf);

// A reply received and judged: the message to show (empty on Ack) and how many bytes came.
struct ReplyReceived {
    std::string failure;
    std::size_t received = 0;
};

// Receives a reply as every reply after the logon is received: one receive of at most 255 bytes
// into the start of `recvBuf`, completed to three bytes within the one-second wait, judged on its
// third byte.
ReplyReceived receiveReply(const Socket& sock, std::span<Byte> recvBuf);

// Receives a command reply into the start of `recvBuf` and judges it; the same texts as above.
std::string receiveCommandReply(const Socket& sock, std::span<Byte> recvBuf);

}  // namespace kestrel::connection
