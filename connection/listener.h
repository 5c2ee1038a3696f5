// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera's side of a connection, for the simulated camera and the tests' fake camera: a
// listening IPv4 socket, and a wait on many sockets at once. The same on every system.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "connection/socket.h"

namespace kestrel::connection {

class Listener {
public:
    Listener() = default;
    ~Listener();
    Listener(const Listener&) = delete;
    Listener& operator=(const Listener&) = delete;
    Listener(Listener&& other) noexcept;
    Listener& operator=(Listener&& other) noexcept;

    // Listens on the IPv4 address (dotted text) and port; port 0 picks a free one. An empty text
    // on success, otherwise what went wrong.
    std::string open(std::string_view address, std::uint16_t port);
    [[nodiscard]] bool isOpen() const noexcept { return listening_.isOpen(); }
    [[nodiscard]] std::uint16_t port() const noexcept { return port_; }
    [[nodiscard]] const Socket& socket() const noexcept { return listening_; }

    // The next connection, non-blocking, and the peer as "address:port"; !isOpen() when none
    // is waiting.
    Socket accept(std::string* peer = nullptr) const;

private:
    Socket listening_;
    std::uint16_t port_ = 0;
};

// One socket of a wait on several, and what was found.
struct WaitEntry {
    const Socket* socket = nullptr;
    bool read = false;
    bool write = false;
    bool readable = false;  // also set when the peer closed or the socket failed
    bool writable = false;
};

// Waits until one of the sockets is ready as asked, or `timeout` has passed. The number ready,
// 0 on time-out, -1 on failure.
int WaitAny(std::span<WaitEntry> entries, std::chrono::milliseconds timeout);

}  // namespace kestrel::connection
