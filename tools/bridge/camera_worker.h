// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera's side of the bridge: the one thread that drives the session. It runs the commands
// the HTTP threads hand it, in turn, and the stream while anyone watches (and a few seconds after,
// so that a page reload costs nothing), publishing each frame on the board.

#include <atomic>
#include <condition_variable>
#include <deque>
#include <future>
#include <mutex>
#include <string>

#include "camera/commands.h"
#include "camera/session.h"
#include "tools/bridge/frame_board.h"

namespace kestrel::bridge {

class CameraWorker {
public:
    explicit CameraWorker(camera::Session& session);
    ~CameraWorker();
    CameraWorker(const CameraWorker&) = delete;
    CameraWorker& operator=(const CameraWorker&) = delete;
    CameraWorker(CameraWorker&&) = delete;
    CameraWorker& operator=(CameraWorker&&) = delete;

    // Runs on the calling thread until stopped or the camera fails: the failure message, or empty.
    std::string run();
    void stop();

    // One command, run on the camera thread in turn; the window's text on failure.
    std::string command(const camera::CameraCommand& command);

    // A viewer, for as long as it lives: the stream runs while there is one.
    class Viewer {
    public:
        explicit Viewer(CameraWorker& worker);
        ~Viewer();
        Viewer(const Viewer&) = delete;
        Viewer& operator=(const Viewer&) = delete;
        Viewer(Viewer&&) = delete;
        Viewer& operator=(Viewer&&) = delete;

    private:
        CameraWorker& worker_;
    };

    FrameBoard& board() { return board_; }
    [[nodiscard]] int viewers() const { return viewers_.load(); }
    [[nodiscard]] bool stopping() const { return stopping_.load(); }
    // Set at logon, read-only after: safe from any thread.
    [[nodiscard]] std::int64_t brightnessMaximum() const { return brightnessMaximum_; }
    [[nodiscard]] std::uint32_t cameraMaxBrightness() const { return cameraMaxBrightness_; }

private:
    struct Job {
        camera::CameraCommand command;
        std::promise<std::string> done;  // the failure text, empty on success
    };
    void runJobs();

    camera::Session& session_;
    const std::int64_t brightnessMaximum_;
    const std::uint32_t cameraMaxBrightness_;
    FrameBoard board_;
    camera::SinkAttachment onBoard_{session_, board_};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Job> jobs_;
    std::atomic<int> viewers_{0};
    std::atomic<bool> stopping_{false};
};

}  // namespace kestrel::bridge
