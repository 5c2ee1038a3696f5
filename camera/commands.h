// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The camera's commands, each described once: its word on the command line and in the bridge's
// path, the value it takes and what is said of a wrong one, whether its reply is read, and the
// request it builds. The window's handlers, kestrel-cli's parser and --help, and the bridge's
// routes and page all come from this table, so adding a command is one row here.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "protocol/wire.h"

namespace kestrel::camera {

using Byte = std::uint8_t;

// A command's request as it goes on the wire: a few bytes, held by value.
class Request {
public:
    static constexpr std::size_t kMaxSize = 16;

    template <std::size_t N>
    explicit Request(const std::array<Byte, N>& bytes) : size_(N) {
        static_assert(N <= kMaxSize);
        for (std::size_t i = 0; i < N; ++i) {
            bytes_[i] = bytes[i];
        }
    }
    [[nodiscard]] std::span<const Byte> bytes() const { return std::span(bytes_).first(size_); }

private:
    std::array<Byte, kMaxSize> bytes_{};
    std::size_t size_;
};

enum class CommandId { Move, Light, Brightness, Size, Reset };

// What a command's value is: nothing, one of a few words, or a whole number.
enum class ValueKind { None, Word, Number };

// A word a command takes as its value, the number it stands for on the wire, and the label of
// its button on the bridge's page with the name a screen reader and a tooltip give it.
struct ValueWord {
    std::string_view word;
    std::int64_t value;
    std::string_view pageLabel;
    std::string_view pageName;
};

struct CommandInfo {
    CommandId id;
    std::string_view word;  // on the command line, and the bridge's path /api/WORD[/VALUE]
    ValueKind kind;
    std::span<const ValueWord> words;  // the values of a Word command
    std::string_view operand;          // what a missing value is called, "the direction of move"
    std::string_view rule;             // what is said of a value the command does not take
    std::string_view help;             // what --help says of it, one sentence a line
    std::string_view pageLabel;        // its button's label on the page, for a command of no value
    std::string_view pageName;         // and the button's name
    bool readsReply;                   // read after sending, unless the stream runs
    bool limitedByCamera;              // the value must lie within what the camera announced
    Request (*build)(Byte seq, std::int64_t value);
};

// Every command, in the order --help lists them.
std::span<const CommandInfo> commands();
const CommandInfo& command(CommandId id);
// The command of that word; nullptr for any other word.
const CommandInfo* commandNamed(std::string_view word);

// A command with its value, ready to run.
struct CameraCommand {
    const CommandInfo* info = nullptr;
    std::int64_t value = 0;
};

// The command `info` with the value as typed (ignored for a command that takes none); empty,
// with what is wrong in `problem`, for a value it does not take.
std::optional<CameraCommand> withValue(const CommandInfo& info, std::string_view value,
                                       std::string& problem);

// What is wrong with a brightness for a camera whose track bar ends at `maximum`; empty when it
// fits.
std::string brightnessOutOfRange(std::int64_t value, std::int64_t maximum);
// The same for any command: empty unless its value lies outside what this camera takes.
std::string outOfRange(const CameraCommand& command, std::int64_t brightnessMaximum);

// A move held down (an arrow key in the window, a continuous move of the camera services): one
// step at once, the next after a pause, as keyboards repeat, then steadily.
inline constexpr std::chrono::milliseconds kHeldMoveFirstRepeat{400};
inline constexpr std::chrono::milliseconds kHeldMoveRepeat{100};

// How --help lists a command: "move up|down|left|right", "brightness N", "reset".
std::string synopsis(const CommandInfo& info);

}  // namespace kestrel::camera
