// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One open key of the per-user registry the settings are kept in: on Windows the registry itself
// (registry_store_windows.cpp), elsewhere a single file in regedit export format (see
// registry_file.h) holding keys under HKEY_CURRENT_USER (registry_store.cpp). It offers exactly
// the registry operations SettingsStore relies on, the same on both. Internal to settings/: only
// SettingsStore and the store's own tests use it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "settings/settings_store.h"

namespace kestrel::settings {

enum class ValueType : std::uint32_t {
    None = 0,
    String = 1,
    ExpandString = 2,
    Binary = 3,
    Dword = 4,
    MultiString = 7,
    // Any other number is a valid type too.
};

struct ValueInfo {
    std::uint32_t type;
    std::size_t size;
};

// What openKey does with a settings file that exists but cannot be read or parsed. A load must
// not touch it (the app keeps its texts, and the user may still repair the file), while a save
// must be able to succeed: it starts from an empty file and, rather than destroying the old
// one, renames it to "<file>.bad" in the same step that writes the new one.
enum class IfUnreadable {
    Fail,        // openKey fails; nothing is read or written
    StartFresh,  // openKey writes a file holding just the empty key, the old one set aside
};

class RegistryKey {
public:
    // `location` as SettingsStore takes it: empty for the app's own place, otherwise the
    // settings file, or on Windows a key path below HKEY_CURRENT_USER that keys are opened under.
    explicit RegistryKey(std::filesystem::path location = {});
    // Closes the key, writing what was written through it.
    ~RegistryKey();
    RegistryKey(const RegistryKey&) = delete;
    RegistryKey& operator=(const RegistryKey&) = delete;
    RegistryKey(RegistryKey&&) = delete;
    RegistryKey& operator=(RegistryKey&&) = delete;

    // Opens the key under HKEY_CURRENT_USER; `path` may start with a backslash
    // ("\\Software\\Pellworth\\Kestrel") or not. When the key (or the file, or its folder) is
    // absent it is created and written at once, the folder 0700 and the file 0600, unless
    // `ifAbsent` is Fail: then openKey never writes anything. Closes any key already open first.
    // Returns whether the key is open.
    bool openKey(std::string_view path, IfUnreadable ifUnreadable = IfUnreadable::Fail,
                 IfAbsent ifAbsent = IfAbsent::Create);

    // Type and data size of a value without reading it; empty when it does not exist or no key
    // is open. The name "" is the key's default value.
    [[nodiscard]] std::optional<ValueInfo> queryValue(std::string_view name) const;

    // The value's data; empty when it does not exist, no key is open, or its size is not `size`.
    [[nodiscard]] std::optional<std::vector<std::uint8_t>> readValue(std::string_view name,
                                                                     std::size_t size) const;

    // Sets a REG_SZ value: the text's bytes, exactly as given, plus a terminating NUL. It reaches
    // the file at closeKey. False when no key is open or the name cannot be stored (it holds a
    // CR, LF or NUL).
    bool writeString(std::string_view name, std::string_view text);

    // Closes the key. If anything was written through it, the file is replaced atomically (a
    // temporary file beside it, fsync, rename). False when that write failed; the file then
    // still holds what it held before. Closing with no key open does nothing and succeeds.
    bool closeKey() noexcept;

    [[nodiscard]] bool isOpen() const noexcept;

private:
    struct Impl;  // each system's own state
    std::unique_ptr<Impl> impl_;
};

}  // namespace kestrel::settings
