// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A thin layer over the platform's TCP sockets with exactly what the client relies on:
// one non-blocking IPv4 stream socket, readiness waits of at most one second, one send, one
// receive. Results follow the socket calls: -1 is a failure, a receive of 0 is a closed peer.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <system_error>

namespace kestrel::connection {

using Byte = std::uint8_t;

// The system's own handle of a socket, in a type that holds either: a SOCKET on Windows, a
// descriptor elsewhere. Each system's sources convert it to their own type.
using NativeSocket = std::intptr_t;

// How long every readiness wait lasts at most: the time-out of each exchange.
inline constexpr std::chrono::milliseconds kWaitTimeout{1000};

// Start and stop of the socket library. Nothing to do on POSIX; a Windows build starts and
// cleans up its socket library here.
void SocketsStartup();
void SocketsCleanup();

class Socket {
public:
    Socket() = default;
    ~Socket();
    Socket(const Socket&) = delete;
    Socket& operator=(const Socket&) = delete;
    Socket(Socket&& other) noexcept;
    Socket& operator=(Socket&& other) noexcept;

    // A new IPv4 TCP socket; !isOpen() when the system refuses one.
    static Socket createTcp();
    // Takes ownership of a socket opened elsewhere (one end of a socket pair, say).
    static Socket adopt(NativeSocket handle) { return Socket(handle); }

    // "No connection" is its own state: descriptor 0 is a valid socket here.
    [[nodiscard]] bool isOpen() const noexcept { return handle_ != kNoSocket; }
    [[nodiscard]] NativeSocket descriptor() const noexcept { return handle_; }

    bool setNonBlocking();

    enum class ConnectStart { Connected, InProgress, Failed };
    // Connects to an IPv4 address (in network byte order, as parseAddressText gives it) and port.
    ConnectStart startConnect(std::uint32_t address, std::uint16_t port);

    // One send of the whole message; -1 on failure, otherwise what the system took. Never raises
    // a signal when the camera has closed its end.
    [[nodiscard]] long send(std::span<const Byte> message) const;
    // One receive; -1 on failure (including nothing there yet), 0 when the camera has closed.
    // Bytes still owed by a message taken short (see discardNext) are dropped first.
    [[nodiscard]] long receive(std::span<Byte> into) const;

    // The next `count` bytes to arrive belong to a message already judged (a logon reply whose
    // tail came late): receives drop them, so that no later reader meets them.
    void discardNext(std::size_t count) noexcept { owed_ = count; }

    void shutdownBoth() const;
    // Whether the other end has closed or the connection failed, looked at without taking a byte
    // and without waiting: what is there stays for the next receive.
    [[nodiscard]] bool peerGone() const;
    // Closes without shutdown; the socket is then not open.
    void close() noexcept;

    // After a receive that returned -1: whether it failed only because nothing had arrived yet,
    // the connection itself being sound.
    [[nodiscard]] static bool nothingArrivedYet() noexcept;
    // The system's reason for the socket call that failed last on this thread.
    [[nodiscard]] static std::error_code lastError() noexcept;

private:
    // What the system's receive call returned for one call into `into`, interruptions retried.
    long receiveOnce(std::span<Byte> into) const;

    // INVALID_SOCKET (all bits set) and the descriptor -1 alike.
    static constexpr NativeSocket kNoSocket = -1;
    explicit Socket(NativeSocket handle) : handle_(handle) {}
    NativeSocket handle_ = kNoSocket;
    // Part of the byte stream's position rather than of the socket's identity, hence mutable.
    mutable std::size_t owed_ = 0;
};

// Wait until the socket is writable / readable, at most `timeout`. The result is poll's: the
// number of ready descriptors, 0 on time-out, -1 on failure (for instance no socket).
int WaitWritable(const Socket& sock, std::chrono::milliseconds timeout = kWaitTimeout);
int WaitReadable(const Socket& sock, std::chrono::milliseconds timeout = kWaitTimeout);

// Receives into `into` until at least `need` bytes are in, `into` is full, the camera closes or
// fails, or `timeout` has passed since the call, whichever comes first. Returns the count in hand.
// Never takes more than `into` holds, so nothing behind a message is consumed when `into` is sized
// to it.
std::size_t receiveAtLeast(const Socket& sock, std::span<Byte> into, std::size_t need,
                           std::chrono::milliseconds timeout = kWaitTimeout);

// The port text as typed: leading white space, an optional sign, decimal digits up to the first
// other character. No digits give 0. The result is the low 16 bits of the number, computed
// without overflow for any number of digits.
std::uint16_t parsePortText(std::string_view text);

// The IPv4 address text in any form the classic inet_addr accepts, in network byte order. Empty
// for a text that is no address and for 255.255.255.255, which inet_addr cannot tell apart from
// one. Host names are never looked up.
std::optional<std::uint32_t> parseAddressText(std::string_view text);

}  // namespace kestrel::connection
