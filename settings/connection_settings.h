// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The four connection texts the window remembers between runs, kept as REG_SZ values of the
// app's registry key (kSettingsKey, settings_store.h).

#include <string>
#include <string_view>

#include "settings/settings_store.h"

namespace kestrel::settings {

struct ConnectionTexts {
    std::string address;
    std::string user;
    std::string password;
    std::string port;

    friend bool operator==(const ConnectionTexts&, const ConnectionTexts&) = default;
};

// What the window's edits hold before any settings are loaded: no address, the camera's factory
// user and password, and its usual port.
inline constexpr std::string_view kDefaultAddress;
inline constexpr std::string_view kDefaultUser = "admin";
inline constexpr std::string_view kDefaultPassword = "lanterns";
inline constexpr std::string_view kDefaultPort = "1600";

inline ConnectionTexts defaultConnectionTexts() {
    return {std::string(kDefaultAddress), std::string(kDefaultUser), std::string(kDefaultPassword),
            std::string(kDefaultPort)};
}

// Fills the texts from the key's values "Address", "User", "Password" and "Port", in that order.
// A missing value leaves its text; a value of size 0 empties it; a REG_SZ or REG_EXPAND_SZ (taken
// literally) gives its data up to the first NUL. A value of any other type, or one that cannot be
// read, ends the load there: it and the later texts keep what they hold. A file that cannot be
// read changes nothing. Never throws. With IfAbsent::Fail a missing key, file or folder is left
// missing: the load then writes nothing at all.
void loadSettings(ConnectionTexts& texts, SettingsStore& store,
                  IfAbsent ifAbsent = IfAbsent::Create) noexcept;

// The defaults of defaultConnectionTexts() with what the store holds loaded over them, as
// loadSettings does: what the window's edits show on start.
ConnectionTexts loadConnectionTexts(SettingsStore& store,
                                    IfAbsent ifAbsent = IfAbsent::Create) noexcept;

// Writes the four texts, in the same order, as REG_SZ values; they reach the file together, in
// one replacement. A write that fails ends the save there. A file that cannot be read is set
// aside as "<file>.bad" and a new one written. Never throws. True when all four texts reached the
// file.
bool saveSettings(const ConnectionTexts& texts, SettingsStore& store) noexcept;

}  // namespace kestrel::settings
