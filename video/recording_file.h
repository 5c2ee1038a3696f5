// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// One video file of a recording, as the recording module writes it. The module holds everything
// that needs FFmpeg's libraries, so that a program loads them only once a recording starts; the
// rest of a recording (its format, its parts, its messages) is in recording.h.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

namespace kestrel::video {

enum class RecordingFormat { Matroska, Avi };

enum class RecordingError {
    None,
    UnknownFormat,  // the name ends in neither .mkv nor .avi
    CannotCreate,   // the file may not be replaced, or nothing can be made beside it
    CannotWrite,    // a write failed
    DiskFull,       // the disk filled up
    Unavailable,    // the recording module, or a library it needs, cannot be loaded
};

class RecordingFile {
public:
    using Clock = std::chrono::steady_clock;

    RecordingFile() = default;
    virtual ~RecordingFile() = default;
    RecordingFile(const RecordingFile&) = delete;
    RecordingFile& operator=(const RecordingFile&) = delete;
    RecordingFile(RecordingFile&&) = delete;
    RecordingFile& operator=(RecordingFile&&) = delete;

    // The first failure, if any. After one, frames are no longer added.
    [[nodiscard]] virtual RecordingError error() const = 0;
    // Adds one whole JPEG image that arrived at `arrival`; every image of a file has one size,
    // the one its header states.
    virtual RecordingError add(std::span<const std::uint8_t> image, Clock::time_point arrival) = 0;
    // Ends the file and puts it under its name; without frames no file is left. One that failed
    // part way is kept with the frames written before, when its end can still be written.
    virtual RecordingError finish() = 0;
    // Whether the file is under its name now (after finish()).
    [[nodiscard]] virtual bool kept() const = 0;
    // A whole file that could not be given its name stays under this one beside it.
    [[nodiscard]] virtual const std::filesystem::path& keptAt() const = 0;
    [[nodiscard]] virtual std::uint64_t frames() const = 0;
};

// What the module gives: a file made ready at `file` (error() tells when it cannot be).
using OpenRecordingFile = std::unique_ptr<RecordingFile> (*)(const std::filesystem::path& file,
                                                             RecordingFormat format);

// The module's one entry point, looked up by this name. The version changes with the interface
// above, so that a module left from another build is refused rather than called.
inline constexpr int kRecordingModuleVersion = 1;
struct RecordingModule {
    int version;
    OpenRecordingFile open;
};

}  // namespace kestrel::video

extern "C" const kestrel::video::RecordingModule* kestrel_recording_module();
