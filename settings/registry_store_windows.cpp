#include <windows.h>

#include "settings/registry_store.h"

// The settings in the registry itself: RegCreateKeyExA, RegQueryValueExA (the size, then the
// data), RegSetValueExA and RegCloseKey, and no RegFlushKey. Texts are the system's ANSI code
// page, as the A functions take them.

namespace kestrel::settings {

namespace {

HKEY asKey(void* key) {
    return static_cast<HKEY>(key);
}

}  // namespace

RegistryStore::RegistryStore(std::string base) : base_(std::move(base)) {}

RegistryStore::~RegistryStore() {
    closeKey();
}

bool RegistryStore::openKey(std::string_view path, IfUnreadable /*ifUnreadable*/,
                            IfAbsent ifAbsent) {
    closeKey();
    if (path.starts_with('\\')) {
        path.remove_prefix(1);
    }
    if (path.empty() || path.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string full = base_.empty() ? std::string(path) : base_ + '\\' + std::string(path);
    HKEY key = nullptr;
    const LONG result =
        ifAbsent == IfAbsent::Create
            ? ::RegCreateKeyExA(HKEY_CURRENT_USER, full.c_str(), 0, nullptr,
                                REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key, nullptr)
            : ::RegOpenKeyExA(HKEY_CURRENT_USER, full.c_str(), 0, KEY_READ, &key);
    if (result != ERROR_SUCCESS) {
        return false;
    }
    key_ = key;
    return true;
}

std::optional<ValueInfo> RegistryStore::queryValue(std::string_view name) const {
    if (key_ == nullptr) {
        return std::nullopt;
    }
    const std::string terminated(name);
    DWORD type = 0;
    DWORD size = 0;
    if (::RegQueryValueExA(asKey(key_), terminated.c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS) {
        return std::nullopt;
    }
    return ValueInfo{type, size};
}

std::optional<std::vector<std::uint8_t>> RegistryStore::readValue(std::string_view name,
                                                                  std::size_t size) const {
    if (key_ == nullptr) {
        return std::nullopt;
    }
    const std::string terminated(name);
    std::vector<std::uint8_t> data(size);
    DWORD type = 0;
    auto got = static_cast<DWORD>(size);
    if (::RegQueryValueExA(asKey(key_), terminated.c_str(), nullptr, &type,
                           data.empty() ? nullptr : data.data(), &got) != ERROR_SUCCESS ||
        got > size) {
        return std::nullopt;
    }
    // A text read through the code page may come out shorter than the size the query gave.
    data.resize(got);
    return data;
}

bool RegistryStore::writeString(std::string_view name, std::string_view text) {
    if (key_ == nullptr || name.find('\0') != std::string_view::npos) {
        return false;
    }
    const std::string terminatedName(name);
    std::string data(text);
    data.push_back('\0');
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the registry takes bytes
    return ::RegSetValueExA(asKey(key_), terminatedName.c_str(), 0, REG_SZ,
                            reinterpret_cast<const BYTE*>(data.data()),
                            static_cast<DWORD>(data.size())) == ERROR_SUCCESS;
}

bool RegistryStore::closeKey() noexcept {
    if (key_ != nullptr) {
        ::RegCloseKey(asKey(key_));
        key_ = nullptr;
    }
    return true;
}

}  // namespace kestrel::settings
