// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/location.h"

#include <cstdlib>

namespace kestrel::settings {

std::filesystem::path settingsFilePath() {
    std::filesystem::path base;
    // An empty variable counts as unset, so XDG_CONFIG_HOME set to nothing falls back to HOME.
    if (const char* config = std::getenv("XDG_CONFIG_HOME"); config != nullptr && *config != '\0') {
        base = config;
    } else if (const char* home = std::getenv("HOME"); home != nullptr && *home != '\0') {
        base = std::filesystem::path(home) / ".config";
    } else {
        // With neither variable usable, the path is relative and resolves against the working
        // directory.
        base = ".config";
    }
    return base / "Pellworth" / "Kestrel.reg";
}

}  // namespace kestrel::settings
