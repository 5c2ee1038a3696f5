// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HTTP bridge: cameras shared over HTTP. Each camera has one thread that owns its session,
// logs on, reconnects when it goes away and runs the stream while anyone watches; one event loop
// serves every HTTP connection and hands the cameras their commands.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::bridge {

// One camera of the bridge. Its name is its path (/NAME/...); the one camera of a bridge started
// without names has none.
struct CameraConfig {
    std::string name;
    std::string address;
    std::string port;
    std::string user;
    std::string password;                               // taken as it is, when no file is named
    std::optional<std::filesystem::path> passwordFile;  // read when the bridge starts
};

// What a request may be. Each is checked before the work it guards.
struct Limits {
    std::size_t headerBytes = std::size_t{8} * 1024;  // the request line and every header line
    std::size_t headerLines = 100;
    std::size_t targetBytes = 2048;
    std::size_t bodyBytes = 1024;                      // a command has no body to speak of
    std::chrono::milliseconds requestTimeout{10'000};  // from its first byte to its last
    std::chrono::milliseconds idleTimeout{15'000};     // between requests
    std::chrono::milliseconds writeTimeout{10'000};    // for one answer or one frame to leave
    unsigned spareConnections = 128;  // beyond the viewers, for status, snapshots and commands
};

inline constexpr std::uint16_t kDefaultRtspPort = 8554;

struct ServeOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8080;
    std::optional<std::filesystem::path> tokenFile;            // needed unless on loopback
    std::optional<std::uint16_t> rtspPort = kDefaultRtspPort;  // none: no RTSP
    // The bridge's own user for RTSP (and the camera services that follow), never the camera's:
    // needed unless on loopback.
    std::string onvifUser;
    std::optional<std::filesystem::path> onvifPasswordFile;
    bool discovery = true;              // WS-Discovery on UDP 3702
    unsigned maxClients = 64;           // viewers of live streams, all cameras
    std::vector<CameraConfig> cameras;  // empty: the one camera the caller names
    Limits limits;
};

// What the program around the bridge gives it: where its messages go, and the user's request to
// stop (set from a signal handler).
struct Host {
    std::function<void(std::string_view)> message;
    const std::atomic<bool>* interrupted = nullptr;
    std::string version;  // the program's, which the camera services report
};

// Serves until the user interrupts (exit 130) or a camera refuses its logon (exit 1, with the
// window's message). Cameras that cannot be reached are tried again and again meanwhile.
int serve(const ServeOptions& options, const Host& host);

}  // namespace kestrel::bridge
