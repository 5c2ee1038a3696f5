// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// What --version says after the program's name and version: who holds the copyright, and the
// licence in the few words GNU programs use.

#include <string_view>

namespace kestrel::tools {

inline constexpr std::string_view kLicenceStatement =
    "Copyright (C) 2026 Pellworth\n"
    "License GPLv3+: GNU GPL version 3 or later <https://gnu.org/licenses/gpl.html>.\n"
    "This is free software: you are free to change and redistribute it.\n"
    "There is NO WARRANTY, to the extent permitted by law.\n";

}  // namespace kestrel::tools
