// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "camera/commands.h"

#include <charconv>
#include <stdexcept>

namespace kestrel::camera {

namespace {

namespace p = kestrel::protocol;

// The low byte of a value that travels as one byte, as the window's Tags do.
Byte lowByte(std::int64_t value) {
    // Keeps only the bottom eight bits, so 258 (0x102) becomes 2 and -1 becomes 0xFF.
    return static_cast<Byte>(value & 0xFF);
}

// Turns the protocol enum into its underlying integer so the constexpr value tables below can hold
// it in the same column as plain codes.
constexpr std::int64_t number(p::MoveDirection direction) {
    return static_cast<std::int64_t>(direction);
}
constexpr std::int64_t number(p::StatusLight light) {
    return static_cast<std::int64_t>(light);
}

// Each row pairs the word a user types with the code that is sent. Name and code are read by index
// from the protocol's own table, so both tables stay in the same order.
constexpr std::array<ValueWord, 4> kDirections{{
    {p::kMoveDirections[0].name, number(p::kMoveDirections[0].direction), "&#9650;", "Move up"},
    {p::kMoveDirections[1].name, number(p::kMoveDirections[1].direction), "&#9660;", "Move down"},
    {p::kMoveDirections[2].name, number(p::kMoveDirections[2].direction), "&#9664;", "Move left"},
    {p::kMoveDirections[3].name, number(p::kMoveDirections[3].direction), "&#9654;", "Move right"},
}};
constexpr std::array<ValueWord, 2> kLightStates{{
    {"on", number(p::StatusLight::On), "Light on", "Light on"},
    {"off", number(p::StatusLight::Off), "Light off", "Light off"},
}};
constexpr std::array<ValueWord, 3> kSizes{{
    {p::kStreamSizes[0].name, p::kStreamSizes[0].code, "S", "Size 160x120"},
    {p::kStreamSizes[1].name, p::kStreamSizes[1].code, "M", "Size 320x240"},
    {p::kStreamSizes[2].name, p::kStreamSizes[2].code, "L", "Size 640x480"},
}};

// Each row's lambda gets the sequence byte and the already parsed value and builds the request.
// Rows whose value travels as one byte pass it through lowByte. Brightness is the only row with
// its second flag set.
const std::array<CommandInfo, 5> kCommands{{
    {CommandId::Move,
     "move",
     ValueKind::Word,
     kDirections,
     "the direction of move",
     "move takes up, down, left or right",
     "Turns the camera one step.",
     {},
     {},
     true,
     false,
     [](Byte seq, std::int64_t value) { return Request(p::buildMoveCamera(seq, lowByte(value))); }},
    {CommandId::Light,
     "light",
     ValueKind::Word,
     kLightStates,
     "on or off after light",
     "light takes on or off",
     "Switches the status light. Its reply is not read.",
     {},
     {},
     false,
     false,
     [](Byte seq, std::int64_t value) {
         return Request(p::buildSetStatusLight(seq, lowByte(value)));
     }},
    {CommandId::Brightness,
     "brightness",
     ValueKind::Number,
     {},
     "the value of brightness",
     "brightness takes a whole number",
     "Sets the brightness, from 0 to the maximum the camera announced at\n"
     "logon. A value outside that range is refused before anything is sent.",
     {},
     {},
     true,
     true,
     [](Byte seq, std::int64_t value) {
         // Narrowed to 32 bits here without any range check; the check against the camera's
         // maximum is done only by outOfRange.
         return Request(p::buildSetBrightness(seq, static_cast<std::int32_t>(value)));
     }},
    {CommandId::Size,
     "size",
     ValueKind::Word,
     kSizes,
     "the size after size",
     "size takes 160x120, 320x240 or 640x480",
     "Selects the stream size. Its reply is not read.",
     {},
     {},
     false,
     false,
     [](Byte seq, std::int64_t value) {
         return Request(p::buildSelectStream(seq, lowByte(value)));
     }},
    {CommandId::Reset,
     "reset",
     ValueKind::None,
     {},
     {},
     {},
     "Restores the camera's defaults.",
     "&#8634;",
     "Reset",
     true,
     false,
     [](Byte seq, std::int64_t /*value*/) { return Request(p::buildResetCamera(seq)); }},
}};

}  // namespace

std::span<const CommandInfo> commands() {
    return kCommands;
}

// Linear search over the table; an id with no row throws, so every CommandId is expected to have
// exactly one entry.
const CommandInfo& command(CommandId id) {
    for (const CommandInfo& info : kCommands) {
        if (info.id == id) {
            return info;
        }
    }
    throw std::logic_error("a command id without a row in the table");
}

// Exact, case-sensitive comparison; an unknown or empty word gives nullptr rather than throwing.
const CommandInfo* commandNamed(std::string_view word) {
    for (const CommandInfo& info : kCommands) {
        if (info.word == word) {
            return &info;
        }
    }
    return nullptr;
}

// On success the result points back at info, a row of the static table, and problem is left
// untouched. On failure problem receives the row's rule text and nullopt is returned.
std::optional<CameraCommand> withValue(const CommandInfo& info, std::string_view value,
                                       std::string& problem) {
    switch (info.kind) {
        case ValueKind::None:
            // A command without a value ignores whatever text was passed.
            return CameraCommand{&info, 0};
        case ValueKind::Word:
            // The stored value is the table's code, not the typed text, so "off" yields
            // number(StatusLight::Off).
            for (const ValueWord& word : info.words) {
                if (value == word.word) {
                    return CameraCommand{&info, word.value};
                }
            }
            break;
        case ValueKind::Number: {
            std::int64_t parsed = 0;
            const auto [end, error] =
                std::from_chars(value.data(), value.data() + value.size(), parsed);
            // from_chars accepts a leading minus but not a plus or spaces. Requiring end to reach
            // the last character rejects "12x", and overflow reports an error, so it is refused
            // too. "-3" parses here and is caught later by the range check.
            if (!value.empty() && error == std::errc{} && end == value.data() + value.size()) {
                return CameraCommand{&info, parsed};
            }
            break;
        }
    }
    problem = std::string(info.rule);
    return std::nullopt;
}

// Gives an empty string when the value is in range. Value 300 with maximum 255 gives "Brightness
// 300 is out of range: this camera takes 0 to 255."
std::string brightnessOutOfRange(std::int64_t value, std::int64_t maximum) {
    if (value >= 0 && value <= maximum) {
        return {};
    }
    return "Brightness " + std::to_string(value) + " is out of range: this camera takes 0 to " +
           std::to_string(maximum) + ".";
}

std::string outOfRange(const CameraCommand& command, std::int64_t brightnessMaximum) {
    // A command with no row, or one not limited by the camera, always passes.
    if (command.info == nullptr || !command.info->limitedByCamera) {
        return {};
    }
    return brightnessOutOfRange(command.value, brightnessMaximum);
}

// Builds a usage line, for example "light on|off", "brightness N" or just "reset".
std::string synopsis(const CommandInfo& info) {
    std::string text(info.word);
    switch (info.kind) {
        case ValueKind::None:
            break;
        case ValueKind::Number:
            text += " N";
            break;
        case ValueKind::Word:
            for (std::size_t i = 0; i < info.words.size(); ++i) {
                // The first word follows a space and each later one a bar.
                text += (i == 0 ? " " : "|");
                text += info.words[i].word;
            }
            break;
    }
    return text;
}

}  // namespace kestrel::camera
