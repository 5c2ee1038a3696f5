// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Where the settings file lives: ${XDG_CONFIG_HOME:-$HOME/.config}/Pellworth/Kestrel.reg.

#include <filesystem>

namespace kestrel::settings {

std::filesystem::path settingsFilePath();

}  // namespace kestrel::settings
