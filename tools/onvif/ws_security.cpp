// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/onvif/ws_security.h"

#include <nettle/base64.h>
#include <nettle/sha1.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <ctime>

namespace kestrel::onvif {

namespace {

// More nonces than this at once within the window: the oldest are forgotten first. Only tokens
// with the right digest are kept, so only the holder of the password can fill it.
constexpr std::size_t kMostNonces = 100'000;

// Any differing bit survives in `differ` through the OR of XORs, so every byte is compared. Only a
// difference in length returns early.
bool sameText(std::string_view a, std::string_view b) {
    // In time that does not depend on where the two differ.
    if (a.size() != b.size()) {
        return false;
    }
    unsigned char differ = 0;
    for (std::size_t i = 0; i < a.size(); ++i) {
        differ |= static_cast<unsigned char>(a[i] ^ b[i]);
    }
    return differ == 0;
}

// Reads exactly `count` ASCII digits from `at`, with no sign. A text too short or any other
// character gives nothing.
std::optional<int> digits(std::string_view text, std::size_t at, std::size_t count) {
    if (at + count > text.size()) {
        return std::nullopt;
    }
    int value = 0;
    for (std::size_t i = at; i < at + count; ++i) {
        if (text[i] < '0' || text[i] > '9') {
            return std::nullopt;
        }
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::string base64(std::span<const std::uint8_t> bytes) {
    // The length includes padding: a 20-byte SHA-1 digest becomes 28 characters, seven groups of
    // four.
    std::string out(BASE64_ENCODE_RAW_LENGTH(bytes.size()), '\0');
    nettle_base64_encode_raw(out.data(), bytes.size(), bytes.data());
    return out;
}

std::optional<std::vector<std::uint8_t>> fromBase64(std::string_view text) {
    base64_decode_ctx context{};
    nettle_base64_decode_init(&context);
    // The buffer is sized for the most the text could decode to, then cut to what was written. Bad
    // characters or a wrong final group give nothing.
    std::vector<std::uint8_t> out(BASE64_DECODE_LENGTH(text.size()));
    std::size_t length = out.size();
    if (nettle_base64_decode_update(&context, &length, out.data(), text.size(), text.data()) == 0 ||
        nettle_base64_decode_final(&context) == 0) {
        return std::nullopt;
    }
    out.resize(length);
    return out;
}

std::string passwordDigest(std::span<const std::uint8_t> nonce, std::string_view created,
                           std::string_view password) {
    // Base64 of SHA-1 over the nonce's decoded bytes, then the creation time exactly as sent, then
    // the password, with no separators between them.
    sha1_ctx context{};
    nettle_sha1_init(&context);
    nettle_sha1_update(&context, nonce.size(), nonce.data());
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
    nettle_sha1_update(&context, created.size(),
                       reinterpret_cast<const std::uint8_t*>(created.data()));
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
    nettle_sha1_update(&context, password.size(),
                       reinterpret_cast<const std::uint8_t*>(password.data()));
    std::array<std::uint8_t, SHA1_DIGEST_SIZE> digest{};
    nettle_sha1_digest(&context, digest.size(), digest.data());
    return base64(digest);
}

std::optional<std::chrono::system_clock::time_point> parseUtcTime(std::string_view text) {
    // YYYY-MM-DDThh:mm:ss[.fff…]Z
    const auto year = digits(text, 0, 4);
    const auto month = digits(text, 5, 2);
    const auto day = digits(text, 8, 2);
    const auto hour = digits(text, 11, 2);
    const auto minute = digits(text, 14, 2);
    const auto second = digits(text, 17, 2);
    // Six digit groups succeeding means at least 19 characters, and `text.size() < 20` keeps
    // text[19] below in range. A day of 31 passes here for any month and is judged by `date.ok()`.
    // A second of 60 passes and rolls into the next minute.
    if (!year || !month || !day || !hour || !minute || !second || text.size() < 20 ||
        text[4] != '-' || text[7] != '-' || text[10] != 'T' || text[13] != ':' || text[16] != ':' ||
        *month < 1 || *month > 12 || *day < 1 || *day > 31 || *hour > 23 || *minute > 59 ||
        *second > 60 || *year < 1970 || *year > 2200) {
        // Years far off are refused before the system clock's arithmetic could overflow on them.
        return std::nullopt;
    }
    std::size_t at = 19;
    // Fractional digits are checked and dropped, so "…:05.25Z" counts as 5 seconds. A '.' with no
    // digit after it is refused.
    if (text[at] == '.') {
        ++at;
        const std::size_t first = at;
        while (at < text.size() && text[at] >= '0' && text[at] <= '9') {
            ++at;
        }
        if (at == first) {
            return std::nullopt;
        }
    }
    // Only "Z" may follow, so an offset such as "+02:00" is refused.
    if (text.substr(at) != "Z") {
        return std::nullopt;
    }
    const std::chrono::year_month_day date{std::chrono::year{*year},
                                           std::chrono::month{static_cast<unsigned>(*month)},
                                           std::chrono::day{static_cast<unsigned>(*day)}};
    if (!date.ok()) {
        return std::nullopt;
    }
    return std::chrono::sys_days{date} + std::chrono::hours{*hour} + std::chrono::minutes{*minute} +
           std::chrono::seconds{*second};
}

TokenChecker::TokenChecker(std::string user, std::string password)
    : user_(std::move(user)), password_(std::move(password)) {}

// Returns an empty string on success and the reason otherwise. Checks on form and time come first,
// then the digest, and only a token that passed all of them reaches the lock and the spent nonces.
std::string TokenChecker::check(const UsernameToken& token, Clock::time_point now) {
    if (!token.passwordType.ends_with("#PasswordDigest")) {
        return "its password is not a digest";
    }
    const auto nonce = fromBase64(token.nonce);
    // The nonce must be valid base64 and decode to at least 8 bytes.
    if (!nonce || nonce->size() < 8) {
        return "its nonce is missing or too short";
    }
    const auto created = parseUtcTime(token.created);
    if (!created) {
        return "its creation time is missing or not a UTC time";
    }
    // The window is open on both sides, so a client clock up to kWindow ahead of the bridge's
    // still passes.
    if (*created < now - kWindow || *created > now + kWindow) {
        return "it was made more than 5 minutes from the bridge's clock";
    }
    // The digest is checked whatever the user, so that a wrong user takes as long as a wrong
    // password.
    const bool digestRight =
        sameText(passwordDigest(*nonce, token.created, password_), token.password);
    if (!sameText(token.user, user_) || !digestRight) {
        return "the user or the password is wrong";
    }
    // The lookup and the insert run under one lock, so of two requests with the same nonce
    // arriving together, only one passes.
    const std::lock_guard lock(mutex_);
    // Nonces older than the window are refused by their time already: forget them.
    std::erase_if(spent_, [&](const auto& entry) { return entry.second < now; });
    // Nonces are kept by their base64 text as sent, not by their decoded bytes.
    const std::string key(token.nonce);
    if (spent_.contains(key)) {
        return "its nonce was used before: a replay";
    }
    // When the table is full, the entry that expires soonest is dropped, found by scanning all of
    // them.
    if (spent_.size() >= kMostNonces) {
        spent_.erase(
            std::min_element(spent_.begin(), spent_.end(),
                             [](const auto& a, const auto& b) { return a.second < b.second; }));
    }
    spent_.emplace(key, *created + kWindow);
    return {};
}

}  // namespace kestrel::onvif
