// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The last published frame, shared with every viewer: each takes the newest when it is ready for
// one, so a slow viewer skips frames and holds nothing but a reference to the newest. It hangs off
// the session's pump as one of its sinks; viewers read it from the HTTP threads.

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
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

    std::string frame(const camera::Frame& frame) override;

    // The newest frame after `after`, waiting at most `wait`; no bytes when none came.
    Frame newerThan(std::uint64_t after, Clock::duration wait);
    [[nodiscard]] std::uint64_t number();
    [[nodiscard]] std::size_t framesLastSecond();
    void close();

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    Frame latest_;
    std::uint64_t number_ = 0;
    std::deque<Clock::time_point> times_;
    bool closed_ = false;
};

}  // namespace kestrel::bridge
