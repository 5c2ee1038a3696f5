// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/frame_board.h"

namespace kestrel::bridge {

using namespace std::chrono_literals;

// Example: a 1000-byte image gives a 66-byte head ending "Content-Length: 1000\r\n\r\n", so
// jpegStart is 66 and the part is 1068 bytes long.
std::string streamPart(std::string_view jpeg, std::size_t& jpegStart) {
    std::string part =
        "--" + std::string(kBoundary) +
        "\r\nContent-Type: image/jpeg\r\nContent-Length: " + std::to_string(jpeg.size()) +
        "\r\n\r\n";
    jpegStart = part.size();
    part.reserve(part.size() + jpeg.size() + 2);
    part.append(jpeg);
    part.append("\r\n");
    return part;
}

std::string FrameBoard::frame(const camera::Frame& frame) {
    const auto image = frame.jpeg;
    // Made once for every viewer.
    std::size_t jpegStart = 0;
    auto part = std::make_shared<const std::string>(streamPart(
        std::string_view(reinterpret_cast<const char*>(image.data()), image.size()), jpegStart));
    {
        const std::lock_guard lock(mutex_);
        // Numbers start at 1, so a board whose number() is still 0 has had no frame yet.
        ++number_;
        latest_ = {std::move(part), jpegStart, image.size(), number_};
        const auto now = Clock::now();
        times_.push_back(now);
        forget(now);
    }
    // The callback runs after the lock is released, so it may call latest() or number() without
    // blocking on the same mutex.
    if (published_) {
        published_();
    }
    return {};
}

FrameBoard::Frame FrameBoard::latest() {
    const std::lock_guard lock(mutex_);
    return latest_;
}

std::uint64_t FrameBoard::number() {
    const std::lock_guard lock(mutex_);
    return number_;
}

std::size_t FrameBoard::framesLastSecond() {
    const std::lock_guard lock(mutex_);
    forget(Clock::now());
    return times_.size();
}

void FrameBoard::forget(Clock::time_point now) {
    // A time exactly one second old is kept; both callers hold the mutex while this runs.
    while (!times_.empty() && now - times_.front() > 1s) {
        times_.pop_front();
    }
}

}  // namespace kestrel::bridge
