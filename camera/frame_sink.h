// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the stream's complete frames go: the window's picture, a recording, a snapshot file, the
// command-line client's counters, the HTTP bridge's frame board. The session hands every frame it
// publishes to the sinks attached to it, in the order they were attached.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <vector>

namespace kestrel::camera {

// One complete frame: the whole JPEG image as received.
struct Frame {
    std::span<const std::uint8_t> jpeg;
};

class FrameSink {
public:
    FrameSink() = default;
    virtual ~FrameSink() = default;
    FrameSink(const FrameSink&) = delete;
    FrameSink& operator=(const FrameSink&) = delete;
    FrameSink(FrameSink&&) = delete;
    FrameSink& operator=(FrameSink&&) = delete;

    // Takes one frame; the bytes are valid for this call only. A message says the sink failed:
    // the pump reports the first one and the caller decides whether the stream goes on.
    virtual std::string frame(const Frame& frame) = 0;
};

// The sinks a frame goes to, in the order they were attached. A sink may be detached, or another
// attached, while a frame is being handed out: a detached one gets nothing more, a new one starts
// with the next frame.
class SinkList {
public:
    void attach(FrameSink& sink);
    void detach(FrameSink& sink);
    [[nodiscard]] bool empty() const { return sinks_.empty(); }
    // Hands the frame to every sink; the first failure any of them reported, or empty.
    std::string deliver(const Frame& frame);

private:
    std::vector<FrameSink*> sinks_;  // a detached sink is null until the delivery ends
    bool delivering_ = false;
    bool leftDuringDelivery_ = false;  // a null awaits removal
};

}  // namespace kestrel::camera
