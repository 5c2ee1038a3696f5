// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// The app's settings: named texts kept as values of its own key, Software\Pellworth\Kestrel,
// under HKEY_CURRENT_USER. On Windows that is the registry itself; elsewhere a file in regedit
// export format (settings/location.h says where). Callers see texts only; how each system stores
// them stays inside.

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace kestrel::settings {

// The app's key, below HKEY_CURRENT_USER.
inline constexpr std::string_view kSettingsKey = R"(\Software\Pellworth\Kestrel)";

// What a read does when the key, the file or its folder does not exist. The window creates them
// on its first start; a reader that must leave the disk as it found it (the command-line client)
// fails instead.
enum class IfAbsent {
    Create,  // the key (and the file and folder) is created and written at once
    Fail,    // nothing is read and nothing is written
};

// One value as a read found it.
struct StoredText {
    enum class Kind {
        Absent,    // no value of that name
        Text,      // a text: REG_SZ or REG_EXPAND_SZ (taken literally) up to its first NUL, or
                   // a value of any type holding no data at all, which gives ""
        Unusable,  // a value of another type, or one that could not be read
    };
    Kind kind = Kind::Absent;
    std::string text;  // Text: the text

    friend bool operator==(const StoredText&, const StoredText&) = default;
};

// A text to store under a name. Both views must outlive the write.
struct NamedText {
    std::string_view name;
    std::string_view text;
};

class RegistryKey;  // settings/registry_key.h, for this file and the store's own tests

class SettingsStore {
public:
    // Empty `location`: the app's own place, the settings file of settings/location.h, or the
    // registry's HKEY_CURRENT_USER on Windows. Otherwise a place of the caller's (tests keep
    // theirs apart that way): the settings file to use, or on Windows a key path below
    // HKEY_CURRENT_USER, its parts separated by backslashes, under which the app's key sits.
    explicit SettingsStore(std::filesystem::path location = {});
    ~SettingsStore();
    SettingsStore(const SettingsStore&) = delete;
    SettingsStore& operator=(const SettingsStore&) = delete;
    // A store moved from reads and writes nothing.
    SettingsStore(SettingsStore&& other) noexcept;
    SettingsStore& operator=(SettingsStore&& other) noexcept;

    // What the key holds under each name, one entry per name, in order. Empty when the key could
    // not be opened: absent with IfAbsent::Fail, a file that cannot be read or parsed (left as it
    // is), or a place where the key cannot be created. Shorter than `names` only when memory ran
    // out part way. Never throws.
    std::vector<StoredText> readTexts(std::span<const std::string_view> names,
                                      IfAbsent ifAbsent = IfAbsent::Create) noexcept;

    // Stores each text, in order, as a REG_SZ value: its bytes exactly as given and a NUL. They
    // reach the file together, in one atomic replacement (a temporary file beside it, fsync,
    // rename) that keeps a link a link, the folder 0700 and the file 0600; a file or folder its
    // owner made read-only is left alone. A name that cannot be stored (holding a CR, LF or NUL)
    // ends the writing there; the texts before it are still stored. A file that cannot be read
    // or parsed is set aside as "<file>.bad" in the same replacement. True when every text was
    // stored. Never throws.
    bool writeTexts(std::span<const NamedText> texts) noexcept;

private:
    std::unique_ptr<RegistryKey> key_;
};

}  // namespace kestrel::settings
