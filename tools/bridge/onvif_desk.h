// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bridge's side of the camera services: who may ask (the bridge's own user, by WS-Security;
// anyone on loopback when it has none), the addresses a client is given (by the Host it asked),
// and the moves of the PTZ service run on the cameras: single steps in turn, a continuous move
// at the window's held-key rate until Stop or its timeout, home as the camera's reset. Runs on
// the bridge's event loop.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "tools/bridge/bridge.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace kestrel::bridge {

class CameraWorker;

struct OnvifReply {
    int status = 200;
    std::string body;
};

class OnvifDesk {
public:
    struct Setup {
        const ServeOptions* options = nullptr;
        std::string password;              // the bridge's own, read from its file
        std::optional<std::string> token;  // the bridge's HTTP token, for snapshot addresses
        bool rtsp = false;                 // whether the RTSP server serves
        std::string version;               // Kestrel's, for the device's firmware
        std::vector<CameraWorker*> workers;
        std::function<void(const std::string&)> log;
    };

    OnvifDesk(Setup setup, boost::asio::io_context& loop);
    ~OnvifDesk();
    OnvifDesk(const OnvifDesk&) = delete;
    OnvifDesk& operator=(const OnvifDesk&) = delete;
    OnvifDesk(OnvifDesk&&) = delete;
    OnvifDesk& operator=(OnvifDesk&&) = delete;

    // Whether the path is one of the services' (they are guarded by WS-Security, not the token).
    static bool servicePath(std::string_view path);
    // The answer to a request posted to `path`, asked of host `host` ("bridge.lan:8080").
    OnvifReply handle(std::string_view path, std::string_view host, std::string_view body);
    // Ends every move in progress (the bridge stops).
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrel::bridge
