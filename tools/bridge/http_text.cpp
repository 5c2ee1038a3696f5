// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/http_text.h"

#include <cctype>

namespace kestrel::bridge {

namespace {

char lower(char c) {
    // The cast to unsigned char keeps bytes above 127 from reaching std::tolower as negative
    // values, which it does not accept.
    return static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
}

int hexValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    const char l = lower(c);
    if (l >= 'a' && l <= 'f') {
        return l - 'a' + 10;
    }
    return -1;
}

// Every '%' must be followed by two hex digits, or nothing is returned: "%2F" gives '/', while
// "%2" at the end or "%zz" fails. With plusIsSpace set, "a+b" turns into "a b".
std::optional<std::string> percentDecoded(std::string_view text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size()) {
                return std::nullopt;
            }
            const int high = hexValue(text[i + 1]);
            const int low = hexValue(text[i + 2]);
            if (high < 0 || low < 0) {
                return std::nullopt;
            }
            out.push_back(static_cast<char>(high * 16 + low));
            i += 2;
        } else if (c == '+' && plusIsSpace) {
            out.push_back(' ');
        } else {
            out.push_back(c);
        }
    }
    return out;
}

}  // namespace

bool equalsIgnoringCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

Answer textAnswer(int status, std::string_view line) {
    Answer answer;
    answer.status = status;
    answer.body = std::string(line) + "\n";
    return answer;
}

// Any status not listed here gets "Unknown".
std::string_view reasonPhrase(int status) {
    switch (status) {
        case 200:
            return "OK";
        case 204:
            return "No Content";
        case 301:
            return "Moved Permanently";
        case 400:
            return "Bad Request";
        case 401:
            return "Unauthorized";
        case 404:
            return "Not Found";
        case 405:
            return "Method Not Allowed";
        case 408:
            return "Request Timeout";
        case 413:
            return "Content Too Large";
        case 414:
            return "URI Too Long";
        case 431:
            return "Request Header Fields Too Large";
        case 501:
            return "Not Implemented";
        case 502:
            return "Bad Gateway";
        case 503:
            return "Service Unavailable";
        case 505:
            return "HTTP Version Not Supported";
        default:
            return "Unknown";
    }
}

// Content-Length counts the body even for HEAD, which drops only the body itself. A 204 gets
// neither Content-Type nor Content-Length. Keep-alive is sent only when the caller allows it and
// the answer does not ask to close.
std::string answerBytes(const Answer& answer, bool keepAlive, bool head) {
    std::string bytes = "HTTP/1.1 " + std::to_string(answer.status) + " " +
                        std::string(reasonPhrase(answer.status)) + "\r\n";
    if (answer.status != 204) {
        bytes += "Content-Type: " + answer.contentType + "\r\n";
        bytes += "Content-Length: " + std::to_string(answer.body.size()) + "\r\n";
    }
    // Extra headers follow the content headers in their given order, with no check against those
    // already written.
    for (const auto& [name, value] : answer.headers) {
        bytes.append(name).append(": ").append(value).append("\r\n");
    }
    bytes += keepAlive && !answer.close ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
    bytes += "\r\n";
    if (!head) {
        bytes += answer.body;
    }
    return bytes;
}

bool sameToken(std::string_view given, std::string_view expected) {
    // A length mismatch is recorded up front, yet the loop still runs over all of expected,
    // padding a short given with NUL bytes, so the time depends on the expected length alone.
    unsigned difference = given.size() == expected.size() ? 0U : 1U;
    for (std::size_t i = 0; i < expected.size(); ++i) {
        const char g = i < given.size() ? given[i] : '\0';
        difference |= static_cast<unsigned>(static_cast<unsigned char>(g) ^
                                            static_cast<unsigned char>(expected[i]));
    }
    return difference == 0;
}

bool bearerMatches(std::string_view authorization, std::string_view token) {
    constexpr std::string_view scheme = "bearer";
    // Index 6 must hold a space after the six-letter scheme, so "Bearer" alone or "Bearerx..." is
    // refused.
    if (authorization.size() <= scheme.size() ||
        !equalsIgnoringCase(authorization.substr(0, scheme.size()), scheme) ||
        authorization[scheme.size()] != ' ') {
        return false;
    }
    std::string_view given = authorization.substr(scheme.size());
    // Only spaces are trimmed on either side; tabs stay part of the compared text.
    while (!given.empty() && given.front() == ' ') {
        given.remove_prefix(1);
    }
    while (!given.empty() && given.back() == ' ') {
        given.remove_suffix(1);
    }
    return sameToken(given, token);
}

std::optional<Target> splitTarget(std::string_view target) {
    if (target.empty() || target.front() != '/') {
        return std::nullopt;
    }
    const auto mark = target.find('?');
    // Only the path is decoded, and '+' stays a plus there. A decoded NUL, as from "%00", refuses
    // the whole target.
    auto path = percentDecoded(target.substr(0, mark), false);
    if (!path || path->find('\0') != std::string::npos) {
        return std::nullopt;
    }
    return Target{std::move(*path), mark == std::string_view::npos
                                        ? std::string()
                                        : std::string(target.substr(mark + 1))};
}

// Names are compared as sent, not decoded, and the first pair with the name wins; a pair without
// '=' gives an empty value. A bad escape in the matching value also gives nothing. Example:
// "a=1&token=x%2By" asked for "token" gives "x+y".
std::optional<std::string> queryValue(std::string_view query, std::string_view name) {
    while (!query.empty()) {
        const auto amp = query.find('&');
        const std::string_view pair = query.substr(0, amp);
        const auto equals = pair.find('=');
        if (pair.substr(0, equals) == name) {
            return percentDecoded(
                equals == std::string_view::npos ? std::string_view() : pair.substr(equals + 1),
                true);
        }
        query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    }
    return std::nullopt;
}

}  // namespace kestrel::bridge
