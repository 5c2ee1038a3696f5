// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A secret kept in a file of its own (the camera's password, the bridge's token): the file's
// first line. A pipe works too (say, <(pass show cam)).

#include <filesystem>
#include <string>
#include <string_view>

namespace kestrel::tools {

struct SecretRead {
    std::string secret;
    std::string failure;  // "Cannot read the <what> file F: reason.", empty on success
};

// The first line of `file` without its line end. `what` names the secret in the failure text.
SecretRead readSecretFile(const std::filesystem::path& file, std::string_view what);

}  // namespace kestrel::tools
