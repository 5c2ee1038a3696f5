// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Named texts over the registry-shaped key of each system: one open, the reads or writes, one
// close per call, so that nothing stays open between a load and a save.

#include "settings/settings_store.h"

#include <algorithm>
#include <cstdint>
#include <utility>

#include "settings/registry_key.h"

namespace kestrel::settings {

namespace {

bool isText(std::uint32_t type) {
    return type == static_cast<std::uint32_t>(ValueType::String) ||
           type == static_cast<std::uint32_t>(ValueType::ExpandString);
}

StoredText readText(const RegistryKey& key, std::string_view name) {
    const auto info = key.queryValue(name);
    if (!info) {
        return {};
    }
    if (info->size == 0) {
        return {StoredText::Kind::Text, {}};
    }
    if (!isText(info->type)) {
        return {StoredText::Kind::Unusable, {}};
    }
    const auto data = key.readValue(name, info->size);
    if (!data) {
        return {StoredText::Kind::Unusable, {}};
    }
    // Up to the first NUL: the terminating one is part of the data.
    return {StoredText::Kind::Text,
            std::string(data->begin(), std::find(data->begin(), data->end(), 0))};
}

}  // namespace

SettingsStore::SettingsStore(std::filesystem::path location)
    : key_(std::make_unique<RegistryKey>(std::move(location))) {}

SettingsStore::~SettingsStore() = default;
SettingsStore::SettingsStore(SettingsStore&& other) noexcept = default;
SettingsStore& SettingsStore::operator=(SettingsStore&& other) noexcept = default;

std::vector<StoredText> SettingsStore::readTexts(std::span<const std::string_view> names,
                                                 IfAbsent ifAbsent) noexcept {
    std::vector<StoredText> stored;
    if (!key_) {
        return stored;
    }
    try {
        if (key_->openKey(kSettingsKey, IfUnreadable::Fail, ifAbsent)) {
            stored.reserve(names.size());
            for (const std::string_view name : names) {
                stored.push_back(readText(*key_, name));
            }
        }
    } catch (...) {
        // What was read so far stands: losing a setting must not stop the window.
    }
    key_->closeKey();
    return stored;
}

bool SettingsStore::writeTexts(std::span<const NamedText> texts) noexcept {
    if (!key_) {
        return false;
    }
    bool stored = false;
    try {
        // A save replaces an unreadable file (kept aside) instead of failing on it forever.
        stored = key_->openKey(kSettingsKey, IfUnreadable::StartFresh);
        for (auto text = texts.begin(); stored && text != texts.end(); ++text) {
            stored = key_->writeString(text->name, text->text);
        }
    } catch (...) {
        // As after a failed write: closeKey still writes the values set before it.
        stored = false;
    }
    // closeKey writes the file; the values set before a failure still go in.
    return key_->closeKey() && stored;
}

}  // namespace kestrel::settings
