// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The command line of kestrel-cli: connection options and the commands to run, in order.
// Everything the camera does not decide is checked here, before any connection is made.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "camera/commands.h"
#include "tools/bridge/bridge.h"

namespace kestrel::cli {

struct SnapshotCommand {
    std::filesystem::path file;
};
// Exactly one of the two limits is set.
struct RecordCommand {
    // A video file (.mkv, .avi), or a folder for one JPEG file a frame.
    std::filesystem::path target;
    std::uint64_t frames = 0;
    std::chrono::milliseconds duration{0};
};
struct StatsCommand {
    std::chrono::milliseconds duration{0};
};
// Serves the camera over HTTP until interrupted; always the last command.
using ServeCommand = bridge::ServeOptions;

// A camera command of the table (its value checked against the camera's maximum once logged
// on), or one of kestrel-cli's own.
using Command =
    std::variant<camera::CameraCommand, SnapshotCommand, RecordCommand, StatsCommand, ServeCommand>;

struct Invocation {
    // Options not given fall back to the stored settings.
    std::optional<std::string> address;
    std::optional<std::string> port;
    std::optional<std::string> user;
    std::optional<std::filesystem::path> passwordFile;
    bool verbose = false;
    bool help = false;
    bool version = false;
    std::vector<Command> commands;
};

// Either the invocation or what is wrong with the command line.
struct ParsedArguments {
    Invocation invocation;
    std::string usageError;  // empty when the command line is good
};

// `args` are the words after the program name.
ParsedArguments parseArguments(std::span<const std::string> args);

inline constexpr std::string_view kProgramName = "kestrel-cli";

// The one-line synopsis shown with a usage error.
std::string_view usageLine();
// The full manual shown by --help.
std::string_view helpText();

}  // namespace kestrel::cli
