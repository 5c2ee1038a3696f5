// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <array>
#include <cerrno>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "connection/listener.h"

// The camera's side of the socket layer on POSIX systems.

namespace kestrel::connection {

// The new socket is only moved into listening_ once every step has worked, so on any failure
// listening_ and port_ keep what they held before.
std::string Listener::open(std::string_view address, std::uint16_t port) {
    Socket candidate = Socket::createTcp();
    if (!candidate.isOpen()) {
        return std::string("socket: ") + std::strerror(errno);
    }
    const auto fd = static_cast<int>(candidate.descriptor());  // a descriptor in a wider type
    const int yes = 1;
    // SO_REUSEADDR lets a restarted listener bind the same port while earlier connections on it
    // still linger.
    if (::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0) {
        return std::string("setsockopt: ") + std::strerror(errno);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    const std::string text(address);
    const auto localAddress = parseAddressText(address);
    if (!localAddress) {
        return "not an IPv4 address: " + text;
    }
    local.sin_addr.s_addr = *localAddress;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own cast
    auto* generic = reinterpret_cast<sockaddr*>(&local);
    socklen_t length = sizeof local;
    // getsockname writes the bound address back into `local`, so with port 0 the port the system
    // picked ends up in port_; the message takes errno from whichever call failed, with a backlog
    // of 16 pending connections.
    if (::bind(fd, generic, length) != 0 || ::listen(fd, 16) != 0 ||
        ::getsockname(fd, generic, &length) != 0 || !candidate.setNonBlocking()) {
        return text + ":" + std::to_string(port) + ": " + std::strerror(errno);
    }
    listening_ = std::move(candidate);
    // The port comes back in network byte order and is turned around for port_.
    port_ = ntohs(local.sin_port);
    return {};
}

// The accepted socket is non-blocking and close-on-exec from the start; any failure, including no
// connection waiting, gives a default Socket that reports !isOpen().
Socket Listener::accept(std::string* peer) const {
    sockaddr_in remote{};
    socklen_t length = sizeof remote;
    const auto listening = static_cast<int>(listening_.descriptor());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own cast
    const int fd = ::accept4(listening, reinterpret_cast<sockaddr*>(&remote), &length,
                             SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
        return {};
    }
    if (peer != nullptr) {
        std::array<char, INET_ADDRSTRLEN> text{};
        ::inet_ntop(AF_INET, &remote.sin_addr, text.data(), text.size());
        *peer = std::string(text.data()) + ":" + std::to_string(ntohs(remote.sin_port));
    }
    return Socket::adopt(fd);
}

// One pollfd per entry in the same order, so index i maps poll's results back to entries[i].
int WaitAny(std::span<WaitEntry> entries, std::chrono::milliseconds timeout) {
    std::vector<pollfd> polled;
    polled.reserve(entries.size());
    for (const WaitEntry& entry : entries) {
        const auto events =
            static_cast<short>((entry.read ? POLLIN : 0) | (entry.write ? POLLOUT : 0));
        polled.push_back({static_cast<int>(entry.socket->descriptor()), events, 0});
    }
    int ready = 0;
    // A signal restarts poll with the full timeout again, so the whole wait can run longer than
    // `timeout`.
    do {
        ready = ::poll(polled.data(), polled.size(), static_cast<int>(timeout.count()));
    } while (ready == -1 && errno == EINTR);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // On time-out or failure every flag is cleared; hang-up, error and invalid descriptor all
        // count as readable, so a read then reports the closed or failed socket.
        const short got = ready > 0 ? polled[i].revents : short{0};
        entries[i].readable = (got & (POLLIN | POLLHUP | POLLERR | POLLNVAL)) != 0;
        entries[i].writable = (got & POLLOUT) != 0;
    }
    return ready;
}

}  // namespace kestrel::connection
