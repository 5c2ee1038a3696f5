// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/camera_worker.h"

#include <algorithm>

#include "connection/messages.h"

namespace kestrel::bridge {

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// The stream goes on this long after the last viewer has left, so a page reload costs nothing.
constexpr auto kLinger = 3s;
// A streaming camera that sends nothing for this long has gone, whatever its socket says.
constexpr auto kSilence = 10s;
// Pauses between logon tries: doubling from the first up to the last.
constexpr auto kFirstPause = 1s;
constexpr auto kLongestPause = 30s;

std::string secondsText(std::chrono::milliseconds pause) {
    return std::to_string(std::chrono::duration_cast<std::chrono::seconds>(pause).count()) + " s";
}

}  // namespace

// The frame handler runs on whichever thread publishes to the board, which is this worker's
// thread. events_ is declared before board_, so it is already set when board_ is built with this
// lambda. A missing frame handler is skipped.
CameraWorker::CameraWorker(CameraConfig config, Events events)
    : config_(std::move(config)), events_(std::move(events)), board_([this] {
          if (events_.frame) {
              events_.frame();
          }
      }) {
    // command() called before the first logon answers 503 with this text, because state_.online
    // starts false.
    state_.message = "Not logged on yet.";
}

// The thread's body uses every member, so it must end before any of them is destroyed. The
// explicit stop() and this one may both run, since join is skipped once the thread is no longer
// joinable.
CameraWorker::~CameraWorker() {
    stop();
}

// run() reads and writes the members through this, which is why the worker can be neither copied
// nor moved.
void CameraWorker::start() {
    thread_ = std::thread([this] { run(); });
}

// stopping_ is set under the lock so that the predicates in waitFor() and in run()'s idle wait see
// it. notify_all cuts those waits short. After the join, run() has already stopped the stream,
// disconnected and answered any queued jobs.
void CameraWorker::stop() {
    {
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.notify_all();
    if (thread_.joinable()) {
        thread_.join();
    }
}

// The online and stopping check and the push happen under one lock. A job queued before
// goOffline() or stop() takes the lock is answered by answerJobsOffline(), so each job gets
// exactly one done call. done is called unlocked so it may call back into the worker.
void CameraWorker::command(const camera::CameraCommand& command,
                           std::function<void(const CommandOutcome&)> done) {
    std::unique_lock lock(mutex_);
    if (!state_.online || stopping_) {
        const CommandOutcome away{503, state_.message};
        lock.unlock();
        done(away);
        return;
    }
    jobs_.push_back({command, std::move(done)});
    lock.unlock();
    wake_.notify_all();
}

// arrivals_ only ever grows. run() compares it with refusedAt_, so any new viewer after a refusal
// has the stream tried again.
void CameraWorker::addViewer() {
    {
        const std::lock_guard lock(mutex_);
        ++viewers_;
        ++arrivals_;
    }
    wake_.notify_all();
}

// This clamps at zero, so an unmatched remove cannot make the count negative. No wake is needed
// because stopping the stream waits out kLinger, which run() checks on its own polling.
void CameraWorker::removeViewer() {
    const std::lock_guard lock(mutex_);
    viewers_ = std::max(0, viewers_ - 1);
}

CameraState CameraWorker::state() const {
    const std::lock_guard lock(mutex_);
    return state_;
}

// The prefix is "camera garden: ..." for a named camera and "camera: ..." for an unnamed one.
void CameraWorker::log(const std::string& line) const {
    if (events_.log) {
        events_.log((config_.name.empty() ? std::string("camera") : "camera " + config_.name) +
                    ": " + line);
    }
}

// Any other non-empty failure is the camera saying no. runJobs() answers that with 502 and keeps
// the connection.
bool CameraWorker::connectionLost(const std::string& failure) {
    namespace t = connection::text;
    return failure == t::FailedToSendRequest || failure == t::FailedToReceiveResponse;
}

// Each pass logs on if offline, then runs the queued jobs, then starts or stops the stream by
// viewer count. It then either waits idle for up to 100 ms or pumps the stream for up to 50 ms, so
// jobs and stop get a turn at least that often.
void CameraWorker::run() {
    auto pause = std::chrono::milliseconds(kFirstPause);
    auto lastViewer = Clock::now();
    auto lastBytes = Clock::now();
    std::uint64_t bytesSeen = 0;
    const auto stopping = [this] {
        const std::lock_guard lock(mutex_);
        return stopping_;
    };
    while (!stopping()) {
        if (!state().online) {
            if (!logOn()) {
                // A refused logon or a bad address ends the thread through fatal instead of
                // retrying.
                if (session_.logonRefused() ||
                    state().message == connection::text::InvalidIpAddress) {
                    // Trying again would not help, and would hammer the camera with a bad password.
                    if (events_.fatal) {
                        events_.fatal(state().message);
                    }
                    return;
                }
                log("no answer (" + state().message + "); next try in " + secondsText(pause));
                waitFor(pause);
                // With a 1 s first pause and a 30 s cap, the tries wait 1, 2, 4, 8, 16, 30, 30 ...
                // seconds.
                pause = std::min<std::chrono::milliseconds>(pause * 2, kLongestPause);
                continue;
            }
            log("online at " + config_.address + ":" + config_.port);
            if (events_.changed) {
                events_.changed();
            }
            // A later outage starts its pauses again from the first one.
            pause = kFirstPause;
            // This takes a fresh baseline, so the silence check does not count time spent offline.
            bytesSeen = session_.bytesReceived();
            lastBytes = Clock::now();
        }
        runJobs();
        // runJobs() may have gone offline on a lost connection.
        if (!state().online) {
            continue;
        }
        int viewers = 0;
        std::uint64_t arrivals = 0;
        {
            const std::lock_guard lock(mutex_);
            viewers = viewers_;
            arrivals = arrivals_;
        }
        // kLinger is measured from the last pass that saw any viewer.
        if (viewers > 0) {
            lastViewer = Clock::now();
        }
        // Example: the stream is refused when arrivals is 3, so refusedAt_ becomes 3. It is not
        // asked for again until a fourth addViewer makes arrivals 4.
        if (!session_.streaming() && viewers > 0 && refusedAt_ != arrivals) {
            const std::string failure = session_.startStream();
            if (connectionLost(failure)) {
                goOffline(failure);
                continue;
            }
            if (!failure.empty()) {
                // Told to the viewers waiting now; the next one to come has it tried again.
                refusedAt_ = arrivals;
                log("the stream was refused: " + failure);
                if (events_.streamRefused) {
                    events_.streamRefused(failure);
                }
                continue;
            }
            refusedAt_.reset();
            lastBytes = Clock::now();
            bytesSeen = session_.bytesReceived();
        } else if (session_.streaming() && Clock::now() - lastViewer > kLinger) {
            if (const std::string failure = session_.stopStream(); !failure.empty()) {
                goOffline(failure);
                continue;
            }
        }
        if (!session_.streaming()) {
            // Idle, the connection is watched all the same: a camera that restarts is noticed
            // before anyone asks anything of it.
            if (session_.socket().peerGone()) {
                goOffline("The camera closed the connection.");
                continue;
            }
            std::unique_lock lock(mutex_);
            // This wakes early for a job, for stop, or for viewers that are not yet refused. The
            // 100 ms timeout lets the peerGone and viewer checks run again.
            wake_.wait_for(lock, 100ms, [&] {
                return !jobs_.empty() || stopping_ || (viewers_ > 0 && arrivals_ != refusedAt_);
            });
            continue;
        }
        // The board takes each published frame as the session's sink.
        const camera::PumpStep step = session_.next(50ms);
        if (step.step.event == video::FramerEvent::Closed) {
            session_.streamLost();
            goOffline("The camera closed the connection.");
            continue;
        }
        // Any received byte, not only a whole frame, counts as life.
        if (session_.bytesReceived() != bytesSeen) {
            bytesSeen = session_.bytesReceived();
            lastBytes = Clock::now();
        } else if (Clock::now() - lastBytes > kSilence) {
            session_.streamLost();
            goOffline("The camera stopped sending.");
        }
    }
    // The stop failure is ignored because the session is disconnected next in any case.
    if (state().online && session_.streaming()) {
        (void)session_.stopStream();
    }
    session_.disconnect();
    answerJobsOffline();
}

// The logon blocks without holding the lock, so state() and command() still answer meanwhile.
bool CameraWorker::logOn() {
    const std::string failure =
        session_.logOn({config_.address, config_.port, config_.user, config_.password});
    const std::lock_guard lock(mutex_);
    // Every try after the very first counts, failed or not. Example: fail, fail, succeed gives
    // reconnects 2.
    if (triedOnce_) {
        ++state_.reconnects;
    }
    triedOnce_ = true;
    if (!failure.empty()) {
        session_.close();
        state_.message = failure;
        // offlineSince keeps the start of the outage, not the latest try.
        if (!state_.offlineSince) {
            state_.offlineSince = std::chrono::system_clock::now();
        }
        return false;
    }
    state_.online = true;
    state_.offlineSince.reset();
    state_.message.clear();
    state_.brightnessMaximum = session_.brightnessMaximum();
    state_.cameraMaxBrightness = session_.cameraMaxBrightness();
    // A fresh connection tries the stream again for whoever is watching.
    refusedAt_.reset();
    return true;
}

// Unlike a failed logOn(), this stamps offlineSince afresh with the current time.
void CameraWorker::goOffline(const std::string& why) {
    if (session_.streaming()) {
        session_.streamLost();
    }
    session_.disconnect();
    {
        const std::lock_guard lock(mutex_);
        state_.online = false;
        state_.offlineSince = std::chrono::system_clock::now();
        state_.message = why;
    }
    log("offline: " + why);
    // The queued jobs are answered 503 with why before changed fires.
    answerJobsOffline();
    if (events_.changed) {
        events_.changed();
    }
}

// Jobs are popped one at a time under the lock and run without it, so command() can queue more
// while one runs. An offline state stops the loop with the rest left queued.
void CameraWorker::runJobs() {
    while (true) {
        std::optional<Job> job;
        {
            const std::lock_guard lock(mutex_);
            if (jobs_.empty() || !state_.online) {
                return;
            }
            job.emplace(std::move(jobs_.front()));
            jobs_.pop_front();
        }
        const std::string failure = session_.run(job->command);
        if (connectionLost(failure)) {
            // goOffline() answers the jobs still queued before this one gets its own 503.
            goOffline(failure);
            job->done({503, failure});
            return;
        }
        // 200 means done, and 502 means the camera refused with the given text.
        job->done(failure.empty() ? CommandOutcome{200, "OK"} : CommandOutcome{502, failure});
    }
}

// The jobs are swapped out under the lock and answered outside it. An empty message means the
// camera was online when stop() ended the loop.
void CameraWorker::answerJobsOffline() {
    std::deque<Job> jobs;
    std::string message;
    {
        const std::lock_guard lock(mutex_);
        jobs.swap(jobs_);
        message = state_.message.empty() ? "The bridge is stopping." : state_.message;
    }
    for (Job& job : jobs) {
        job.done({503, message});
    }
}

// Only stop ends the pause early. Jobs are not awaited here, since command() refuses them while
// offline.
void CameraWorker::waitFor(std::chrono::milliseconds pause) {
    std::unique_lock lock(mutex_);
    wake_.wait_for(lock, pause, [&] { return stopping_; });
}

}  // namespace kestrel::bridge
