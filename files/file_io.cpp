// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/file_io.h"

#include <fcntl.h>
#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

#include <algorithm>
#include <array>
#include <cerrno>
#include <utility>

// What every system shares; replacing a file is in file_io_posix.cpp and file_io_windows.cpp.

namespace kestrel::files {

namespace {

// What one read or write call is given: Windows' C runtime counts in unsigned int.
#ifdef _WIN32
unsigned ioSize(std::size_t size) {
    return static_cast<unsigned>(std::min<std::size_t>(size, std::size_t{1} << 30));
}
#else
std::size_t ioSize(std::size_t size) {
    return size;
}
#endif

std::span<const std::uint8_t> bytesOf(std::string_view text) {
    // Text is written byte for byte; the two views alias the same storage.
    return {reinterpret_cast<const std::uint8_t*>(text.data()), text.size()};  // NOLINT
}

}  // namespace

UniqueFd::~UniqueFd() {
    close();
}

UniqueFd::UniqueFd(UniqueFd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}

UniqueFd& UniqueFd::operator=(UniqueFd&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

bool UniqueFd::close() noexcept {
    const int fd = std::exchange(fd_, -1);
    return fd < 0 || ::close(fd) == 0;
}

UniqueFd openForReading(const std::filesystem::path& file) {
#ifdef _WIN32
    return UniqueFd(::_wopen(file.c_str(), _O_RDONLY | _O_BINARY));
#else
    return UniqueFd(::open(file.c_str(), O_RDONLY | O_CLOEXEC));
#endif
}

bool writeAll(int fd, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        const auto written = ::write(fd, bytes.data(), ioSize(bytes.size()));
        if (written < 0 && errno == EINTR) {
            continue;
        }
        if (written <= 0) {
            return false;
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return true;
}

bool writeAll(int fd, std::string_view text) {
    return writeAll(fd, bytesOf(text));
}

ReadOutcome readUpTo(int fd, std::size_t limit, std::optional<char> stopAt) {
    ReadOutcome outcome;
    std::array<char, 4096> chunk{};
    while (outcome.bytes.size() <= limit) {
        if (stopAt && outcome.bytes.find(*stopAt) != std::string::npos) {
            break;
        }
        const auto got = ::read(fd, chunk.data(), ioSize(chunk.size()));
        if (got < 0 && errno == EINTR) {
            continue;
        }
        if (got < 0) {
            outcome.error = errno;
            break;
        }
        if (got == 0) {
            break;
        }
        outcome.bytes.append(chunk.data(), static_cast<std::size_t>(got));
    }
    return outcome;
}

std::filesystem::path followLinks(const std::filesystem::path& path) {
    std::error_code error;
    std::filesystem::path target = std::filesystem::weakly_canonical(path, error);
    return error ? path : target;
}

ReplaceResult replaceFile(const std::filesystem::path& path, std::string_view text,
                          const ReplaceOptions& options) {
    return replaceFile(path, bytesOf(text), options);
}

ReplaceResult replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const ReplaceOptions& options) {
    std::error_code reason;
    return replaceFile(path, bytes, options, reason);
}

std::error_code whyNotSaveable(const std::filesystem::path& path) {
    namespace fs = std::filesystem;
    const fs::path target = followLinks(path);
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    std::error_code error;
    const fs::file_status folderStatus = fs::status(folder, error);
    if (!fs::exists(folderStatus)) {
        return error ? error : std::make_error_code(std::errc::no_such_file_or_directory);
    }
    if (!fs::is_directory(folderStatus)) {
        return std::make_error_code(std::errc::not_a_directory);
    }
    const fs::file_status targetStatus = fs::status(target, error);
    if (fs::is_directory(targetStatus)) {
        return std::make_error_code(std::errc::is_a_directory);
    }
    const bool exists = fs::exists(targetStatus);
    // As when saving: a file its owner made read-only is not replaced, whoever asks.
    if (exists && (!fs::is_regular_file(targetStatus) ||
                   (targetStatus.permissions() & fs::perms::owner_write) == fs::perms::none)) {
        return std::make_error_code(std::errc::permission_denied);
    }
#ifndef _WIN32
    // The system's own judgement, which knows a read-only disk too: the file where it may be
    // written in place, otherwise the folder, where a new one is made.
    if (::access(exists ? target.c_str() : folder.c_str(), W_OK) != 0) {
        return {errno, std::generic_category()};
    }
#endif
    return {};
}

}  // namespace kestrel::files
