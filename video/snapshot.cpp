// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/snapshot.h"

#include "files/file_io.h"

namespace kestrel::video {

SnapshotResult saveSnapshot(const std::filesystem::path& path,
                            std::span<const std::uint8_t> image) {
    std::error_code reason;
    return saveSnapshot(path, image, reason);
}

SnapshotResult saveSnapshot(const std::filesystem::path& path, std::span<const std::uint8_t> image,
                            std::error_code& reason) {
    // A link is followed, an existing file keeps its permissions and one that may not be written
    // is refused; a new file gets the usual permissions. In a folder where nothing can be created
    // beside it, a writable file is still written, as a plain create-or-empty would.
    files::ReplaceOptions options;
    options.temporaryPrefix = ".kestrel-snapshot-";
    options.writeInPlaceAsLastResort = true;
    switch (files::replaceFile(path, image, options, reason)) {
        case files::ReplaceResult::Replaced:
            return SnapshotResult::Saved;
        case files::ReplaceResult::CannotCreate:
            return SnapshotResult::CannotCreate;
        case files::ReplaceResult::CannotWrite:
            break;
    }
    return SnapshotResult::CannotWrite;
}

std::string_view snapshotMessage(SnapshotResult result) {
    switch (result) {
        case SnapshotResult::CannotCreate:
            return kFailedToCreateSnapshot;
        case SnapshotResult::CannotWrite:
            return kFailedToWriteSnapshot;
        case SnapshotResult::Saved:
            break;
    }
    return {};
}

}  // namespace kestrel::video
