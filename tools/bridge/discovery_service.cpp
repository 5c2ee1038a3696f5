// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/discovery_service.h"

// Boost 1.74's Asio uses std::exchange without including its header.
#include <utility>

#include <boost/asio.hpp>

#include <array>
#include <fstream>
#include <optional>

#include "tools/bridge/config.h"
#include "tools/onvif/discovery.h"
#include "tools/onvif/services.h"

namespace kestrel::bridge {

namespace net = boost::asio;
using udp = net::ip::udp;

namespace {

// What identifies this machine for good: its machine ID, else its host name.
std::string machineSeed() {
    // The first line of /etc/machine-id is used. A missing or empty file falls back to the host
    // name.
    std::ifstream id("/etc/machine-id");
    std::string text;
    if (std::getline(id, text) && !text.empty()) {
        return text;
    }
    return net::ip::host_name();
}

}  // namespace

// The loop and options are held by reference and must outlive the service. endpoint comes from the
// machine seed and the port, so it stays the same across restarts and differs between bridges on
// different ports.
struct DiscoveryService::State {
    net::io_context& loop;
    const ServeOptions& options;
    std::function<void(const std::string&)> log;
    std::string endpoint;
    udp::socket socket;
    udp::endpoint sender;
    // This holds the largest possible UDP datagram, so none is cut short.
    std::array<char, 65536> datagram{};
    bool running = false;

    State(net::io_context& context, const ServeOptions& given,
          std::function<void(const std::string&)> logTo)
        : loop(context),
          options(given),
          log(std::move(logTo)),
          endpoint(onvif::endpointFor(machineSeed() + ":" + std::to_string(given.port))),
          socket(context) {}

    // The address this machine reaches `to` from.
    std::optional<net::ip::address_v4> localTowards(const udp::endpoint& to) {
        // Connecting a UDP socket sends nothing. It only makes the system choose a route, and
        // local_endpoint then gives the source address used towards to.
        boost::system::error_code error;
        udp::socket probe(loop);
        (void)probe.open(udp::v4(), error);
        if (!error) {
            (void)probe.connect(to, error);
        }
        const udp::endpoint local = error ? udp::endpoint() : probe.local_endpoint(error);
        if (error || !local.address().is_v4()) {
            return std::nullopt;
        }
        return local.address().to_v4();
    }

    // The device service's address for whoever is at `peer`; none for a bridge on loopback asked
    // from another machine.
    std::optional<std::string> xaddrFor(const udp::endpoint& peer) {
        std::string host = options.address;
        if (isLoopback(options.address)) {
            const auto local = localTowards(peer);
            if (!local || (*local != peer.address() && !peer.address().is_loopback())) {
                return std::nullopt;
            }
        } else if (options.address == "0.0.0.0") {
            const auto local = localTowards(peer);
            if (!local) {
                return std::nullopt;
            }
            host = local->to_string();
        }
        return "http://" + host + ":" + std::to_string(options.port) +
               std::string(onvif::kDevicePath);
    }

    void send(std::string text, const udp::endpoint& to) {
        // The shared string lives until the send completes. Send errors are ignored.
        auto held = std::make_shared<std::string>(std::move(text));
        socket.async_send_to(net::buffer(*held), to,
                             [held](const boost::system::error_code&, std::size_t) {});
    }

    // The handler answers before posting the next receive, so sender still holds this datagram's
    // source. Closing the socket ends the chain with operation_aborted.
    void receive() {
        socket.async_receive_from(
            net::buffer(datagram), sender,
            [this](const boost::system::error_code& error, std::size_t length) {
                if (error == net::error::operation_aborted || !running) {
                    return;
                }
                if (!error) {
                    answer(std::string_view(datagram.data(), length));
                }
                receive();
            });
    }

    void answer(std::string_view text) {
        // Datagrams that are not a discovery request for this endpoint get no answer.
        const auto request = onvif::readDiscovery(text, endpoint);
        if (!request) {
            return;
        }
        const auto xaddr = xaddrFor(sender);
        if (!xaddr) {
            return;
        }
        send(request->kind == onvif::DiscoveryRequest::Kind::Probe
                 ? onvif::probeMatches(request->messageId, endpoint, *xaddr)
                 : onvif::resolveMatches(request->messageId, endpoint, *xaddr),
             sender);
    }

    [[nodiscard]] udp::endpoint group() const {
        return {net::ip::make_address_v4(std::string(onvif::kDiscoveryGroup)),
                onvif::kDiscoveryPort};
    }

    // Announcements go to the network only from a bridge it can reach.
    [[nodiscard]] bool announces() const { return !isLoopback(options.address); }
};

DiscoveryService::DiscoveryService(net::io_context& loop, const ServeOptions& options,
                                   std::function<void(const std::string&)> log)
    : state_(std::make_unique<State>(loop, options, std::move(log))) {}

DiscoveryService::~DiscoveryService() {
    stop();
}

// Each step runs only if the last one succeeded. Any failure leaves discovery off with a log line,
// and the bridge goes on without it.
void DiscoveryService::start() {
    State& state = *state_;
    boost::system::error_code error;
    (void)state.socket.open(udp::v4(), error);
    // Several bridges on one machine each have the group's datagrams.
    if (!error) {
        (void)state.socket.set_option(udp::socket::reuse_address(true), error);
    }
    if (!error) {
        (void)state.socket.bind(udp::endpoint(net::ip::address_v4::any(), onvif::kDiscoveryPort),
                                error);
    }
    if (!error) {
        (void)state.socket.set_option(net::ip::multicast::join_group(state.group().address()),
                                      error);
    }
    if (error) {
        state.log("discovery is off: UDP port " + std::to_string(onvif::kDiscoveryPort) + ": " +
                  error.message());
        boost::system::error_code ignored;
        (void)state.socket.close(ignored);
        return;
    }
    // running must be true before the first receive, or its handler would drop the datagram.
    state.running = true;
    state.receive();
    if (state.announces()) {
        if (const auto xaddr = state.xaddrFor(state.group())) {
            state.send(onvif::hello(state.endpoint, *xaddr), state.group());
        }
    }
}

// The running flag makes repeated calls, such as stop() followed by the destructor, do nothing.
// Closing aborts the pending receive.
void DiscoveryService::stop() {
    State& state = *state_;
    if (!state.running) {
        return;
    }
    state.running = false;
    if (state.announces()) {
        // At once, not queued: the loop may not run again.
        boost::system::error_code ignored;
        const std::string text = onvif::bye(state.endpoint);
        (void)state.socket.send_to(net::buffer(text), state.group(), 0, ignored);
    }
    boost::system::error_code ignored;
    (void)state.socket.close(ignored);
}

}  // namespace kestrel::bridge
