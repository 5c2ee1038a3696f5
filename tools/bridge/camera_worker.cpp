// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/camera_worker.h"

#include <chrono>
#include <optional>

namespace kestrel::bridge {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The stream goes on this long after the last viewer has left, so a page reload costs nothing.
constexpr auto kLinger = 3s;
// How long a command waits for its turn and reply.
constexpr auto kCommandWait = 15s;

}  // namespace

CameraWorker::CameraWorker(camera::Session& session)
    : session_(session),
      brightnessMaximum_(session.brightnessMaximum()),
      cameraMaxBrightness_(session.cameraMaxBrightness()) {}

CameraWorker::~CameraWorker() = default;

std::string CameraWorker::run() {
    auto lastViewer = Clock::now();
    while (!stopping_.load()) {
        runJobs();
        const bool watched = viewers_.load() > 0;
        if (watched) {
            lastViewer = Clock::now();
        }
        if (!session_.streaming() && watched) {
            if (std::string failure = session_.startStream(); !failure.empty()) {
                return failure;
            }
        } else if (session_.streaming() && Clock::now() - lastViewer > kLinger) {
            if (std::string failure = session_.stopStream(); !failure.empty()) {
                return failure;
            }
        }
        if (!session_.streaming()) {
            std::unique_lock lock(mutex_);
            wake_.wait_for(lock, 100ms, [&] {
                return !jobs_.empty() || viewers_.load() > 0 || stopping_.load();
            });
            continue;
        }
        // The board takes each published frame as the session's sink.
        const camera::PumpStep step = session_.next(50ms);
        if (step.step.event == video::FramerEvent::Closed) {
            session_.streamLost();
            return "The camera closed the connection.";
        }
    }
    if (session_.streaming()) {
        (void)session_.stopStream();
    }
    return {};
}

void CameraWorker::stop() {
    stopping_ = true;
    board_.close();
    wake_.notify_all();
}

std::string CameraWorker::command(const camera::CameraCommand& command) {
    Job job{command, {}};
    auto result = job.done.get_future();
    {
        const std::lock_guard lock(mutex_);
        jobs_.push_back(std::move(job));
    }
    wake_.notify_all();
    if (result.wait_for(kCommandWait) != std::future_status::ready) {
        return "The camera did not answer in time.";
    }
    return result.get();
}

void CameraWorker::runJobs() {
    while (true) {
        std::optional<Job> job;
        {
            const std::lock_guard lock(mutex_);
            if (jobs_.empty()) {
                return;
            }
            job.emplace(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        job->done.set_value(session_.run(job->command));
    }
}

CameraWorker::Viewer::Viewer(CameraWorker& worker) : worker_(worker) {
    ++worker_.viewers_;
    worker_.wake_.notify_all();
}

CameraWorker::Viewer::~Viewer() {
    --worker_.viewers_;
}

}  // namespace kestrel::bridge
