// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "connection/listener.h"

#include <utility>

// What both systems share; listening, accepting and waiting are in listener_posix.cpp and
// listener_windows.cpp.

namespace kestrel::connection {

Listener::~Listener() = default;

Listener::Listener(Listener&& other) noexcept
    : listening_(std::move(other.listening_)), port_(std::exchange(other.port_, 0)) {}

Listener& Listener::operator=(Listener&& other) noexcept {
    listening_ = std::move(other.listening_);
    port_ = std::exchange(other.port_, 0);
    return *this;
}

}  // namespace kestrel::connection
