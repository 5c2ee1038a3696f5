// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The HTTP bridge: one logged-on camera session shared over HTTP. One thread owns the session and
// runs the stream while anyone watches; the HTTP server's threads hand it commands and take the
// frames it publishes, byte for byte as received.

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "camera/session.h"

namespace kestrel::bridge {

struct ServeOptions {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8080;
    std::optional<std::filesystem::path> tokenFile;  // needed unless on loopback
    unsigned maxClients = 64;
};

// What the program around the bridge gives it: where its messages go, and the user's request to
// stop (set from a signal handler).
struct Host {
    std::function<void(std::string_view)> message;
    const std::atomic<bool>* interrupted = nullptr;
};

// Serves until the user interrupts (exit 130) or the camera fails (exit 1, with the window's
// message). The session is logged on.
int serve(camera::Session& session, const ServeOptions& options, const Host& host);

}  // namespace kestrel::bridge
