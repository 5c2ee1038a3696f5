// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <string>

#include "files/file_io.h"
#include "files/native_file.h"

// Replacing files on POSIX systems: mkostemp beside the target, fsync, rename, fsync the folder.
// A file written over time (PendingFile) goes the same way.

namespace kestrel::files {

namespace {

// Removes the temporary file unless it was renamed into place.
class TemporaryName {
public:
    explicit TemporaryName(std::string path) : path_(std::move(path)) {}
    ~TemporaryName() {
        if (!path_.empty()) {
            ::unlink(path_.c_str());
        }
    }
    TemporaryName(const TemporaryName&) = delete;
    TemporaryName& operator=(const TemporaryName&) = delete;

    [[nodiscard]] const std::string& path() const noexcept { return path_; }
    void release() noexcept { path_.clear(); }

private:
    std::string path_;
};

// Makes a rename durable. A failure is not reported: the new file's data is already on disk, and
// a rename lost in a crash leaves the previous complete file.
void syncDirectory(const std::filesystem::path& dir) {
    const UniqueFd fd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (fd.isOpen()) {
        (void)::fsync(fd.get());
    }
}

// The system's reason for the last call that failed.
std::error_code lastError() {
    return {errno, std::generic_category()};
}

// Creates or empties the file and writes it: what is left when nothing can be made beside it.
ReplaceResult writeInPlace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                           mode_t mode, std::error_code& reason) {
    UniqueFd fd(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode));
    if (!fd.isOpen()) {
        reason = lastError();
        return ReplaceResult::CannotCreate;
    }
    if (!writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 || !fd.close()) {
        reason = lastError();
        return ReplaceResult::CannotWrite;
    }
    return ReplaceResult::Replaced;
}

// Whether an existing target is to be left alone: not a regular file, or one that neither this
// process nor its owner may write. The owner's bits count even for an administrator, whose
// writes never fail.
bool refusesReplacement(const std::filesystem::path& target, const struct stat& existing) {
    return !S_ISREG(existing.st_mode) || (existing.st_mode & S_IWUSR) == 0 ||
           ::access(target.c_str(), W_OK) != 0;
}

std::string temporaryTemplate(const std::filesystem::path& folder, std::string_view prefix) {
    return (folder / prefix).string() + "XXXXXX";
}

}  // namespace

struct PendingFile::Native {
    UniqueFd fd;
};

void PendingFile::NativeDeleter::operator()(Native* file) const {
    std::default_delete<Native>()(file);
}

namespace native {

Created createBeside(const std::filesystem::path& target, std::string_view prefix,
                     std::filesystem::path& name, bool vanishing) {
    mode_t mode = newFileMode();
    struct stat existing {};
    if (!vanishing && ::stat(target.c_str(), &existing) == 0) {
        if (refusesReplacement(target, existing)) {
            return {{}, PendingError::CannotCreate};
        }
        mode = existing.st_mode & 07777;
    }
    std::string path = temporaryTemplate(target.parent_path(), prefix);
    UniqueFd fd(::mkostemp(path.data(), O_CLOEXEC));
    if (!fd.isOpen()) {
        return {{}, errno == ENOSPC ? PendingError::DiskFull : PendingError::CannotCreate};
    }
    // A vanishing file has no name from the start; its space is held while it is open.
    if (vanishing ? ::unlink(path.c_str()) != 0 : ::fchmod(fd.get(), mode) != 0) {
        ::unlink(path.c_str());
        return {{}, PendingError::CannotCreate};
    }
    name = vanishing ? std::filesystem::path() : std::filesystem::path(path);
    return {
        PendingFile::Handle(
            std::make_unique<PendingFile::Native>(PendingFile::Native{std::move(fd)}).release()),
        PendingError::None};
}

Written writeSome(PendingFile::Native& file, std::span<const std::uint8_t> bytes) {
    Written written;
    while (written.count < bytes.size()) {
        const std::span<const std::uint8_t> rest = bytes.subspan(written.count);
        const ssize_t count = ::write(file.fd.get(), rest.data(), rest.size());
        if (count > 0) {
            written.count += static_cast<std::size_t>(count);
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            written.diskFull = count < 0 && (errno == ENOSPC || errno == EDQUOT);
            break;
        }
    }
    return written;
}

bool seekTo(PendingFile::Native& file, std::uint64_t offset) {
    return ::lseek(file.fd.get(), static_cast<off_t>(offset), SEEK_SET) != -1;
}

bool flushAndClose(PendingFile::Native& file) {
    const bool flushed = ::fsync(file.fd.get()) == 0;
    return file.fd.close() && flushed;
}

bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    if (::rename(from.c_str(), to.c_str()) != 0) {
        return false;
    }
    syncDirectory(to.parent_path());
    return true;
}

void removeFile(const std::filesystem::path& file) {
    ::unlink(file.c_str());
}

}  // namespace native

bool makeDirectories(const std::filesystem::path& dir, mode_t mode) {
    if (dir.empty() || ::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST) {
        return true;
    }
    if (errno != ENOENT) {
        return false;
    }
    const std::filesystem::path parent = dir.parent_path();
    if (parent == dir || !makeDirectories(parent, mode)) {
        return false;
    }
    return ::mkdir(dir.c_str(), mode) == 0 || errno == EEXIST;
}

mode_t newFileMode() {
    constexpr mode_t kUsualUmask = 022;
    mode_t umask = kUsualUmask;
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        constexpr std::string_view kField = "Umask:";
        if (line.starts_with(kField)) {
            const std::string_view digits = std::string_view(line).substr(kField.size());
            const auto first = digits.find_first_not_of(" \t");
            unsigned value = 0;
            if (first != std::string_view::npos) {
                const auto [end, error] =
                    std::from_chars(digits.data() + first, digits.data() + digits.size(), value, 8);
                if (error == std::errc{} && value <= 0777) {
                    umask = static_cast<mode_t>(value);
                }
            }
            break;
        }
    }
    return 0666 & ~umask;
}

ReplaceResult replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const ReplaceOptions& options, std::error_code& reason) {
    reason.clear();
    const std::filesystem::path target = followLinks(path);
    const std::filesystem::path folder = target.parent_path();
    std::optional<mode_t> existingMode;
    struct stat existing {};
    if (::stat(target.c_str(), &existing) == 0) {
        if (options.refuseUnwritableTarget && refusesReplacement(target, existing)) {
            reason = std::make_error_code(S_ISDIR(existing.st_mode) ? std::errc::is_a_directory
                                                                    : std::errc::permission_denied);
            return ReplaceResult::CannotCreate;
        }
        existingMode = existing.st_mode & 07777;
    }
    struct stat folderInfo {};
    if (options.refuseUnwritableFolder &&
        ::stat(folder.empty() ? "." : folder.c_str(), &folderInfo) == 0 &&
        (folderInfo.st_mode & S_IWUSR) == 0) {
        reason = std::make_error_code(std::errc::permission_denied);
        return ReplaceResult::CannotCreate;
    }
    const mode_t mode = options.mode.value_or(existingMode.value_or(newFileMode()));

    std::string temporaryPath = temporaryTemplate(folder, options.temporaryPrefix);
    UniqueFd fd(::mkostemp(temporaryPath.data(), O_CLOEXEC));
    if (!fd.isOpen()) {
        reason = lastError();
        // Only a folder that refuses new files (no right to create, no file left to make) is a
        // reason to write in place; anything else fails before the old file is touched.
        const bool folderRefuses = errno == EACCES || errno == EPERM || errno == ENOSPC;
        return options.writeInPlaceAsLastResort && folderRefuses
                   ? writeInPlace(target, bytes, mode, reason)
                   : ReplaceResult::CannotCreate;
    }
    TemporaryName temporary(std::move(temporaryPath));
    if (::fchmod(fd.get(), mode) != 0 || !writeAll(fd.get(), bytes) || ::fsync(fd.get()) != 0 ||
        !fd.close()) {
        reason = lastError();
        return ReplaceResult::CannotWrite;
    }
    if (!options.setAsideSuffix.empty() && existingMode) {
        // Should the rename below fail, the target is missing until the next replacement; what it
        // held is still in the file set aside.
        std::filesystem::path aside = target;
        aside += std::string(options.setAsideSuffix);
        if (::rename(target.c_str(), aside.c_str()) != 0 && errno != ENOENT) {
            reason = lastError();
            return ReplaceResult::CannotWrite;
        }
    }
    if (::rename(temporary.path().c_str(), target.c_str()) != 0) {
        reason = lastError();
        return ReplaceResult::CannotWrite;
    }
    temporary.release();
    syncDirectory(folder);
    return ReplaceResult::Replaced;
}

}  // namespace kestrel::files
