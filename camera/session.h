// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One connection to the camera, as every front end runs it: the window, kestrel-cli and its HTTP
// bridge. It owns the socket, the receive buffer, the sequence number, the stream id and Max
// brightness from the logon, the command exchange (a command's reply is not read while the stream
// runs: it comes inside the stream and is passed over), the stream's start, the packet pump, the
// stop and its bounded drain. Nothing here shows anything: failures come back as the texts to
// show, and complete frames go to the sinks attached.

#include <array>
#include <chrono>
#include <cstdint>
#include <functional>
#include <span>
#include <string>

#include "camera/commands.h"
#include "camera/frame_sink.h"
#include "connection/logon.h"
#include "connection/socket.h"
#include "protocol/stream_packet.h"
#include "video/frame_receiver.h"

namespace kestrel::camera {

struct SessionTestAccess;

// What one pump step did, and the first failure a sink reported for the frame it published.
struct PumpStep {
    video::ReceiveStep step;
    std::string sinkFailure;
    [[nodiscard]] bool published() const { return step.published(); }
};

// Where the stream's bytes are received. The window takes one packet a tick into recvBuf, the
// packet buffer; kestrel-cli and the bridge take whatever the connection holds, into a buffer of
// the receiver's own with room for a burst of packets.
enum class Receiving { IntoRecvBuf, InBursts };

class Session {
public:
    explicit Session(Receiving receiving = Receiving::IntoRecvBuf);
    // The socket closes with the session; disconnect() shuts it down first.
    ~Session() = default;
    Session(const Session&) = delete;
    Session& operator=(const Session&) = delete;
    Session(Session&&) = delete;
    Session& operator=(Session&&) = delete;

    // Each request and reply as a line ("-> Move seq 3", "<- Move seq 3 reply: Ack"), for a
    // front end that logs them; nothing is traced without it.
    void setTrace(std::function<void(const std::string&)> trace) { trace_ = std::move(trace); }

    // Creates the socket, connects and logs on. On failure the socket may still be open, so that
    // the failure is shown while it is: the caller then calls close(). An empty text on success.
    std::string logOn(const connection::LogonFields& fields);
    [[nodiscard]] bool connected() const { return sock.isOpen(); }
    // Whether the last logon failed because the camera said no, rather than on the way there.
    [[nodiscard]] bool logonRefused() const { return logonRefused_; }
    // The system's reason for the last failed logon, when a socket call failed.
    [[nodiscard]] std::error_code logonReason() const { return logonReason_; }
    // Closes without a shutdown (after a failed logon).
    void close() { sock.close(); }
    // Shuts the connection down and closes it, as Disconnect does. The stream's state stays: a
    // pump that runs on reads the next connection from its start.
    void disconnect();

    [[nodiscard]] std::uint32_t cameraStreamId() const { return streamId; }
    // The Max brightness the camera announced at logon, and the highest value the window's track
    // bar then offers.
    [[nodiscard]] std::uint32_t cameraMaxBrightness() const { return maxBrightness; }
    [[nodiscard]] std::int64_t brightnessMaximum() const;
    [[nodiscard]] std::uint8_t sequenceNumber() const { return seqNo; }

    // Sends the command and, where it reads its reply and no stream runs, reads and judges it.
    std::string run(const CameraCommand& command);

    // Sends StartStream and reads its reply; stream bytes that came behind it are the pump's
    // first. The pump runs from here until a requested stop has been drained.
    std::string startStream();
    // Sends StopStream. While the pump runs, its next step drains the stream; otherwise the reply
    // is taken here, unjudged.
    std::string requestStop();
    // Drops what the camera still sends, for a few seconds at the most; the pump has stopped
    // after it. Returns the bytes dropped.
    std::uint64_t drain();
    // Both at once, for a front end that waits for the stop. A stop that cannot be sent ends the
    // stream all the same: the caller gives the connection up.
    std::string stopStream();
    // The connection ended under a running stream: the pump stops without a word to the camera.
    void streamLost() { streaming_ = false; }
    [[nodiscard]] bool streaming() const { return streaming_; }
    [[nodiscard]] bool stopRequested() const { return stopRequested_; }

    // One packet at the most, waiting for the socket at most a second (the window's tick); a
    // frame completed while `holdPublication` is set is not published.
    PumpStep pumpOne(bool holdPublication);
    // The next packet, taking whatever the connection holds (kestrel-cli and the bridge).
    PumpStep next(std::chrono::milliseconds wait);

    // Every frame published from now on goes to `sink` too, until it is detached.
    void attach(FrameSink& sink);
    void detach(FrameSink& sink);

    // The last published frame, a whole JPEG image; empty until the first.
    [[nodiscard]] std::span<const std::uint8_t> image() const { return receiver.image(); }
    [[nodiscard]] const video::FrameBuffers& frames() const { return receiver.frames(); }
    [[nodiscard]] std::uint64_t bytesReceived() const { return receiver.bytesReceived(); }
    // The connection itself, for a look at what waits on it.
    [[nodiscard]] const connection::Socket& socket() const { return sock; }

private:
    friend struct SessionTestAccess;

    std::string exchange(std::span<const Byte> request, bool readsReply);
    PumpStep deliver(video::ReceiveStep step);
    void trace(const std::string& line) const;

    connection::Socket sock;
    std::array<Byte, protocol::kMaxPacketSize> recvBuf{};
    // Takes the stream's packets and assembles them: it holds frameBuf/frameLen, the frame in
    // assembly, and imageBuf/imageLen, the last published frame.
    video::FrameReceiver receiver;
    std::uint8_t seqNo = 0;
    std::uint32_t streamId = 0;
    std::uint32_t maxBrightness = 0;
    bool streaming_ = false;
    bool stopRequested_ = false;
    bool logonRefused_ = false;
    std::error_code logonReason_;
    SinkList sinks_;
    std::function<void(const std::string&)> trace_;
};

// A sink attached for as long as this lives.
class SinkAttachment {
public:
    SinkAttachment(Session& session, FrameSink& sink) : session_(session), sink_(sink) {
        session_.attach(sink_);
    }
    ~SinkAttachment() { session_.detach(sink_); }
    SinkAttachment(const SinkAttachment&) = delete;
    SinkAttachment& operator=(const SinkAttachment&) = delete;
    SinkAttachment(SinkAttachment&&) = delete;
    SinkAttachment& operator=(SinkAttachment&&) = delete;

private:
    Session& session_;
    FrameSink& sink_;
};

}  // namespace kestrel::camera
