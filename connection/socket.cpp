// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection/socket.h"

#include <algorithm>
#include <utility>

// What both systems share; the system calls are in socket_posix.cpp and socket_windows.cpp.

namespace kestrel::connection {

// close does nothing to a socket that is not open, so destroying a moved-from Socket releases
// nothing.
Socket::~Socket() {
    close();
}

// The source is left holding kNoSocket with nothing owed, so only one object ever closes the
// handle.
Socket::Socket(Socket&& other) noexcept
    : handle_(std::exchange(other.handle_, kNoSocket)), owed_(std::exchange(other.owed_, 0)) {}

Socket& Socket::operator=(Socket&& other) noexcept {
    // Without this check, a self-move would close the very handle it then tries to keep.
    if (this != &other) {
        close();
        handle_ = std::exchange(other.handle_, kNoSocket);
        owed_ = std::exchange(other.owed_, 0);
    }
    return *this;
}

// Owed bytes are read into the caller's buffer, at most owed_ at a time, and are later
// overwritten. For example, with 89 owed and 40 arriving, 49 remain owed and the loop tries again.
// A 0 or -1 while bytes are still owed is returned as is.
long Socket::receive(std::span<Byte> into) const {
    while (owed_ > 0 && !into.empty()) {
        const long dropped = receiveOnce(into.first(std::min(owed_, into.size())));
        if (dropped <= 0) {
            return dropped;  // nothing there yet, or closed
        }
        owed_ -= static_cast<std::size_t>(dropped);
    }
    // Reached only once nothing is owed, or when `into` is empty.
    return receiveOnce(into);
}

std::size_t receiveAtLeast(const Socket& sock, std::span<Byte> into, std::size_t need,
                           std::chrono::milliseconds timeout) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + timeout;
    std::size_t have = 0;
    while (have < need && have < into.size()) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        // The wait's result is not consulted; the receive that follows decides. A passed deadline
        // gives a zero wait.
        WaitReadable(sock, std::max(left, std::chrono::milliseconds{0}));
        const long got = sock.receive(into.subspan(have));
        if (got > 0) {
            have += static_cast<std::size_t>(got);
            continue;
        }
        // Only a -1 meaning "nothing yet" keeps the loop going. A 0 (peer closed) or any other
        // failure returns what is in hand at once.
        const bool nothingYet = got == -1 && Socket::nothingArrivedYet();
        if (!nothingYet || Clock::now() >= deadline) {
            break;  // closed, failed, or the wait is over
        }
    }
    return have;
}

// Examples: " 80x" gives 80, "65537" gives 1, and "-1" gives 65535 (0x10000 - 1).
std::uint16_t parsePortText(std::string_view text) {
    std::size_t i = 0;
    const auto isSpace = [](char c) {
        return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
    };
    while (i < text.size() && isSpace(text[i])) {
        ++i;
    }
    bool negative = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
        negative = text[i] == '-';
        ++i;
    }
    // Only the low 16 bits are kept, so the number is accumulated modulo 65536.
    std::uint32_t value = 0;
    for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
        // Masking at each step keeps the value below 65536, so value*10+9 always fits 32 bits.
        value = (value * 10U + static_cast<std::uint32_t>(text[i] - '0')) & 0xFFFFU;
    }
    if (negative) {
        value = (0x10000U - value) & 0xFFFFU;
    }
    return static_cast<std::uint16_t>(value);
}

}  // namespace kestrel::connection
