// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A file that is written over a long time (a recording) and must never be found half-written under
// its name: it grows beside its final name and is put in place only when it is complete.

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string_view>

namespace kestrel::files {

enum class PendingError {
    None,
    CannotCreate,  // the target may not be replaced, or no file can be made beside it
    DiskFull,      // no room left on the disk
    CannotWrite,   // any other failed write, seek, flush or rename
};

class PendingFile {
public:
    // Creates an empty file beside `target` (a link is followed) under a name made from
    // `temporaryPrefix`. An existing target that is not a regular file, or that may not be
    // written, is refused: error() is then CannotCreate and nothing is made.
    PendingFile(const std::filesystem::path& target, std::string_view temporaryPrefix);
    // Removes the file unless it was committed.
    ~PendingFile();
    PendingFile(const PendingFile&) = delete;
    PendingFile& operator=(const PendingFile&) = delete;

    [[nodiscard]] bool isOpen() const;
    // The first failure; once there is one, every later call fails too.
    [[nodiscard]] PendingError error() const { return error_; }

    // Writes every byte at the current position. A write that finds the disk full first gives
    // back the space held aside (reserve()) and goes on with it.
    bool write(std::span<const std::uint8_t> bytes);
    bool seek(std::uint64_t offset);
    [[nodiscard]] std::uint64_t position() const { return position_; }
    [[nodiscard]] std::uint64_t size() const { return size_; }

    // Holds at least `bytes` of disk space aside, in a second file beside the target, for what
    // must still be written when the disk fills up (a file's closing index). DiskFull when the
    // disk has no room for it, which is the moment to finish; CannotWrite when it fails otherwise.
    PendingError reserve(std::uint64_t bytes);
    // True once the space held aside has been given back to a write: finish now.
    [[nodiscard]] bool usedReserve() const { return usedReserve_; }
    // Gives the space held aside back, for the last writes.
    void releaseReserve();

    // Flushes the file to disk, closes it and renames it over the target, then flushes the
    // folder. On failure the target is as it was; the file is removed, unless it was whole and
    // only the rename failed: then it stays under its temporary name, keptAt().
    bool commit();
    [[nodiscard]] const std::filesystem::path& keptAt() const { return keptAt_; }
    // Removes the file now.
    void discard();

    struct Native;  // each system's handle
    struct NativeDeleter {
        void operator()(Native* file) const;  // closes without flushing
    };
    using Handle = std::unique_ptr<Native, NativeDeleter>;

private:
    bool fail(PendingError error);

    std::filesystem::path target_;
    std::filesystem::path temporary_;
    Handle file_;
    std::filesystem::path keptAt_;
    Handle reserve_;
    std::uint64_t reserved_ = 0;
    std::uint64_t position_ = 0;
    std::uint64_t size_ = 0;
    PendingError error_ = PendingError::None;
    bool usedReserve_ = false;
};

}  // namespace kestrel::files
