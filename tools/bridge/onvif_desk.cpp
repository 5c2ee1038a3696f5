// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/onvif_desk.h"

// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>

#include <chrono>
#include <deque>

#include "camera/commands.h"
#include "tools/bridge/camera_worker.h"
#include "tools/bridge/config.h"
#include "tools/bridge/rtsp_feed.h"
#include "tools/onvif/services.h"
#include "tools/onvif/soap.h"

namespace kestrel::bridge {

namespace net = boost::asio;

namespace {

// The camera's move command for a direction: + right or up, - left or down.
camera::CameraCommand moveCommand(std::string_view word) {
    std::string problem;
    return *camera::withValue(*camera::commandNamed("move"), word, problem);
}
camera::CameraCommand panStep(int direction) {
    return moveCommand(direction > 0 ? "right" : "left");
}
camera::CameraCommand tiltStep(int direction) {
    return moveCommand(direction > 0 ? "up" : "down");
}

// The host of a Host header, without its port.
std::string hostOnly(std::string_view host) {
    if (host.starts_with('[')) {
        return std::string(host.substr(0, host.find(']') + 1));
    }
    return std::string(host.substr(0, host.find(':')));
}

}  // namespace

// What one camera is doing for the PTZ service.
struct Mover {
    CameraWorker* worker = nullptr;
    std::deque<camera::CameraCommand> steps;  // commands still to send, in turn
    bool sending = false;                     // a step is with the camera
    int pan = 0;                              // a continuous move's direction; both 0: none
    int tilt = 0;
    std::optional<std::chrono::steady_clock::time_point> until;  // its timeout
    std::unique_ptr<net::steady_timer> timer;
    std::uint64_t generation = 0;  // a new move or a stop ends the timer's round of the old one
};

struct OnvifDesk::State {
    Setup setup;
    net::io_context& loop;
    // Who may ask: the bridge's own user (a checker), anyone on loopback without one (none), or
    // nobody on a network address without one (off).
    std::unique_ptr<onvif::TokenChecker> checker;
    bool off = false;
    bool stopped = false;  // the bridge is stopping: nothing more is asked of the cameras
    std::vector<Mover> movers;
    // Refusals are logged one a time, and then a count at most every ten seconds, so that a
    // client that keeps asking wrongly cannot fill the log.
    std::optional<std::chrono::steady_clock::time_point> lastLogged;
    std::uint64_t notLogged = 0;

    State(Setup given, net::io_context& context) : setup(std::move(given)), loop(context) {}

    void refused(const std::string& why) {
        const auto now = std::chrono::steady_clock::now();
        if (lastLogged && now - *lastLogged < std::chrono::seconds(10)) {
            ++notLogged;
            return;
        }
        setup.log("camera services: " + why +
                  (notLogged > 0 ? " (and " + std::to_string(notLogged) + " more refused)" : ""));
        lastLogged = now;
        notLogged = 0;
    }

    void sendNext(std::size_t index);
    void repeat(std::size_t index, std::uint64_t generation);
    void run(const onvif::PtzMove& move);
};

void OnvifDesk::State::sendNext(std::size_t index) {
    Mover& mover = movers[index];
    if (mover.sending || mover.steps.empty()) {
        return;
    }
    const camera::CameraCommand command = mover.steps.front();
    mover.steps.pop_front();
    mover.sending = true;
    mover.worker->command(command, [this, index](const CommandOutcome& outcome) {
        // Back on the loop, whichever thread answered.
        net::post(loop, [this, index, outcome] {
            Mover& done = movers[index];
            done.sending = false;
            if (outcome.status != 200) {
                done.steps.clear();
                setup.log("camera services: the camera did not move: " + outcome.text);
                return;
            }
            sendNext(index);
        });
    });
}

void OnvifDesk::State::repeat(std::size_t index, std::uint64_t generation) {
    Mover& mover = movers[index];
    if (mover.generation != generation || (mover.pan == 0 && mover.tilt == 0)) {
        return;
    }
    if (mover.until && std::chrono::steady_clock::now() >= *mover.until) {
        mover.pan = 0;
        mover.tilt = 0;
        return;
    }
    // A step waiting or under way is not doubled: a slow camera sets the pace.
    if (!mover.sending && mover.steps.empty()) {
        if (mover.pan != 0) {
            mover.steps.push_back(panStep(mover.pan));
        }
        if (mover.tilt != 0) {
            mover.steps.push_back(tiltStep(mover.tilt));
        }
        sendNext(index);
    }
    mover.timer->expires_after(camera::kHeldMoveRepeat);
    mover.timer->async_wait([this, index, generation](const boost::system::error_code& error) {
        if (!error) {
            repeat(index, generation);
        }
    });
}

void OnvifDesk::State::run(const onvif::PtzMove& move) {
    Mover& mover = movers[move.camera];
    ++mover.generation;
    mover.timer->cancel();
    mover.pan = 0;
    mover.tilt = 0;
    mover.until.reset();
    switch (move.kind) {
        case onvif::PtzMove::Kind::Stop:
            mover.steps.clear();
            return;
        case onvif::PtzMove::Kind::Home:
            // After a step already with the camera, in place of any still to come.
            mover.steps.clear();
            mover.steps.push_back(camera::CameraCommand{camera::commandNamed("reset"), 0});
            sendNext(move.camera);
            return;
        case onvif::PtzMove::Kind::Steps:
            for (int i = 0; i < std::abs(move.pan); ++i) {
                mover.steps.push_back(panStep(move.pan));
            }
            for (int i = 0; i < std::abs(move.tilt); ++i) {
                mover.steps.push_back(tiltStep(move.tilt));
            }
            sendNext(move.camera);
            return;
        case onvif::PtzMove::Kind::Continuous: {
            mover.steps.clear();
            mover.pan = move.pan;
            mover.tilt = move.tilt;
            if (move.timeout.count() > 0) {
                mover.until = std::chrono::steady_clock::now() + move.timeout;
            }
            if (mover.pan != 0) {
                mover.steps.push_back(panStep(mover.pan));
            }
            if (mover.tilt != 0) {
                mover.steps.push_back(tiltStep(mover.tilt));
            }
            sendNext(move.camera);
            // Then as a held key repeats.
            const std::uint64_t generation = mover.generation;
            const std::size_t index = move.camera;
            mover.timer->expires_after(camera::kHeldMoveFirstRepeat);
            mover.timer->async_wait(
                [this, index, generation](const boost::system::error_code& error) {
                    if (!error) {
                        repeat(index, generation);
                    }
                });
            return;
        }
    }
}

OnvifDesk::OnvifDesk(Setup setup, net::io_context& loop)
    : state_(std::make_unique<State>(std::move(setup), loop)) {
    const ServeOptions& options = *state_->setup.options;
    if (!options.onvifUser.empty()) {
        state_->checker =
            std::make_unique<onvif::TokenChecker>(options.onvifUser, state_->setup.password);
    } else {
        state_->off = !cameraServicesAllowed(options);
    }
    for (CameraWorker* worker : state_->setup.workers) {
        Mover mover;
        mover.worker = worker;
        mover.timer = std::make_unique<net::steady_timer>(loop);
        state_->movers.push_back(std::move(mover));
    }
}

OnvifDesk::~OnvifDesk() = default;

bool OnvifDesk::servicePath(std::string_view path) {
    return path == onvif::kDevicePath || path == onvif::kMediaPath || path == onvif::kPtzPath;
}

OnvifReply OnvifDesk::handle(std::string_view path, std::string_view host, std::string_view body) {
    State& state = *state_;
    if (state.off) {
        return {503,
                onvif::fault("Receiver", "ter:ActionNotSupported",
                             "The camera services are off: on " + state.setup.options->address +
                                 " they need --onvif-user U and --onvif-password-file F.")};
    }
    if (state.stopped) {
        // A request read just before the bridge stopped: no move may start a timer now.
        return {503, onvif::fault("Receiver", "ter:ActionNotSupported", "The bridge is stopping.")};
    }
    const ServeOptions& options = *state.setup.options;
    onvif::Device device{state.setup.version, "http://" + std::string(host)};
    std::vector<onvif::Camera> cameras;
    for (std::size_t i = 0; i < state.setup.workers.size(); ++i) {
        const std::string& name = state.setup.workers[i]->name();
        onvif::Camera camera;
        camera.name = name;
        if (state.setup.rtsp && options.rtspPort) {
            camera.rtspUrl = "rtsp://" + hostOnly(host) + ":" + std::to_string(*options.rtspPort) +
                             rtspPath(name);
        }
        camera.snapshotUrl = "http://" + std::string(host) + (name.empty() ? "" : "/" + name) +
                             "/snapshot.jpg" +
                             (state.setup.token ? "?token=" + *state.setup.token : "");
        const Mover& mover = state.movers[i];
        camera.moving = mover.sending || !mover.steps.empty() || mover.pan != 0 || mover.tilt != 0;
        cameras.push_back(std::move(camera));
    }
    const onvif::Service service = path == onvif::kDevicePath  ? onvif::Service::Device
                                   : path == onvif::kMediaPath ? onvif::Service::Media
                                                               : onvif::Service::Ptz;
    onvif::Answer answer = onvif::answer(service, body, device, cameras, state.checker.get(),
                                         std::chrono::system_clock::now());
    if (!answer.refusal.empty()) {
        state.refused(answer.refusal);
    }
    if (answer.move) {
        state.run(*answer.move);
    }
    return {answer.status, std::move(answer.body)};
}

void OnvifDesk::stop() {
    state_->stopped = true;
    for (Mover& mover : state_->movers) {
        ++mover.generation;
        mover.timer->cancel();
        mover.steps.clear();
        mover.pan = 0;
        mover.tilt = 0;
    }
}

}  // namespace kestrel::bridge
