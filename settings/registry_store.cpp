// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "settings/registry_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "files/file_io.h"
#include "settings/location.h"
#include "settings/registry_file.h"

namespace kestrel::settings {

namespace {

constexpr std::string_view kRoot = "HKEY_CURRENT_USER";
// Far above any real settings file; guards against reading something huge by mistake.
constexpr std::size_t kMaxFileSize = std::size_t{16} * 1024 * 1024;
constexpr std::uint32_t kTypeString = static_cast<std::uint32_t>(ValueType::String);

enum class ReadStatus { Ok, Absent, Unreadable };

struct ReadResult {
    ReadStatus status;
    std::string text;
};

ReadResult readWholeFile(const std::filesystem::path& file) {
    // O_NONBLOCK so that a FIFO in the file's place cannot hang the app; it is refused below.
    const files::UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (fd.get() < 0) {
        // ENOTDIR: part of the folder is a file, so there is no settings file either; creating
        // one then fails and says so.
        const bool absent = errno == ENOENT || errno == ENOTDIR;
        return {absent ? ReadStatus::Absent : ReadStatus::Unreadable, {}};
    }
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !S_ISREG(info.st_mode) ||
        static_cast<std::uintmax_t>(info.st_size) > kMaxFileSize) {
        return {ReadStatus::Unreadable, {}};
    }
    files::ReadOutcome read = files::readUpTo(fd.get(), kMaxFileSize);
    if (read.error != 0 || read.bytes.size() > kMaxFileSize) {
        return {ReadStatus::Unreadable, {}};
    }
    return {ReadStatus::Ok, std::move(read.bytes)};
}

}  // namespace

struct RegistryKey::Impl {
    struct OpenKey {
        std::string keyPath;  // full, "HKEY_CURRENT_USER\\..."
        RegDocument document;
        bool dirty = false;
    };

    [[nodiscard]] const RegValue* find(std::string_view name) const {
        return open ? open->document.findValue(open->keyPath, name) : nullptr;
    }
    [[nodiscard]] bool writeFile(const RegDocument& document, bool setAsideUnreadable) const;

    std::filesystem::path file;
    std::optional<OpenKey> open;
};

RegistryKey::RegistryKey(std::filesystem::path location) : impl_(std::make_unique<Impl>()) {
    impl_->file = location.empty() ? settingsFilePath() : std::move(location);
}

RegistryKey::~RegistryKey() {
    closeKey();
}

bool RegistryKey::isOpen() const noexcept {
    return impl_->open.has_value();
}

bool RegistryKey::openKey(std::string_view path, IfUnreadable ifUnreadable, IfAbsent ifAbsent) {
    closeKey();
    if (path.starts_with('\\')) {
        path.remove_prefix(1);
    }
    std::string keyPath = std::string(kRoot) + '\\' + std::string(path);
    if (path.empty() || !RegDocument::isValidKeyPath(keyPath)) {
        return false;
    }

    ReadResult read = readWholeFile(impl_->file);
    std::optional<RegDocument> document;
    if (read.status == ReadStatus::Absent) {
        document.emplace();
    } else if (read.status == ReadStatus::Ok) {
        document = RegDocument::parse(read.text);
    }
    bool setAside = false;
    if (!document) {
        if (ifUnreadable == IfUnreadable::Fail) {
            return false;
        }
        document.emplace();
        setAside = true;
    }
    // A created key exists at once, as in the registry, so a folder or file that cannot be
    // written shows here rather than at the end of a save.
    if (!document->hasKey(keyPath)) {
        if (ifAbsent == IfAbsent::Fail) {
            return false;
        }
        document->addKey(keyPath);
        if (!impl_->writeFile(*document, setAside)) {
            return false;
        }
    }
    impl_->open.emplace(Impl::OpenKey{std::move(keyPath), std::move(*document)});
    return true;
}

std::optional<ValueInfo> RegistryKey::queryValue(std::string_view name) const {
    const RegValue* value = impl_->find(name);
    if (value == nullptr) {
        return std::nullopt;
    }
    return ValueInfo{value->type, value->data.size()};
}

std::optional<std::vector<std::uint8_t>> RegistryKey::readValue(std::string_view name,
                                                                std::size_t size) const {
    const RegValue* value = impl_->find(name);
    if (value == nullptr || value->data.size() != size) {
        return std::nullopt;
    }
    return value->data;
}

bool RegistryKey::writeString(std::string_view name, std::string_view text) {
    auto& open = impl_->open;
    if (!open) {
        return false;
    }
    RegValue value{.type = kTypeString, .data = {text.begin(), text.end()}};
    value.data.push_back(0);
    if (!open->document.setValue(open->keyPath, name, std::move(value))) {
        return false;
    }
    open->dirty = true;
    return true;
}

bool RegistryKey::closeKey() noexcept {
    auto& open = impl_->open;
    if (!open) {
        return true;
    }
    bool written = true;
    if (open->dirty) {
        try {
            written = impl_->writeFile(open->document, false);
        } catch (...) {
            written = false;  // out of memory building the text; the old file is untouched
        }
    }
    open.reset();
    return written;
}

bool RegistryKey::Impl::writeFile(const RegDocument& document, bool setAsideUnreadable) const {
    const std::string text = document.serialize();
    // Each folder 0700, as the XDG base directory rules ask.
    if (!files::makeDirectories(file.parent_path(), 0700)) {
        return false;
    }
    // A settings file that is a link (kept with other dotfiles, say) stays one: the file it names
    // is replaced. It is 0600 whatever the umask: the password is stored as plain text. A file or
    // folder its owner made read-only is left as it is, whoever runs the window.
    files::ReplaceOptions options;
    options.mode = 0600;
    options.refuseUnwritableFolder = true;
    options.temporaryPrefix = ".Kestrel.reg.";
    if (setAsideUnreadable) {
        options.setAsideSuffix = ".bad";
    }
    return files::replaceFile(file, text, options) == files::ReplaceResult::Replaced;
}

}  // namespace kestrel::settings
