// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <string>

#include "connection/socket.h"

// The socket layer on POSIX systems.

namespace kestrel::connection {

namespace {

// Every descriptor fits an int: the handle only widened it.
int fd(NativeSocket handle) {
    // Narrowing back to int is exact, because every descriptor started as an int.
    return static_cast<int>(handle);
}

}  // namespace

// POSIX sockets need no library start or clean-up.
void SocketsStartup() {}
void SocketsCleanup() {}

Socket Socket::createTcp() {
    // SOCK_CLOEXEC keeps the descriptor from passing to programs started through exec. A failing
    // socket() gives -1, which is kNoSocket, so isOpen() is false.
    return Socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, IPPROTO_TCP));
}

// The existing flags are read and O_NONBLOCK is added to them, so no other flag is cleared.
bool Socket::setNonBlocking() {
    const int flags = ::fcntl(fd(handle_), F_GETFL);
    return flags != -1 && ::fcntl(fd(handle_), F_SETFL, flags | O_NONBLOCK) != -1;
}

Socket::ConnectStart Socket::startConnect(std::uint32_t address, std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(port);
    target.sin_addr.s_addr = address;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own cast
    const auto* generic = reinterpret_cast<const sockaddr*>(&target);
    if (::connect(fd(handle_), generic, sizeof target) == 0) {
        return ConnectStart::Connected;
    }
    // A non-blocking connect that has not finished yet reports EINPROGRESS; any other errno is a
    // real failure.
    return errno == EINPROGRESS ? ConnectStart::InProgress : ConnectStart::Failed;
}

long Socket::send(std::span<const Byte> message) const {
    ssize_t sent = 0;
    do {
        // MSG_NOSIGNAL turns a write to a closed peer into -1 with EPIPE instead of SIGPIPE; a
        // call cut short by a signal is retried.
        sent = ::send(fd(handle_), message.data(), message.size(), MSG_NOSIGNAL);
    } while (sent == -1 && errno == EINTR);
    return static_cast<long>(sent);
}

long Socket::receiveOnce(std::span<Byte> into) const {
    ssize_t got = 0;
    do {
        got = ::recv(fd(handle_), into.data(), into.size(), 0);
    } while (got == -1 && errno == EINTR);
    return static_cast<long>(got);
}

bool Socket::peerGone() const {
    std::array<Byte, 1> first{};
    ssize_t got = 0;
    do {
        // MSG_PEEK leaves any byte in the queue, and MSG_DONTWAIT makes the check return at once
        // even if the socket is blocking.
        got = ::recv(fd(handle_), first.data(), first.size(), MSG_PEEK | MSG_DONTWAIT);
    } while (got == -1 && errno == EINTR);
    // 0 is an orderly close. A -1 that is not "would block" is a failed connection. This relies on
    // errno still holding recv's value.
    return got == 0 || (got == -1 && !nothingArrivedYet());
}

bool Socket::nothingArrivedYet() noexcept {
    return errno == EAGAIN || errno == EWOULDBLOCK;
}

std::error_code Socket::lastError() noexcept {
    // POSIX socket calls report through errno, hence the generic category.
    return {errno, std::generic_category()};
}

void Socket::shutdownBoth() const {
    ::shutdown(fd(handle_), SHUT_RDWR);
}

void Socket::close() noexcept {
    if (handle_ != kNoSocket) {
        ::close(fd(handle_));
        handle_ = kNoSocket;
    }
    // owed_ is cleared even when nothing was open, so a reused Socket never drops bytes meant for
    // a new connection.
    owed_ = 0;
}

namespace {

int waitFor(const Socket& sock, short events, std::chrono::milliseconds timeout) {
    if (!sock.isOpen()) {
        return -1;  // as a wait on no socket fails at once
    }
    pollfd entry{fd(sock.descriptor()), events, 0};
    int ready = 0;
    do {
        // A single pollfd: the result is 1 when ready, 0 on time-out and -1 on failure, with a
        // signal interruption retried.
        ready = ::poll(&entry, 1, static_cast<int>(timeout.count()));
    } while (ready == -1 && errno == EINTR);
    return ready;
}

}  // namespace

int WaitWritable(const Socket& sock, std::chrono::milliseconds timeout) {
    return waitFor(sock, POLLOUT, timeout);
}

int WaitReadable(const Socket& sock, std::chrono::milliseconds timeout) {
    return waitFor(sock, POLLIN, timeout);
}

std::optional<std::uint32_t> parseAddressText(std::string_view text) {
    const std::string terminated(text);
    // inet_addr stops at the first NUL, so a text with an embedded NUL would be judged only by its
    // prefix; it is refused instead.
    if (terminated.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const in_addr_t address = ::inet_addr(terminated.c_str());
    if (address == htonl(INADDR_NONE)) {
        return std::nullopt;
    }
    return address;
}

}  // namespace kestrel::connection
