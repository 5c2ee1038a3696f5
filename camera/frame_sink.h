// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the stream's complete frames go: the window's picture, a recording, a snapshot file, the
// command-line client's counters, the HTTP bridge's frame board. The session hands every frame it
// publishes to the sinks attached to it, in the order they were attached.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace kestrel::camera {

// One complete frame: the whole JPEG image as received, and when it was completed.
struct Frame {
    std::span<const std::uint8_t> jpeg;
    std::chrono::steady_clock::time_point arrived;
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

}  // namespace kestrel::camera
