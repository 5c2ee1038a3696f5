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

}  // namespace kestrel::files
