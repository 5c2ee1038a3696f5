// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bridge's HTTP texts, apart from any socket: answers as bytes, the token check, the parts of
// a request target. The server and the tests share them.

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kestrel::bridge {

using HeaderLines = std::vector<std::pair<std::string, std::string>>;

struct Answer {
    int status = 200;
    std::string contentType = "text/plain; charset=utf-8";
    std::string body;
    HeaderLines headers;
    bool close = false;  // the connection ends after it
};

// A one-line text answer, as every error is.
Answer textAnswer(int status, std::string_view line);

std::string_view reasonPhrase(int status);

// The status line and headers of an answer, with its body unless `head`.
std::string answerBytes(const Answer& answer, bool keepAlive, bool head);

// Equal texts take the same time to compare whatever the first difference.
bool sameToken(std::string_view given, std::string_view expected);

// Whether an Authorization header carries the token; the scheme's case does not matter.
bool bearerMatches(std::string_view authorization, std::string_view token);

struct Target {
    std::string path;   // percent-decoded
    std::string query;  // as sent
};
// Empty for a target that is not an absolute path or does not decode.
std::optional<Target> splitTarget(std::string_view target);

// A query parameter's decoded value.
std::optional<std::string> queryValue(std::string_view query, std::string_view name);

bool equalsIgnoringCase(std::string_view a, std::string_view b);

}  // namespace kestrel::bridge
