// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/session.h"

#include <algorithm>

#include "connection/exchange.h"
#include "connection/messages.h"
#include "connection/stream_control.h"
#include "protocol/wire.h"

namespace kestrel::camera {

namespace {

namespace c = kestrel::connection;
namespace p = kestrel::protocol;

std::string sequenceText(std::span<const Byte> request) {
    return std::string(p::requestTypeName(request[2])) + " seq " + std::to_string(request[3]);
}

}  // namespace

Session::Session(Receiving receiving)
    : receiver(receiving == Receiving::IntoRecvBuf ? video::FrameReceiver(recvBuf)
                                                   : video::FrameReceiver()) {}

void Session::trace(const std::string& line) const {
    if (trace_) {
        trace_(line);
    }
}

std::string Session::logOn(const c::LogonFields& fields) {
    if (trace_) {
        trace("-> Logon seq 0 to " + std::string(fields.address) + ":" + std::string(fields.port) +
              " as \"" + std::string(fields.user) + "\"");
    }
    const c::LogonOutcome outcome = c::logOn(sock, fields, seqNo);
    logonRefused_ = outcome.refused;
    logonReason_ = outcome.reason;
    if (!outcome.accepted()) {
        return outcome.failure;
    }
    streamId = outcome.streamId;
    maxBrightness = outcome.maxBrightness;
    // A stream still pumping from an earlier connection reads this one from its start.
    receiver.restartFraming();
    if (trace_) {
        trace("<- Logon seq 0 reply: Ack, stream id " + std::to_string(streamId) +
              ", max brightness " + std::to_string(maxBrightness));
    }
    return {};
}

void Session::disconnect() {
    if (sock.isOpen()) {
        sock.shutdownBoth();
        sock.close();
    }
}

std::int64_t Session::brightnessMaximum() const {
    return c::brightnessRangeMaximum(maxBrightness).value_or(c::kDesignBrightnessMaximum);
}

std::string Session::run(const CameraCommand& command) {
    const Request request = command.info->build(p::takeSequence(seqNo), command.value);
    return exchange(request.bytes(), command.info->readsReply);
}

std::string Session::exchange(std::span<const Byte> request, bool readsReply) {
    // A reading command leaves its reply to the stream pump while the stream runs.
    readsReply = readsReply && !streaming_;
    const std::string what = trace_ ? sequenceText(request) : std::string();
    if (trace_) {
        trace("-> " + what + (readsReply ? "" : " (reply not read)"));
    }
    const auto handling = readsReply ? c::ReplyHandling::Read : c::ReplyHandling::Ignore;
    std::string failure = c::exchangeRequest(sock, request, handling, recvBuf);
    if (trace_ && readsReply && failure != c::text::FailedToSendRequest) {
        trace("<- " + what + " reply: " + (failure.empty() ? "Ack" : failure));
    }
    return failure;
}

std::string Session::startStream() {
    const auto request = p::buildStartStream(p::takeSequence(seqNo), streamId);
    const std::string what = trace_ ? sequenceText(request) : std::string();
    if (trace_) {
        trace("-> " + what + " stream id " + std::to_string(streamId));
    }
    // Whatever is there up to 255 bytes, judged on its third byte. That may be an earlier reply
    // nobody read; the bytes behind the reply's own Length go to the framer, which passes over
    // anything that is not a frame packet.
    const c::StreamStart start = c::startStream(sock, request, recvBuf);
    if (trace_) {
        trace("<- " + what + " reply: " + (start.failure.empty() ? "Ack" : start.failure));
    }
    if (!start.failure.empty()) {
        return start.failure;
    }
    // Stream bytes that came with the reply are the pump's first bytes; assembly starts afresh.
    receiver.startStream(start.leftover, start.toSkip);
    stopRequested_ = false;
    streaming_ = true;
    return {};
}

std::string Session::requestStop() {
    const auto request = p::buildStopStream(p::takeSequence(seqNo));
    if (trace_) {
        trace("-> " + sequenceText(request));
    }
    c::WaitWritable(sock);
    if (sock.send(request) == -1) {
        return std::string(c::text::FailedToSendRequest);
    }
    stopRequested_ = true;
    if (!streaming_) {
        // No stream pumping: take the reply here; it is not judged.
        c::WaitReadable(sock);
        (void)sock.receive(std::span(recvBuf).first(p::kMaxReplyReceive));
    }
    return {};
}

std::uint64_t Session::drain() {
    // Everything the camera still sends is dropped until it falls silent for a second or closes,
    // but never for longer than a few seconds in all, so a camera that keeps sending cannot hold
    // its client. The stop's reply goes with it, unjudged.
    const std::uint64_t dropped = c::drainStream(sock, recvBuf);
    receiver.restartFraming();
    streaming_ = false;
    if (trace_) {
        trace("<- stream drained: " + std::to_string(dropped) + " bytes dropped");
    }
    return dropped;
}

std::string Session::stopStream() {
    std::string failure = requestStop();
    if (!failure.empty()) {
        streaming_ = false;
    } else if (streaming_) {
        drain();
    }
    return failure;
}

PumpStep Session::pumpOne(bool holdPublication) {
    return deliver(receiver.pumpOne(sock, holdPublication));
}

PumpStep Session::next(std::chrono::milliseconds wait) {
    return deliver(receiver.next(sock, wait));
}

PumpStep Session::deliver(video::ReceiveStep step) {
    PumpStep result{step, {}};
    if (step.published() && !sinks_.empty()) {
        result.sinkFailure = sinks_.deliver(Frame{receiver.image()});
    }
    return result;
}

void Session::attach(FrameSink& sink) {
    sinks_.attach(sink);
}

void Session::detach(FrameSink& sink) {
    sinks_.detach(sink);
}

void SinkList::attach(FrameSink& sink) {
    if (std::find(sinks_.begin(), sinks_.end(), &sink) == sinks_.end()) {
        sinks_.push_back(&sink);
    }
}

void SinkList::detach(FrameSink& sink) {
    const auto at = std::find(sinks_.begin(), sinks_.end(), &sink);
    if (at == sinks_.end()) {
        return;
    }
    if (delivering_) {
        *at = nullptr;  // the delivery's loop goes on over the same places
        leftDuringDelivery_ = true;
    } else {
        sinks_.erase(at);
    }
}

std::string SinkList::deliver(const Frame& frame) {
    std::string firstFailure;
    delivering_ = true;
    // By index and to the size at the start: a sink attached meanwhile waits for the next frame.
    const std::size_t count = sinks_.size();
    for (std::size_t i = 0; i < count; ++i) {
        if (FrameSink* sink = sinks_[i]) {
            std::string failure = sink->frame(frame);
            if (firstFailure.empty()) {
                firstFailure = std::move(failure);
            }
        }
    }
    delivering_ = false;
    if (leftDuringDelivery_) {
        leftDuringDelivery_ = false;
        sinks_.erase(std::remove(sinks_.begin(), sinks_.end(), nullptr), sinks_.end());
    }
    return firstFailure;
}

}  // namespace kestrel::camera
