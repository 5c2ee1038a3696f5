// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What PendingFile needs of each system: file_io_posix.cpp and file_io_windows.cpp have it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <span>
#include <string_view>

#include "files/pending_file.h"

namespace kestrel::files::native {

struct Created {
    PendingFile::Handle file;  // empty when nothing was made
    PendingError error = PendingError::None;
};

// A new file beside `target` under a name nobody has, made from `prefix`, which goes into `name`.
// With `vanishing` it has no name once made, or loses it when closed, so nothing is left of it
// even after a crash; otherwise it gets the permissions `target` has, or a new file's.
Created createBeside(const std::filesystem::path& target, std::string_view prefix,
                     std::filesystem::path& name, bool vanishing);

struct Written {
    std::size_t count = 0;  // bytes put down
    bool diskFull = false;  // the write stopped for want of space
};
// Writes as much of `bytes` as it can at the current position.
Written writeSome(PendingFile::Native& file, std::span<const std::uint8_t> bytes);
bool seekTo(PendingFile::Native& file, std::uint64_t offset);
// Flushes to disk and closes; false when either failed.
bool flushAndClose(PendingFile::Native& file);
// Puts `from` in the place of `to` in one step and makes that last.
bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to);
void removeFile(const std::filesystem::path& file);

}  // namespace kestrel::files::native
