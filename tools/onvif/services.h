// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera services of ONVIF's Profile S, as the bridge offers them for its cameras: the device
// service (who it is, its services, its clock, its scopes), the media service (a profile for each
// camera and stream size, their stream and snapshot addresses) and the PTZ service (the moves the
// camera really has: relative and continuous pan and tilt, stop, home). A request goes in as a
// SOAP body and comes out as an answer, with the move it asks for as a value; the bridge runs the
// move. No sockets and no clocks of its own here.

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/onvif/ws_security.h"

namespace kestrel::onvif {

struct Camera {
    std::string name;         // empty for a bridge's one camera without a name
    std::string rtspUrl;      // empty while RTSP is off
    std::string snapshotUrl;  // the bridge's /snapshot.jpg of the camera
    bool moving = false;      // a continuous move runs
};

struct Device {
    std::string firmware;     // Kestrel's version
    std::string serviceRoot;  // "http://HOST:PORT": where the services are
};

// A relative move of 1.0 (the whole of the generic space's half) is this many of the camera's
// single steps; a smaller one, a share of them, and anything but nothing at least one.
inline constexpr int kStepsPerUnit = 10;

struct PtzMove {
    enum class Kind { Steps, Continuous, Stop, Home };
    Kind kind = Kind::Stop;
    std::size_t camera = 0;
    int pan = 0;   // steps, or the direction of a continuous move: + right, - left
    int tilt = 0;  // + up, - down
    std::chrono::milliseconds timeout{0};  // of a continuous move; none given: 0
};

struct Answer {
    int status = 200;
    std::string body;  // a SOAP envelope
    std::optional<PtzMove> move;
    std::string refusal;  // why a request was refused, for the log; empty otherwise
};

enum class Service { Device, Media, Ptz };

// The paths the services are at on the bridge.
inline constexpr std::string_view kDevicePath = "/onvif/device_service";
inline constexpr std::string_view kMediaPath = "/onvif/media_service";
inline constexpr std::string_view kPtzPath = "/onvif/ptz_service";

// The device's scopes, as GetScopes and discovery give them.
const std::vector<std::string>& deviceScopes();

// A token for a camera in the services' names: its name, or "camera".
std::string cameraToken(const Camera& camera);

// Answers one request. `checker` null: no credentials are asked (a bridge on loopback without a
// user of its own).
Answer answer(Service service, std::string_view body, const Device& device,
              const std::vector<Camera>& cameras, TokenChecker* checker,
              std::chrono::system_clock::time_point now);

// An xs:duration such as "PT5S" or "PT0.5S" or "PT1M"; nothing for anything else.
std::optional<std::chrono::milliseconds> parseDuration(std::string_view text);

}  // namespace kestrel::onvif
