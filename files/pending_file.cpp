// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/pending_file.h"

#include <algorithm>
#include <array>
#include <utility>

#include "files/file_io.h"
#include "files/native_file.h"

namespace kestrel::files {

namespace {
// The reserve grows by this much at a time, so that growing it is rare.
constexpr std::uint64_t kReserveStep = std::uint64_t{256} * 1024;
}  // namespace

PendingFile::PendingFile(const std::filesystem::path& target, std::string_view temporaryPrefix)
    : target_(followLinks(target)) {
    native::Created created = native::createBeside(target_, temporaryPrefix, temporary_, false);
    file_ = std::move(created.file);
    error_ = created.error;
}

PendingFile::~PendingFile() {
    discard();
}

bool PendingFile::isOpen() const {
    return file_ != nullptr;
}

bool PendingFile::fail(PendingError error) {
    if (error_ == PendingError::None) {
        error_ = error;
    }
    return false;
}

bool PendingFile::write(std::span<const std::uint8_t> bytes) {
    if (!file_ || error_ != PendingError::None) {
        return fail(PendingError::CannotWrite);
    }
    while (!bytes.empty()) {
        const native::Written written = native::writeSome(*file_, bytes);
        position_ += written.count;
        size_ = std::max(size_, position_);
        bytes = bytes.subspan(written.count);
        if (bytes.empty()) {
            break;
        }
        if (!written.diskFull) {
            return fail(PendingError::CannotWrite);
        }
        if (!reserve_) {
            return fail(PendingError::DiskFull);
        }
        // The space held aside is for exactly this: the rest of the file goes into it.
        releaseReserve();
        usedReserve_ = true;
    }
    return true;
}

bool PendingFile::seek(std::uint64_t offset) {
    if (!file_ || error_ != PendingError::None || !native::seekTo(*file_, offset)) {
        return fail(PendingError::CannotWrite);
    }
    position_ = offset;
    return true;
}

PendingError PendingFile::reserve(std::uint64_t bytes) {
    if (!file_ || error_ != PendingError::None) {
        return PendingError::CannotWrite;
    }
    if (usedReserve_) {
        return PendingError::DiskFull;
    }
    if (bytes <= reserved_) {
        return PendingError::None;
    }
    if (!reserve_) {
        std::filesystem::path unused;
        native::Created created = native::createBeside(target_, ".kestrel-reserve-", unused, true);
        if (!created.file) {
            return created.error == PendingError::DiskFull ? PendingError::DiskFull
                                                           : PendingError::CannotWrite;
        }
        reserve_ = std::move(created.file);
    }
    // Bytes that no file system can compress to nothing, so the space is really taken.
    static const std::array<std::uint8_t, std::size_t{64}* 1024> kFiller = [] {
        std::array<std::uint8_t, std::size_t{64} * 1024> bytes{};
        std::uint32_t state = 0x4B657374;
        for (std::uint8_t& byte : bytes) {
            state = state * 1664525U + 1013904223U;
            byte = static_cast<std::uint8_t>(state >> 24);
        }
        return bytes;
    }();
    const std::uint64_t wanted = (bytes + kReserveStep - 1) / kReserveStep * kReserveStep;
    while (reserved_ < wanted) {
        const auto chunk =
            static_cast<std::size_t>(std::min<std::uint64_t>(kFiller.size(), wanted - reserved_));
        const native::Written written =
            native::writeSome(*reserve_, std::span(kFiller).first(chunk));
        reserved_ += written.count;
        if (written.count < chunk) {
            // What it holds so far stays held.
            return written.diskFull ? PendingError::DiskFull : PendingError::CannotWrite;
        }
    }
    return PendingError::None;
}

void PendingFile::releaseReserve() {
    reserve_.reset();
    reserved_ = 0;
}

bool PendingFile::commit() {
    releaseReserve();
    if (!file_ || error_ != PendingError::None) {
        discard();
        return fail(PendingError::CannotWrite);
    }
    const bool flushed = native::flushAndClose(*file_);
    file_.reset();
    if (!flushed) {
        discard();
        return fail(PendingError::CannotWrite);
    }
    if (!native::moveOver(temporary_, target_)) {
        // The file is whole; only its name could not be given (the target in use, say). It
        // stays where it is rather than being thrown away: keptAt() tells where.
        keptAt_ = std::exchange(temporary_, {});
        return fail(PendingError::CannotWrite);
    }
    temporary_.clear();
    return true;
}

void PendingFile::discard() {
    releaseReserve();
    file_.reset();
    if (!temporary_.empty()) {
        native::removeFile(temporary_);
        temporary_.clear();
    }
}

}  // namespace kestrel::files
