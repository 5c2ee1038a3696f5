// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection/logon.h"

#include <algorithm>
#include <array>
#include <chrono>

#include "connection/messages.h"
#include "protocol/wire.h"

namespace kestrel::connection {

namespace {

// The outcome has only the failure text and, when given, the system's reason; streamId and
// maxBrightness stay 0 and refused stays false.
LogonOutcome failed(std::string_view message, std::error_code reason = {}) {
    LogonOutcome outcome;
    outcome.failure = message;
    outcome.reason = reason;
    return outcome;
}

}  // namespace

// Assigning a new socket to `sock` closes whatever it held before. Port text never fails to parse:
// "abc" simply gives port 0.
LogonOutcome logOn(Socket& sock, const LogonFields& fields, std::uint8_t& seqNo) {
    namespace p = protocol;
    sock = Socket::createTcp();
    if (!sock.isOpen()) {
        return failed(text::FailedToCreateSocket);
    }
    const std::uint16_t port = parsePortText(fields.port);
    const auto address = parseAddressText(fields.address);
    if (!address) {
        return failed(text::InvalidIpAddress);
    }
    if (!sock.setNonBlocking()) {
        return failed(text::FailedToMakeNonblocking);
    }
    // InProgress counts as success: the connect finishes in the background, and the writable wait
    // below lets it complete before the send.
    if (sock.startConnect(*address, port) == Socket::ConnectStart::Failed) {
        return failed(text::FailedToConnect, Socket::lastError());
    }

    // The caller's counter is reset so that each new connection builds its Logon from a fresh
    // count.
    seqNo = 0;
    const auto request = p::buildLogon(p::takeSequence(seqNo), fields.user, fields.password);
    WaitWritable(sock);
    if (sock.send(request) == -1) {
        return failed(text::FailedToSendLogon, Socket::lastError());
    }

    return receiveLogonReply(sock);
}

LogonOutcome receiveLogonReply(Socket& sock) {
    namespace p = protocol;
    // The reply is judged as soon as its Result shows a refusal; an accepted one is taken whole,
    // all within the one-second wait. A tail that has not come by then is dropped on arrival.
    std::array<p::Byte, p::kLogonReplySize> replyBuf{};
    // Both receives share this one deadline, so the whole reply gets about kWaitTimeout (one
    // second) in all, not one second per part.
    const auto deadline = std::chrono::steady_clock::now() + kWaitTimeout;
    const auto left = [&] {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
    };
    std::size_t got = receiveAtLeast(sock, replyBuf, p::kCommandReplyUsedSize, left());
    // Only an Ack goes on to read the rest of the reply; a refusal is judged from the first
    // kCommandReplyUsedSize bytes alone.
    if (got >= p::kCommandReplyUsedSize && replyBuf[p::kTypeOffset] == p::Ack) {
        // If the deadline has already passed, left() is negative, so it is clamped to a zero wait
        // rather than handed on as negative.
        got += receiveAtLeast(sock, std::span(replyBuf).subspan(got), replyBuf.size() - got,
                              std::max(left(), std::chrono::milliseconds{0}));
    }
    // Only the bytes that actually arrived are parsed; a short reply makes readLogonReply return
    // empty, which is reported as a receive failure.
    const auto reply = p::readLogonReply(std::span(replyBuf).first(got));
    if (!reply) {
        return failed(text::FailedToReceiveLogon);
    }
    if (!reply->accepted()) {
        LogonOutcome refused = failed(text::logonFailed(reply->result));
        refused.refused = true;
        return refused;
    }
    // Bytes of an accepted reply that did not arrive in time are owed: if 700 of its 789 came, the
    // next 89 bytes received on `sock` are dropped.
    sock.discardNext(replyBuf.size() - got);
    LogonOutcome accepted;
    accepted.streamId = reply->streamId;
    accepted.maxBrightness = reply->maxBrightness;
    return accepted;
}

}  // namespace kestrel::connection
