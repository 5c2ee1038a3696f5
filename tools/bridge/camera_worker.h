// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera's side of the bridge: the one thread that owns a camera's session. It logs on, and
// logs on again with growing pauses when the camera goes away; it runs the commands handed to it,
// in turn, and the stream while anyone watches (and a few seconds after, so that a page reload
// costs nothing), publishing each frame on the board. What it has to tell goes out through the
// events, on its own thread.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "camera/commands.h"
#include "camera/session.h"
#include "tools/bridge/bridge.h"
#include "tools/bridge/frame_board.h"

namespace kestrel::bridge {

struct CameraState {
    bool online = false;
    // Since when the camera has been away; none before the first logon.
    std::optional<std::chrono::system_clock::time_point> offlineSince;
    std::string message;  // why it is away, in the window's words
    std::uint64_t reconnects = 0;
    std::int64_t brightnessMaximum = 0;
    std::uint32_t cameraMaxBrightness = 0;
};

// HTTP-like outcome of a command: 200, 502 (the camera said no) or 503 (no camera to ask).
struct CommandOutcome {
    int status = 200;
    std::string text;
};

class CameraWorker {
public:
    struct Events {
        std::function<void()> frame;    // a new frame is on the board
        std::function<void()> changed;  // online or offline
        std::function<void(const std::string&)> streamRefused;
        std::function<void(const std::string&)> fatal;  // a refused logon: the bridge ends
        std::function<void(const std::string&)> log;
    };

    CameraWorker(CameraConfig config, Events events);
    ~CameraWorker();
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;
    CameraWorker(CameraWorker&&) = delete;
    CameraWorker& operator=(CameraWorker&&) = delete;

    void start();
    // Stops the stream if it runs and ends the thread; waits for it.
    void stop();

    // Runs `command` on the camera's thread in turn and calls `done` with the outcome there; at
    // once, on the calling thread, when the camera is away.
    void command(const camera::CameraCommand& command,
                 std::function<void(const CommandOutcome&)> done);

    // The stream runs while there are viewers. A viewer arriving after the camera refused the
    // stream has it tried again.
    void addViewer();
    void removeViewer();

    FrameBoard& board() { return board_; }
    [[nodiscard]] CameraState state() const;
    [[nodiscard]] const std::string& name() const { return config_.name; }

private:
    struct Job {
        camera::CameraCommand command;
        std::function<void(const CommandOutcome&)> done;
    };
    void run();
    bool logOn();
    void goOffline(const std::string& why);
    void runJobs();
    void answerJobsOffline();
    void waitFor(std::chrono::milliseconds pause);
    void log(const std::string& line) const;
    // Whether the failure text means the connection is gone, rather than a refusal.
    static bool connectionLost(const std::string& failure);

    const CameraConfig config_;
    const Events events_;
    camera::Session session_{camera::Receiving::InBursts};
    FrameBoard board_;
    camera::SinkAttachment onBoard_{session_, board_};

    mutable std::mutex mutex_;  // guards what follows
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    CameraState state_;
    int viewers_ = 0;
    std::uint64_t arrivals_ = 0;
    bool stopping_ = false;
    bool triedOnce_ = false;

    std::optional<std::uint64_t> refusedAt_;  // arrivals when the stream was refused
    std::thread thread_;
};

}  // namespace kestrel::bridge
