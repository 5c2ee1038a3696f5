// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bridge's options, from the command line or a config file: one file for the listening
// address, the token, the limits and the cameras, so that a service needs no command line.
//
//     listen = 0.0.0.0:8080
//     token-file = ${CREDENTIALS_DIRECTORY}/token
//     max-clients = 64
//     rtsp-port = 8554
//     onvif-user = vms
//     onvif-password-file = ${CREDENTIALS_DIRECTORY}/onvif
//     [camera garden]
//     address = 192.168.1.20
//     port = 1600
//     user = admin
//     password-file = ${CREDENTIALS_DIRECTORY}/garden

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "tools/bridge/bridge.h"

namespace kestrel::bridge {

// The value of an environment variable, if set.
using Environment = std::function<std::optional<std::string>(std::string_view)>;

// Whether the address is on this machine alone (127.0.0.0/8): there the bridge asks no token.
bool isLoopback(std::string_view address);
// Whether RTSP and the camera services may serve: with a user of the bridge's own, or on loopback
// without one, as the bridge's own rules allow there.
bool cameraServicesAllowed(const ServeOptions& options);

// Each option's rule, in the words the command line and the file share. An empty text when the
// value is taken.
std::string setListen(std::string_view value, ServeOptions& options);
std::string setMaxClients(std::string_view value, ServeOptions& options);
// A port, or "off" for no RTSP.
std::string setRtspPort(std::string_view value, ServeOptions& options);
// "NAME=ADDRESS[:PORT]".
std::string addCamera(std::string_view value, ServeOptions& options);
bool validCameraName(std::string_view name);

// Reads the file into `options`; "FILE:LINE: what is wrong" on failure. A path that starts with
// ${CREDENTIALS_DIRECTORY} takes that variable's value.
std::string readConfig(const std::filesystem::path& file, ServeOptions& options,
                       const Environment& environment);
// The same, from text already read (`name` says where it came from).
std::string parseConfig(std::string_view text, std::string_view name, ServeOptions& options,
                        const Environment& environment);

// The system's environment.
std::optional<std::string> systemEnvironment(std::string_view name);

}  // namespace kestrel::bridge
