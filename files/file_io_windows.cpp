// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include <windows.h>

#include <memory>
#include <random>
#include <string>
#include <system_error>

#include "files/file_io.h"
#include "files/native_file.h"

// Replacing files on Windows: a new file beside the target, written through and flushed, then
// put in the target's place in one step (ReplaceFileW keeps an existing file's attributes and
// security; MoveFileExW for a new one). Paths are wide, so any name works. A file written over
// time (PendingFile) is made the same way and moved into place when complete.

namespace kestrel::files {

namespace {

// A file handle, closed on every way out.
class UniqueHandle {
public:
    explicit UniqueHandle(HANDLE handle) : handle_(handle) {}
    ~UniqueHandle() { close(); }
    UniqueHandle(const UniqueHandle&) = delete;
    UniqueHandle& operator=(const UniqueHandle&) = delete;
    [[nodiscard]] bool isOpen() const { return handle_ != INVALID_HANDLE_VALUE; }
    [[nodiscard]] HANDLE get() const { return handle_; }
    bool close() {
        const HANDLE handle = handle_;
        handle_ = INVALID_HANDLE_VALUE;
        return handle == INVALID_HANDLE_VALUE || ::CloseHandle(handle) != 0;
    }

private:
    HANDLE handle_;
};

bool writeAllTo(HANDLE file, std::span<const std::uint8_t> bytes) {
    while (!bytes.empty()) {
        DWORD written = 0;
        const auto count = static_cast<DWORD>(std::min<std::size_t>(bytes.size(), 1U << 30));
        if (::WriteFile(file, bytes.data(), count, &written, nullptr) == 0 || written == 0) {
            return false;
        }
        bytes = bytes.subspan(written);
    }
    return true;
}

// Writes, flushes and closes; false when any of it failed.
bool writeAndClose(UniqueHandle& file, std::span<const std::uint8_t> bytes) {
    const bool written = writeAllTo(file.get(), bytes) && ::FlushFileBuffers(file.get()) != 0;
    return file.close() && written;
}

// The system's reason for the last call that failed.
std::error_code lastError() {
    return {static_cast<int>(::GetLastError()), std::system_category()};
}

// Creates or empties the file and writes it, as CREATE_ALWAYS does.
ReplaceResult writeInPlace(const std::filesystem::path& target, std::span<const std::uint8_t> bytes,
                           std::error_code& reason) {
    UniqueHandle file(::CreateFileW(target.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                    FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!file.isOpen()) {
        reason = lastError();
        return ReplaceResult::CannotCreate;
    }
    if (!writeAndClose(file, bytes)) {
        reason = lastError();
        return ReplaceResult::CannotWrite;
    }
    return ReplaceResult::Replaced;
}

// A new file beside the target under a name nobody has, opened for writing.
HANDLE createTemporary(const std::filesystem::path& folder, std::string_view prefix,
                       std::filesystem::path& name, DWORD extraAccess = 0, DWORD extraFlags = 0) {
    static constexpr char kLetters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::random_device entropy;
    for (int attempt = 0; attempt < 100; ++attempt) {
        std::string leaf(prefix);
        for (int i = 0; i < 6; ++i) {
            leaf.push_back(kLetters[entropy() % (sizeof kLetters - 1)]);
        }
        name = folder / leaf;
        const HANDLE file = ::CreateFileW(name.c_str(), GENERIC_WRITE | extraAccess, 0, nullptr,
                                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL | extraFlags, nullptr);
        if (file != INVALID_HANDLE_VALUE || ::GetLastError() != ERROR_FILE_EXISTS) {
            return file;
        }
    }
    return INVALID_HANDLE_VALUE;
}

std::filesystem::path folderOf(const std::filesystem::path& target) {
    return target.has_parent_path() ? target.parent_path() : std::filesystem::path(L".");
}

// A directory, or a read-only file, which refuses every writer, administrators included.
bool refusesReplacement(DWORD attributes) {
    return (attributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_READONLY)) != 0;
}

bool isDiskFull(DWORD error) {
    return error == ERROR_DISK_FULL || error == ERROR_HANDLE_DISK_FULL;
}

}  // namespace

struct PendingFile::Native {
    explicit Native(HANDLE handle) : file(handle) {}
    UniqueHandle file;
};

void PendingFile::NativeDeleter::operator()(Native* file) const {
    std::default_delete<Native>()(file);
}

namespace native {

Created createBeside(const std::filesystem::path& target, std::string_view prefix,
                     std::filesystem::path& name, bool vanishing) {
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    if (!vanishing && attributes != INVALID_FILE_ATTRIBUTES && refusesReplacement(attributes)) {
        return {{}, PendingError::CannotCreate};
    }
    // A vanishing file goes when its handle closes, however the program ends.
    const HANDLE file = vanishing ? createTemporary(folderOf(target), prefix, name, DELETE,
                                                    FILE_FLAG_DELETE_ON_CLOSE)
                                  : createTemporary(folderOf(target), prefix, name);
    if (file == INVALID_HANDLE_VALUE) {
        return {{},
                isDiskFull(::GetLastError()) ? PendingError::DiskFull : PendingError::CannotCreate};
    }
    if (vanishing) {
        name.clear();
    }
    return {PendingFile::Handle(std::make_unique<PendingFile::Native>(file).release()),
            PendingError::None};
}

Written writeSome(PendingFile::Native& file, std::span<const std::uint8_t> bytes) {
    Written written;
    while (written.count < bytes.size()) {
        const std::span<const std::uint8_t> rest = bytes.subspan(written.count);
        const auto count = static_cast<DWORD>(std::min<std::size_t>(rest.size(), 1U << 30));
        DWORD done = 0;
        if (::WriteFile(file.file.get(), rest.data(), count, &done, nullptr) == 0 || done == 0) {
            written.diskFull = isDiskFull(::GetLastError());
            break;
        }
        written.count += done;
    }
    return written;
}

bool seekTo(PendingFile::Native& file, std::uint64_t offset) {
    LARGE_INTEGER distance{};
    distance.QuadPart = static_cast<LONGLONG>(offset);
    return ::SetFilePointerEx(file.file.get(), distance, nullptr, FILE_BEGIN) != 0;
}

bool flushAndClose(PendingFile::Native& file) {
    const bool flushed = ::FlushFileBuffers(file.file.get()) != 0;
    return file.file.close() && flushed;
}

bool moveOver(const std::filesystem::path& from, const std::filesystem::path& to) {
    return ::MoveFileExW(from.c_str(), to.c_str(),
                         MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0;
}

void removeFile(const std::filesystem::path& file) {
    ::DeleteFileW(file.c_str());
}

}  // namespace native

bool makeDirectories(const std::filesystem::path& dir, mode_t /*mode*/) {
    std::error_code error;
    std::filesystem::create_directories(dir, error);
    return std::filesystem::is_directory(dir, error);
}

mode_t newFileMode() {
    return 0666;  // Windows keeps no such bits; a new file inherits its folder's security
}

ReplaceResult replaceFile(const std::filesystem::path& path, std::span<const std::uint8_t> bytes,
                          const ReplaceOptions& options, std::error_code& reason) {
    reason.clear();
    const std::filesystem::path target = followLinks(path);
    const DWORD attributes = ::GetFileAttributesW(target.c_str());
    const bool exists = attributes != INVALID_FILE_ATTRIBUTES;
    if (exists && options.refuseUnwritableTarget && refusesReplacement(attributes)) {
        reason = std::make_error_code((attributes & FILE_ATTRIBUTE_DIRECTORY) != 0
                                          ? std::errc::is_a_directory
                                          : std::errc::permission_denied);
        return ReplaceResult::CannotCreate;
    }
    const std::filesystem::path folder = folderOf(target);
    std::filesystem::path temporary;
    UniqueHandle file(createTemporary(folder, options.temporaryPrefix, temporary));
    if (!file.isOpen()) {
        reason = lastError();
        return options.writeInPlaceAsLastResort ? writeInPlace(target, bytes, reason)
                                                : ReplaceResult::CannotCreate;
    }
    const auto failed = [&] {
        reason = lastError();
        ::DeleteFileW(temporary.c_str());
        return ReplaceResult::CannotWrite;
    };
    if (!writeAndClose(file, bytes)) {
        return failed();
    }
    if (exists) {
        // The old file goes aside in the same step when asked (ReplaceFileW's backup).
        std::filesystem::path aside;
        if (!options.setAsideSuffix.empty()) {
            aside = target;
            aside += std::string(options.setAsideSuffix);
        }
        if (::ReplaceFileW(target.c_str(), temporary.c_str(),
                           aside.empty() ? nullptr : aside.c_str(), REPLACEFILE_IGNORE_MERGE_ERRORS,
                           nullptr, nullptr) != 0) {
            return ReplaceResult::Replaced;
        }
        const DWORD error = ::GetLastError();
        if (error == ERROR_UNABLE_TO_MOVE_REPLACEMENT ||
            error == ERROR_UNABLE_TO_MOVE_REPLACEMENT_2) {
            // The old file is gone already and the new data is only in the temporary file: it
            // must not be deleted. A last move may still put it in place.
            if (::MoveFileExW(temporary.c_str(), target.c_str(),
                              MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) != 0) {
                return ReplaceResult::Replaced;
            }
            reason = lastError();
            return ReplaceResult::CannotWrite;
        }
        if (!aside.empty()) {
            return failed();  // the target is as it was
        }
        // Some file systems cannot replace; a plain replacing move still leaves no half-written
        // file.
    }
    if (::MoveFileExW(temporary.c_str(), target.c_str(),
                      MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH) == 0) {
        return failed();
    }
    return ReplaceResult::Replaced;
}

}  // namespace kestrel::files
