// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include <winsock2.h>
#include <ws2tcpip.h>

#include <array>
#include <string>
#include <utility>
#include <vector>

#include "connection/listener.h"

// The camera's side of the socket layer on Windows: Windows Sockets, WSAPoll for the wait.

namespace kestrel::connection {

namespace {

// Builds "<what>: error N" from WSAGetLastError, so it has to run straight after the failing call,
// before any other socket call on this thread replaces the error code.
std::string lastError(std::string_view what) {
    return std::string(what) + ": error " + std::to_string(::WSAGetLastError());
}

}  // namespace

// The new socket stays in the local `candidate` until every step has succeeded, so on any early
// return its destructor closes it and listening_ and port_ keep their earlier values. Returns an
// empty string on success, otherwise the text to show.
std::string Listener::open(std::string_view address, std::uint16_t port) {
    Socket candidate = Socket::createTcp();
    if (!candidate.isOpen()) {
        return lastError("socket");
    }
    const auto handle = static_cast<SOCKET>(candidate.descriptor());
    const auto local_address = parseAddressText(address);
    if (!local_address) {
        return "not an IPv4 address: " + std::string(address);
    }
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = ::htons(port);
    local.sin_addr.s_addr = *local_address;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own cast
    auto* generic = reinterpret_cast<sockaddr*>(&local);
    // The length goes in and out: getsockname writes the bound address back into `local` through
    // `generic`, which is what makes a request for port 0 useful.
    int length = sizeof local;
    if (::bind(handle, generic, length) != 0 || ::listen(handle, 16) != 0 ||
        ::getsockname(handle, generic, &length) != 0 || !candidate.setNonBlocking()) {
        return lastError(std::string(address) + ":" + std::to_string(port));
    }
    listening_ = std::move(candidate);
    // The port the system actually bound: asked for 0, it might be 50123, and port_ then holds
    // 50123.
    port_ = ::ntohs(local.sin_port);
    return {};
}

// The listening socket is non-blocking, so with no connection waiting the accept call fails at
// once and a default, not-open Socket comes back. `peer` may be null when the caller does not want
// the address.
Socket Listener::accept(std::string* peer) const {
    sockaddr_in remote{};
    int length = sizeof remote;
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the socket API's own cast
    const SOCKET handle = ::accept(static_cast<SOCKET>(listening_.descriptor()),
                                   reinterpret_cast<sockaddr*>(&remote), &length);
    if (handle == INVALID_SOCKET) {
        return {};
    }
    Socket accepted = Socket::adopt(static_cast<NativeSocket>(handle));
    accepted.setNonBlocking();
    if (peer != nullptr) {
        *peer = std::string(::inet_ntoa(remote.sin_addr)) + ":" +
                std::to_string(::ntohs(remote.sin_port));
    }
    return accepted;
}

// One WSAPOLLFD per entry, in the same order, so polled[i] answers entries[i]. Every entry's
// socket pointer is dereferenced, so none may be null.
int WaitAny(std::span<WaitEntry> entries, std::chrono::milliseconds timeout) {
    std::vector<WSAPOLLFD> polled;
    polled.reserve(entries.size());
    for (const WaitEntry& entry : entries) {
        const auto events =
            static_cast<short>((entry.read ? POLLRDNORM : 0) | (entry.write ? POLLWRNORM : 0));
        polled.push_back({static_cast<SOCKET>(entry.socket->descriptor()), events, 0});
    }
    const int ready = ::WSAPoll(polled.data(), static_cast<ULONG>(polled.size()),
                                static_cast<INT>(timeout.count()));
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // On a time-out (0) or a failure (SOCKET_ERROR), revents is not read and every entry ends
        // with both flags cleared.
        const short got = ready > 0 ? polled[i].revents : short{0};
        // Hang-up, error and an invalid socket all count as readable, so the caller's next receive
        // meets the 0 or -1 that explains them.
        entries[i].readable = (got & (POLLRDNORM | POLLHUP | POLLERR | POLLNVAL)) != 0;
        entries[i].writable = (got & POLLWRNORM) != 0;
    }
    // Failure becomes -1; otherwise the count of entries that reported any event.
    return ready == SOCKET_ERROR ? -1 : ready;
}

}  // namespace kestrel::connection
