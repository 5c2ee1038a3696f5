// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <memory>
#include <string>

#include "settings/registry_key.h"

// The settings in the registry itself: RegCreateKeyExA, RegQueryValueExA (the size, then the
// data), RegSetValueExA and RegCloseKey, and no RegFlushKey. Texts are the system's ANSI code
// page, as the A functions take them.

namespace kestrel::settings {

struct RegistryKey::Impl {
    std::string base;  // below HKEY_CURRENT_USER; empty for HKEY_CURRENT_USER itself
    HKEY key = nullptr;
};

RegistryKey::RegistryKey(std::filesystem::path location) : impl_(std::make_unique<Impl>()) {
    impl_->base = location.string();
}

RegistryKey::~RegistryKey() {
    closeKey();
}

bool RegistryKey::isOpen() const noexcept {
    return impl_->key != nullptr;
}

bool RegistryKey::openKey(std::string_view path, IfUnreadable /*ifUnreadable*/, IfAbsent ifAbsent) {
    closeKey();
    if (path.starts_with('\\')) {
        path.remove_prefix(1);
    }
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string& base = impl_->base;
    const std::string full = base.empty() ? std::string(path) : base + '\\' + std::string(path);
    HKEY key = nullptr;
    const LONG result =
        ifAbsent == IfAbsent::Create
            ? ::RegCreateKeyExA(HKEY_CURRENT_USER, full.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr)
            : ::RegOpenKeyExA(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &key);
    if (result != ERROR_SUCCESS) {
        return false;
    }
    impl_->key = key;
    return true;
}

std::optional<ValueInfo> RegistryKey::queryValue(std::string_view name) const {
    if (impl_->key == nullptr) {
        return std::nullopt;
    }
    const std::string terminated(name);
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExA(impl_->key, terminated.c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return ValueInfo{type, size};
}

std::optional<std::vector<std::uint8_t>> RegistryKey::readValue(std::string_view name,
                                                                std::size_t size) const {
    if (impl_->key == nullptr) {
        return std::nullopt;
    }
    const std::string terminated(name);
    std::vector<std::uint8_t> data(size);
    DWORD type = 0;
    auto got = static_cast<DWORD>(size);
    if (::RegQueryValueExA(impl_->key, terminated.c_str(), nullptr, &type,
                           data.empty() ? nullptr : data.data(), &got) != ERROR_SUCCESS ||
        got > size) {
        return std::nullopt;
    }
    // A text read through the code page may come out shorter than the size the query gave.
    data.resize(got);
    return data;
}

bool RegistryKey::writeString(std::string_view name, std::string_view text) {
    if (impl_->key == nullptr || name.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string terminatedName(name);
    std::string data(text);
    data.push_back('\0');
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the registry takes bytes
    return ::RegSetValueExA(impl_->key, terminatedName.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

bool RegistryKey::closeKey() noexcept {
    if (impl_->key != nullptr) {
        ::RegCloseKey(impl_->key);
        impl_->key = nullptr;
    }
    return true;
}

}  // namespace kestrel::settings
