// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The bridge's page. page.html is embedded by the build; each {{PATH}} in it becomes the button
// that posts to /api/PATH, labelled as the command table says, so the page offers exactly the
// commands the bridge routes.

#include <optional>
#include <string>
#include <string_view>

namespace kestrel::bridge {

// page.html as written: one camera's page.
std::string_view pageTemplate();
// grid.html as written: the index of a bridge with several cameras.
std::string_view gridTemplate();

// The page with its buttons; empty when a {{PATH}} names no command and value of the table (with
// that path in `unknown`).
std::optional<std::string> expandPage(std::string_view page, std::string* unknown = nullptr);

}  // namespace kestrel::bridge
