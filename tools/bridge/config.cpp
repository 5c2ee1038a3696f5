// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/bridge/config.h"

#include <array>
#include <charconv>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>

#include "connection/socket.h"

namespace kestrel::bridge {

namespace {

// This is matched as literal text at the start of a value. Nothing else in the value is expanded.
constexpr std::string_view kCredentials = "${CREDENTIALS_DIRECTORY}";
// A config file is a few lines; anything much larger is not one.
constexpr std::uintmax_t kMaxConfigBytes = std::uintmax_t{64} * 1024;

// The trailing '\r' is stripped too, so CRLF files parse. Example: "\tport = 1600 \r" becomes
// "port = 1600".
std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return text;
}

// The whole text must be digits. "", "80x", " 80", "-1" and "+80" all give nullopt, as does a
// value too large for unsigned.
std::optional<unsigned> wholeNumber(std::string_view text) {
    unsigned value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

// The path as written, or with the credentials folder in front.
std::optional<std::filesystem::path> pathOf(std::string_view value, const Environment& environment,
                                            std::string& failure) {
    // The prefix is replaced by plain concatenation. Example: with the folder "/run/x",
    // "${CREDENTIALS_DIRECTORY}/token" becomes "/run/x/token".
    if (!value.starts_with(kCredentials)) {
        return std::filesystem::path(value);
    }
    // A null environment function counts as the variable being unset.
    const auto folder = environment ? environment("CREDENTIALS_DIRECTORY") : std::nullopt;
    if (!folder || folder->empty()) {
        failure = std::string(kCredentials) + " is not set: the service manager sets it";
        return std::nullopt;
    }
    return std::filesystem::path(*folder + std::string(value.substr(kCredentials.size())));
}

}  // namespace

// A name is 1 to 64 characters, so it fits in a URL path segment unescaped.
bool validCameraName(std::string_view name) {
    if (name.empty() || name.size() > 64) {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
                        (c >= '0' && c <= '9') || c == '-' || c == '_';
        if (!ok) {
            return false;
        }
    }
    // These paths are the bridge's own.
    return name != "api" && name != "metrics" && name != "healthz";
}

std::string setListen(std::string_view value, ServeOptions& options) {
    const auto colon = value.rfind(':');
    const auto port =
        colon == std::string_view::npos ? std::nullopt : wholeNumber(value.substr(colon + 1));
    if (!port || *port > 65535 || !connection::parseAddressText(value.substr(0, colon))) {
        return "--listen takes an IPv4 ADDRESS:PORT, say 127.0.0.1:8080";
    }
    options.address = std::string(value.substr(0, colon));
    options.port = static_cast<std::uint16_t>(*port);
    return {};
}

// The count is taken only from 1 to 10000. Zero, text or anything larger is refused with the
// message.
std::string setMaxClients(std::string_view value, ServeOptions& options) {
    const auto count = wholeNumber(value);
    if (!count || *count < 1 || *count > 10000) {
        return "--max-clients takes a number from 1 to 10000";
    }
    options.maxClients = *count;
    return {};
}

bool isLoopback(std::string_view address) {
    const auto parsed = connection::parseAddressText(address);
    std::array<std::uint8_t, 4> bytes{};
    if (parsed) {
        std::memcpy(bytes.data(), &*parsed, bytes.size());  // network order: first byte first
    }
    return parsed && bytes[0] == 127;
}

bool cameraServicesAllowed(const ServeOptions& options) {
    return !options.onvifUser.empty() || isLoopback(options.address);
}

// "off" clears the port. Otherwise the value must be 1 to 65535.
std::string setRtspPort(std::string_view value, ServeOptions& options) {
    if (value == "off") {
        options.rtspPort.reset();
        return {};
    }
    const auto port = wholeNumber(value);
    if (!port || *port < 1 || *port > 65535) {
        return "--rtsp-port takes a port from 1 to 65535, or off";
    }
    options.rtspPort = static_cast<std::uint16_t>(*port);
    return {};
}

std::string addCamera(std::string_view value, ServeOptions& options) {
    const auto equals = value.find('=');
    const std::string_view name = value.substr(0, equals);
    std::string rule =
        "--camera takes NAME=ADDRESS[:PORT], NAME of letters, digits, - and _ (not api, metrics "
        "or healthz), say garden=192.168.1.20:1600";
    if (equals == std::string_view::npos || !validCameraName(name)) {
        return rule;
    }
    std::string_view where = value.substr(equals + 1);
    CameraConfig camera;
    camera.name = std::string(name);
    if (const auto colon = where.find(':'); colon != std::string_view::npos) {
        const auto port = wholeNumber(where.substr(colon + 1));
        if (!port || *port < 1 || *port > 65535) {
            return rule;
        }
        camera.port = std::string(where.substr(colon + 1));
        where = where.substr(0, colon);
    }
    if (!connection::parseAddressText(where)) {
        return rule;
    }
    camera.address = std::string(where);
    // Names are checked against the cameras already given, by flag or by file.
    for (const CameraConfig& other : options.cameras) {
        if (other.name == camera.name) {
            return "--camera " + camera.name + " is named twice";
        }
    }
    options.cameras.push_back(std::move(camera));
    return {};
}

std::optional<std::string> systemEnvironment(std::string_view name) {
    // NOLINTNEXTLINE(concurrency-mt-unsafe): read once, before any thread starts
    const char* value = std::getenv(std::string(name).c_str());
    if (value == nullptr) {
        return std::nullopt;
    }
    return std::string(value);
}

// A "[camera NAME]" line points camera at a new entry. Keys before any section set the global
// options and keys after it set that camera. There is no way back to the global keys. camera
// always points at back() just after push_back, so a reallocation cannot leave it dangling.
std::string parseConfig(std::string_view text, std::string_view name, ServeOptions& options,
                        const Environment& environment) {
    CameraConfig* camera = nullptr;
    int lineNumber = 0;
    while (!text.empty()) {
        ++lineNumber;
        const auto end = text.find('\n');
        const std::string_view line = trimmed(text.substr(0, end));
        // A last line without a newline is still read, and then the loop ends.
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
        const auto failed = [&](const std::string& what) {
            return std::string(name) + ":" + std::to_string(lineNumber) + ": " + what;
        };
        // Comments take a whole line. A '#' after a value stays part of the value.
        if (line.empty() || line.front() == '#' || line.front() == ';') {
            continue;
        }
        if (line.front() == '[') {
            constexpr std::string_view kSection = "[camera ";
            if (!line.starts_with(kSection) || line.back() != ']') {
                return failed("a section is [camera NAME]");
            }
            // This is the text between "[camera " and "]", trimmed. Example: "[camera  garden ]"
            // gives "garden".
            const std::string_view cameraName =
                trimmed(line.substr(kSection.size(), line.size() - kSection.size() - 1));
            if (!validCameraName(cameraName)) {
                return failed(
                    "a camera's NAME is letters, digits, - and _ (not api, metrics or "
                    "healthz)");
            }
            // The duplicate check also covers cameras added earlier with --camera.
            for (const CameraConfig& other : options.cameras) {
                if (other.name == cameraName) {
                    return failed("camera " + std::string(cameraName) + " is named twice");
                }
            }
            // Only the name is set here. The address is checked once the whole file is read,
            // because it may come on any line of the section.
            options.cameras.push_back(CameraConfig{std::string(cameraName), {}, {}, {}, {}, {}});
            camera = &options.cameras.back();
            continue;
        }
        const auto equals = line.find('=');
        if (equals == std::string_view::npos) {
            return failed("a line is KEY = VALUE, a [camera NAME] or a # comment");
        }
        const std::string_view key = trimmed(line.substr(0, equals));
        const std::string_view value = trimmed(line.substr(equals + 1));
        std::string problem;
        if (camera == nullptr) {
            if (key == "listen") {
                problem = setListen(value, options);
            } else if (key == "max-clients") {
                problem = setMaxClients(value, options);
            } else if (key == "token-file") {
                // On failure pathOf fills problem, which is returned below.
                if (auto path = pathOf(value, environment, problem)) {
                    options.tokenFile = std::move(*path);
                }
            } else if (key == "rtsp-port") {
                problem = setRtspPort(value, options);
            } else if (key == "discovery") {
                if (value == "on" || value == "off") {
                    options.discovery = value == "on";
                } else {
                    problem = "discovery takes on or off";
                }
            } else if (key == "onvif-user") {
                options.onvifUser = std::string(value);
            } else if (key == "onvif-password-file") {
                if (auto path = pathOf(value, environment, problem)) {
                    options.onvifPasswordFile = std::move(*path);
                }
            } else {
                problem = "unknown key " + std::string(key) +
                          " (before any [camera NAME]: listen, token-file, max-clients, "
                          "rtsp-port, onvif-user, onvif-password-file, discovery)";
            }
        } else if (key == "address") {
            if (!connection::parseAddressText(value)) {
                problem = "address takes an IPv4 address, say 192.168.1.20";
            }
            camera->address = std::string(value);
        } else if (key == "port") {
            const auto port = wholeNumber(value);
            if (!port || *port < 1 || *port > 65535) {
                problem = "port takes a number from 1 to 65535";
            }
            camera->port = std::string(value);
        } else if (key == "user") {
            camera->user = std::string(value);
        } else if (key == "password-file") {
            if (auto path = pathOf(value, environment, problem)) {
                camera->passwordFile = std::move(*path);
            }
        } else {
            problem = "unknown key " + std::string(key) +
                      " (in a [camera NAME]: address, port, user, password-file)";
        }
        if (!problem.empty()) {
            return failed(problem);
        }
    }
    // A section missing an address is reported without a line number, since it has no single line.
    for (const CameraConfig& each : options.cameras) {
        if (each.address.empty()) {
            return std::string(name) + ": camera " + each.name + " has no address";
        }
    }
    return {};
}

std::string readConfig(const std::filesystem::path& file, ServeOptions& options,
                       const Environment& environment) {
    std::error_code error;
    // The size is checked before reading, so a large file or a device is never loaded into memory.
    const auto size = std::filesystem::file_size(file, error);
    if (error) {
        return "Cannot read the config file " + file.string() + ": " + error.message() + ".";
    }
    if (size > kMaxConfigBytes) {
        return "The config file " + file.string() + " is too large for one.";
    }
    // The file is read in binary, so '\r' survives for trimmed() to strip.
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    if (!in && !in.eof()) {
        return "Cannot read the config file " + file.string() + ".";
    }
    return parseConfig(text.str(), file.string(), options, environment);
}

}  // namespace kestrel::bridge
