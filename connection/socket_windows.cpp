// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Windows Sockets must come before anything that brings in windows.h.
#include <winsock2.h>

#include <algorithm>
#include <array>
#include <climits>
#include <string>

#include "connection/socket.h"

// The socket layer on Windows: Windows Sockets 1.1 calls, as the camera client has always made
// them. A SOCKET is a handle, not a small number, so select has no descriptor limit to mind.

namespace kestrel::connection {

namespace {

// INVALID_SOCKET comes out as kNoSocket and back: the conversions keep every bit.
SOCKET native(NativeSocket handle) {
    return static_cast<SOCKET>(handle);
}

int clampedSize(std::size_t size) {
    return static_cast<int>(std::min<std::size_t>(size, INT_MAX));
}

}  // namespace

void SocketsStartup() {
    WSADATA data{};
    (void)::WSAStartup(0x0101, &data);  // as the window always has: a failure shows at Connect
}

void SocketsCleanup() {
    (void)::WSACleanup();
}

Socket Socket::createTcp() {
    return Socket(static_cast<NativeSocket>(::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP)));
}

bool Socket::setNonBlocking() {
    u_long nonBlocking = 1;
    return ::ioctlsocket(native(handle_), FIONBIO, &nonBlocking) == 0;
}

Socket::ConnectStart Socket::startConnect(std::uint32_t address, std::uint16_t port) {
    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = ::htons(port);
    target.sin_addr.s_addr = address;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own cast
    const auto* generic = reinterpret_cast<const sockaddr*>(&target);
    if (::connect(native(handle_), generic, sizeof target) == 0) {
        return ConnectStart::Connected;
    }
    return ::WSAGetLastError() == WSAEWOULDBLOCK ? ConnectStart::InProgress : ConnectStart::Failed;
}

long Socket::send(std::span<const Byte> message) const {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): Windows Sockets take chars
    const int sent = ::send(native(handle_), reinterpret_cast<const char*>(message.data()),
                            clampedSize(message.size()), 0);
    return sent == SOCKET_ERROR ? -1 : sent;
}

long Socket::receiveOnce(std::span<Byte> into) const {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): Windows Sockets take chars
    const int got =
        ::recv(native(handle_), reinterpret_cast<char*>(into.data()), clampedSize(into.size()), 0);
    return got == SOCKET_ERROR ? -1 : got;
}

bool Socket::peerGone() const {
    if (WaitReadable(*this, std::chrono::milliseconds(0)) <= 0) {
        return false;  // nothing there: the connection stands as far as can be told
    }
    std::array<char, 1> first{};
    const int got = ::recv(native(handle_), first.data(), 1, MSG_PEEK);
    return got == 0 || (got == SOCKET_ERROR && !nothingArrivedYet());
}

bool Socket::nothingArrivedYet() noexcept {
    return ::WSAGetLastError() == WSAEWOULDBLOCK;
}

std::error_code Socket::lastError() noexcept {
    return {::WSAGetLastError(), std::system_category()};
}

void Socket::shutdownBoth() const {
    ::shutdown(native(handle_), SD_BOTH);
}

void Socket::close() noexcept {
    if (handle_ != kNoSocket) {
        ::closesocket(native(handle_));
        handle_ = kNoSocket;
    }
    owed_ = 0;
}

namespace {

enum class Readiness { Readable, Writable };

int waitFor(const Socket& sock, Readiness readiness, std::chrono::milliseconds timeout) {
    if (!sock.isOpen()) {
        return -1;  // as a wait on no socket fails at once
    }
    fd_set set;
    FD_ZERO(&set);
    FD_SET(native(sock.descriptor()), &set);
    const auto milliseconds = std::max<long long>(timeout.count(), 0);
    timeval limit{static_cast<long>(milliseconds / 1000),
                  static_cast<long>(milliseconds % 1000) * 1000};
    const int ready = readiness == Readiness::Readable
                          ? ::select(0, &set, nullptr, nullptr, &limit)
                          : ::select(0, nullptr, &set, nullptr, &limit);
    return ready == SOCKET_ERROR ? -1 : ready;
}

}  // namespace

int WaitWritable(const Socket& sock, std::chrono::milliseconds timeout) {
    return waitFor(sock, Readiness::Writable, timeout);
}

int WaitReadable(const Socket& sock, std::chrono::milliseconds timeout) {
    return waitFor(sock, Readiness::Readable, timeout);
}

std::optional<std::uint32_t> parseAddressText(std::string_view text) {
    const std::string terminated(text);
    if (terminated.find('\0') != std::string::npos) {
        return std::nullopt;
    }
    const unsigned long address = ::inet_addr(terminated.c_str());
    if (address == INADDR_NONE) {
        return std::nullopt;
    }
    return static_cast<std::uint32_t>(address);
}

}  // namespace kestrel::connection
