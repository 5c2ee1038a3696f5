// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/common/secret_file.h"

#include <cerrno>
#include <cstring>
#include <system_error>

#include "files/file_io.h"

namespace kestrel::tools {

namespace {
// A secret is one line; anything longer than this is not such a file.
constexpr std::size_t kMaxSecretFile = std::size_t{64} * 1024;
}  // namespace

SecretRead readSecretFile(const std::filesystem::path& file, std::string_view what) {
    const auto failed = [&](int error) {
        return SecretRead{{},
                          "Cannot read the " + std::string(what) + " file " + file.string() + ": " +
                              std::strerror(error) + "."};
    };
    std::error_code error;
    if (std::filesystem::is_directory(file, error)) {
        return failed(EISDIR);
    }
    const files::UniqueFd fd = files::openForReading(file);
    if (!fd.isOpen()) {
        return failed(errno);
    }
    files::ReadOutcome read = files::readUpTo(fd.get(), kMaxSecretFile, '\n');
    if (read.error != 0) {
        return failed(read.error);
    }
    std::string& text = read.bytes;
    if (text.find('\n') == std::string::npos && text.size() >= kMaxSecretFile) {
        return failed(EFBIG);  // no line of a sensible length
    }
    text = text.substr(0, text.find('\n'));
    if (text.ends_with('\r')) {
        text.pop_back();
    }
    return {std::move(text), {}};
}

}  // namespace kestrel::tools
