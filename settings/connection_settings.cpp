// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/connection_settings.h"

#include <array>
#include <utility>
#include <vector>

namespace kestrel::settings {

namespace {

constexpr std::array<std::string_view, 4> kNames = {"Address", "User", "Password", "Port"};

}  // namespace

void loadSettings(ConnectionTexts& texts, SettingsStore& store, IfAbsent ifAbsent) noexcept {
    const std::array<std::string*, 4> fields = {&texts.address, &texts.user, &texts.password,
                                                &texts.port};
    // A key that cannot be opened gives no entries, which leaves every text as it is.
    std::vector<StoredText> stored = store.readTexts(kNames, ifAbsent);
    for (std::size_t i = 0; i < stored.size() && i < fields.size(); ++i) {
        if (stored[i].kind == StoredText::Kind::Unusable) {
            break;
        }
        if (stored[i].kind == StoredText::Kind::Text) {
            *fields[i] = std::move(stored[i].text);
        }
    }
}

ConnectionTexts loadConnectionTexts(SettingsStore& store, IfAbsent ifAbsent) noexcept {
    // The defaults are short enough to sit inside their strings: making them allocates nothing.
    ConnectionTexts texts = defaultConnectionTexts();
    loadSettings(texts, store, ifAbsent);
    return texts;
}

bool saveSettings(const ConnectionTexts& texts, SettingsStore& store) noexcept {
    const std::array<NamedText, 4> named = {{{kNames[0], texts.address},
                                             {kNames[1], texts.user},
                                             {kNames[2], texts.password},
                                             {kNames[3], texts.port}}};
    return store.writeTexts(named);
}

}  // namespace kestrel::settings
