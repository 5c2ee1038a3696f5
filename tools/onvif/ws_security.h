// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// WS-Security's UsernameToken with a password digest, as the camera services ask it: a request
// carries the user, a random nonce, the moment it was made and Base64(SHA-1(nonce + created +
// password)). A token is taken only from the bridge's own user, made within a few minutes of
// the bridge's clock, and only once: a nonce seen before within that time is a replay.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::onvif {

struct UsernameToken {
    std::string user;
    std::string password;  // the digest, in Base64
    std::string passwordType;
    std::string nonce;  // in Base64
    std::string created;
};

// Base64 both ways; nothing for text that is not Base64.
std::string base64(std::span<const std::uint8_t> bytes);
std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text);

// Base64(SHA-1(nonce + created + password)), the digest a client sends.
std::string passwordDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                           std::string_view password);

// An xs:dateTime in UTC ("2026-12-13T15:40:02Z", fractions of a second allowed), or nothing.
std::optional<std::chrono::system_clock::time_point> parseUtcTime(std::string_view text);

class TokenChecker {
public:
    using Clock = std::chrono::system_clock;
    static constexpr std::chrono::minutes kWindow{5};  // either side of the bridge's clock

    TokenChecker(std::string user, std::string password);

    // Empty when the token is taken (its nonce is then spent); otherwise why not, for the log.
    std::string check(const UsernameToken& token, Clock::time_point now);

private:
    const std::string user_;
    const std::string password_;
    std::mutex mutex_;
    std::map<std::string, Clock::time_point> spent_;  // nonce -> when it may be forgotten
};

}  // namespace kestrel::onvif
