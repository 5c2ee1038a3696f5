// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Reading and writing files the same careful way everywhere: a descriptor closed on every way out,
// writes that either put every byte down or say so, and the replacement of a file that never
// leaves it cut short.

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <system_error>

namespace kestrel::files {

// A descriptor, closed when the guard goes.
class UniqueFd {
public:
    UniqueFd() noexcept = default;
    explicit UniqueFd(int fd) noexcept : fd_(fd) {}
    ~UniqueFd();
    UniqueFd(UniqueFd&& other) noexcept;
    UniqueFd& operator=(UniqueFd&& other) noexcept;
    UniqueFd(const UniqueFd&) = delete;
    UniqueFd& operator=(const UniqueFd&) = delete;

    [[nodiscard]] int get() const noexcept { return fd_; }
    [[nodiscard]] bool isOpen() const noexcept { return fd_ >= 0; }
    // Closes now and tells whether that worked: some file systems report a failed write only at
    // close. Closing a guard that holds nothing succeeds.
    bool close() noexcept;

private:
    int fd_ = -1;
};

// Opens an existing file for reading, as bytes; !isOpen() with errno set when it cannot.
UniqueFd openForReading(const std::filesystem::path& file);

// Writes every byte, going on after interruptions. False on a failed write, and on one that takes
// nothing, which would otherwise never finish.
bool writeAll(int fd, std::span<const std::uint8_t> bytes);
bool writeAll(int fd, std::string_view text);

// What readUpTo read: the bytes, and the error number of a read that failed (0 when none did).
struct ReadOutcome {
    std::string bytes;
    int error = 0;
};

// Reads from `fd` until its end, until more than `limit` bytes are in hand, or, when `stopAt` is
// given, until that byte has been read. Goes on after interruptions; a pipe works as well as a
// file.
ReadOutcome readUpTo(int fd, std::size_t limit, std::optional<char> stopAt = std::nullopt);

// The path a link names, followed to the end, so that the file it names is the one replaced and
// the link stays; the path itself when it cannot be resolved.
std::filesystem::path followLinks(const std::filesystem::path& path);

// Creates the folder and any missing parents with `mode`. True when the folder exists afterwards.
bool makeDirectories(const std::filesystem::path& dir, mode_t mode);

// The permissions a new file gets: 0666 less the process's umask, read without changing it (other
// threads may be creating files at the same moment).
mode_t newFileMode();

enum class ReplaceResult {
    Replaced,
    CannotCreate,  // the target may not be replaced, or no file can be made beside it
    CannotWrite,   // a write, flush or rename failed
};

struct ReplaceOptions {
    // The new file's permissions. Without them an existing file's are kept and a new file gets
    // newFileMode().
    std::optional<mode_t> mode;
    // An existing target that is not a regular file, that this process may not write, or whose
    // permissions deny its owner writing, is CannotCreate: the target stays as it is. The owner's
    // bits count even for an administrator, whose writes never fail: a file its owner made
    // read-only is not to be replaced.
    bool refuseUnwritableTarget = true;
    // The same for a folder whose permissions deny its owner writing.
    bool refuseUnwritableFolder = false;
    // When no temporary file can be made beside the target (a folder that lets the file be
    // written but nothing be created), the target itself is written in place: created or
    // emptied, then written. A failed or short write is still CannotWrite, but the old contents
    // are gone by then.
    bool writeInPlaceAsLastResort = false;
    // Start of the temporary file's name; XXXXXX is added. Short, so that any target name works.
    std::string_view temporaryPrefix = ".kestrel-";
    // When not empty, an existing target is first renamed to its name with this added (kept aside
    // rather than destroyed), in the same step that puts the new file in its place.
    std::string_view setAsideSuffix;
};

// Replaces the file at `path` (a link is followed) with `bytes`: they are written to a new file
// beside it, flushed to disk, renamed over the target, and the folder is flushed so the rename
// lasts. On any failure the target is as it was and no temporary file is left behind.
ReplaceResult replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const ReplaceOptions& options = {});
ReplaceResult replaceFile(const std::filesystem::path& path, std::string_view text,
                          const ReplaceOptions& options = {});
// The same, telling why it failed in the system's words (`reason` is cleared on success).
ReplaceResult replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const ReplaceOptions& options, std::error_code& reason);

// Why no file could be saved at `path`, when that shows without writing anything: its folder is
// missing or is no folder, or the path is a folder or a file that may not be replaced. Empty when
// nothing stands in the way; a save may still fail (a full disk, say). For failing at once, before
// a wait that would end in that failure.
std::error_code whyNotSaveable(const std::filesystem::path& path);

}  // namespace kestrel::files
