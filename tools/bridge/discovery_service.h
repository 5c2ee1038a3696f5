// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WS-Discovery for the camera services: the bridge answers Probe and Resolve on UDP 3702, sent to
// the multicast group or to it alone, with the device service's address as the asker reaches it;
// it says Hello when it starts and Bye when it ends. Runs on the bridge's event loop.

#include <functional>
#include <memory>
#include <string>

#include "tools/bridge/bridge.h"

namespace boost::asio {
class io_context;
}  // namespace boost::asio

namespace kestrel::bridge {

class DiscoveryService {
public:
    DiscoveryService(boost::asio::io_context& loop, const ServeOptions& options,
                     std::function<void(const std::string&)> log);
    ~DiscoveryService();
    DiscoveryService(const DiscoveryService&) = delete;
    DiscoveryService& operator=(const DiscoveryService&) = delete;
    DiscoveryService(DiscoveryService&&) = delete;
    DiscoveryService& operator=(DiscoveryService&&) = delete;

    // Listens and says Hello; a port or group that cannot be had is logged, and the bridge goes on
    // without discovery.
    void start();
    // Says Bye and closes.
    void stop();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrel::bridge
