// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/frame_board.h"

namespace kestrel::bridge {

using namespace std::chrono_literals;

std::string FrameBoard::frame(const camera::Frame& frame) {
    const auto image = frame.jpeg;
    // The stream's part for it, made once for every viewer: boundary, headers, the frame.
    std::string part =
        "--" + std::string(kBoundary) +
        "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(image.size()) +
        "\r\n\r\n";
    const std::size_t jpegStart = part.size();
    part.append(image.begin(), image.end());
    part.append("\r\n");
    auto shared = std::make_shared<const std::string>(std::move(part));
    const std::lock_guard lock(mutex_);
    latest_ = {std::move(shared), jpegStart, image.size(), number_ + 1};
    ++number_;
    const auto now = Clock::now();
    times_.push_back(now);
    while (!times_.empty() && now - times_.front() > 1s) {
        times_.pop_front();
    }
    changed_.notify_all();
    return {};
}

FrameBoard::Frame FrameBoard::newerThan(std::uint64_t after, Clock::duration wait) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, wait, [&] { return number_ > after || closed_; });
    return number_ > after ? latest_ : Frame{};
}

std::uint64_t FrameBoard::number() {
    const std::lock_guard lock(mutex_);
    return number_;
}

std::size_t FrameBoard::framesLastSecond() {
    const std::lock_guard lock(mutex_);
    return times_.size();
}

void FrameBoard::close() {
    const std::lock_guard lock(mutex_);
    closed_ = true;
    changed_.notify_all();
}

}  // namespace kestrel::bridge
