// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The last published frame of a camera, shared with every viewer: each takes the newest when it is
// ready for one, so a slow viewer skips frames and holds nothing but a reference to the newest. It
// hangs off the session's pump as one of its sinks, on the camera's thread; the event loop reads
// it when told that a frame came.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "camera/frame_sink.h"

namespace kestrel::bridge {

inline constexpr std::string_view kBoundary = "kestrelframe";

class FrameBoard final : public camera::FrameSink {
public:
    using Clock = std::chrono::steady_clock;

    struct Frame {
        std::shared_ptr<const std::string> part;  // the frame as a part of the stream
        std::size_t jpegStart = 0;                // where in it the JPEG image lies
        std::size_t jpegSize = 0;
        std::uint64_t number = 0;
        [[nodiscard]] std::string_view jpeg() const {
            return std::string_view(*part).substr(jpegStart, jpegSize);
        }
    };

    // `published` runs on the camera's thread after each frame is on the board.
    explicit FrameBoard(std::function<void()> published = {}) : published_(std::move(published)) {}

    std::string frame(const camera::Frame& frame) override;

    // The newest frame; no bytes before the first.
    [[nodiscard]] Frame latest();
    [[nodiscard]] std::uint64_t number();
    // Frames published in the last second, counted now: none when the camera has gone quiet.
    [[nodiscard]] std::size_t framesLastSecond();

private:
    void forget(Clock::time_point now);

    std::function<void()> published_;
    std::mutex mutex_;
    Frame latest_;
    std::uint64_t number_ = 0;
    std::deque<Clock::time_point> times_;
};

// The stream's part for one JPEG image: boundary, headers, the image, the line end.
std::string streamPart(std::string_view jpeg, std::size_t& jpegStart);

}  // namespace kestrel::bridge
