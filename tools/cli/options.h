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

#include "protocol/wire.h"

namespace kestrel::cli {

struct MoveCommand {
    protocol::MoveDirection direction = protocol::MoveDirection::Up;
};
struct LightCommand {
    bool on = false;
};
struct BrightnessCommand {
    std::int64_t value = 0;  // checked against the camera's maximum once logged on
};
struct SizeCommand {
    protocol::Byte sizeCode = 0;  // one of protocol::kStreamSizes
};
struct ResetCommand {};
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
struct ServeCommand {
    std::string address = "127.0.0.1";
    std::uint16_t port = 8080;
    std::optional<std::filesystem::path> tokenFile;  // needed unless on loopback
    unsigned maxClients = 64;
};

using Command =
    std::variant<MoveCommand, LightCommand, BrightnessCommand, SizeCommand, ResetCommand,
                 SnapshotCommand, RecordCommand, StatsCommand, ServeCommand>;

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

// A command that is a word and one value, as the command line and the HTTP bridge both name
// them: move up|down|left|right, light on|off, brightness N, size WxH. Empty otherwise, with what
// is wrong in `problem`.
std::optional<Command> valueCommand(std::string_view word, std::string_view value,
                                    std::string& problem);

// What is wrong with a brightness for a camera whose track bar ends at `maximum`; empty when it
// fits.
std::string brightnessOutOfRange(std::int64_t value, std::int64_t maximum);

inline constexpr std::string_view kProgramName = "kestrel-cli";

// The one-line synopsis shown with a usage error.
std::string_view usageLine();
// The full manual shown by --help.
std::string_view helpText();

}  // namespace kestrel::cli
