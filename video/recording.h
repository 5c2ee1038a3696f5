// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording of the live stream into video files that any player opens: the camera's frames,
// whole JPEG images, go byte for byte into a Matroska (.mkv) or AVI (.avi) file as Motion-JPEG,
// each stamped with the time it arrived, so an uneven frame rate plays back at real speed.
//
// Each file grows beside its final name and takes that name only when it ends, so a crash never
// leaves something that looks complete. When the disk fills up, the recording ends there and what
// was written is kept in a playable file: space for its closing index is held aside as it goes.
//
// A file holds pictures of one size, the one its header states: when the picture's size changes,
// the file in progress is finished and the recording goes on in a new one beside it, named after
// the first (garden.mkv, garden-2.mkv, garden-3.mkv, …; a name already taken is passed over).
//
// The files are written by the recording module, which alone needs FFmpeg's libraries; it is
// loaded when the first recording starts, so a program that never records never loads them.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/jpeg_header.h"
#include "video/recording_file.h"

namespace kestrel::video {

// The format a file name asks for, by its extension (either case); nothing for any other.
std::optional<RecordingFormat> recordingFormatFor(const std::filesystem::path& file);
// Whether the name ends like a video file of a format not recorded (.mp4, .mov, …).
bool namesOtherVideoFormat(const std::filesystem::path& file);

inline constexpr std::string_view kUnknownRecordingFormat =
    "A recording is saved as a .mkv or an .avi file.";
inline constexpr std::string_view kFailedToCreateRecording =
    "Failed to create the file for the recording.";
inline constexpr std::string_view kFailedToWriteRecording = "Failed to write the recording.";

// The message for an error; a full disk is a failed write like any other. For Unavailable it
// names what is missing ("Recording needs FFmpeg's libavformat (package libavformat59).").
std::string_view recordingMessage(RecordingError error);

// The name of the recording's `part`-th file (from 1): the first file itself, then the first's
// name with "-2", "-3" … before its extension.
std::filesystem::path recordingPartName(const std::filesystem::path& first, std::uint64_t part);

class Recording {
public:
    using Clock = RecordingFile::Clock;

    // Prepares `file`, whose extension chooses the format; error() tells when it cannot be.
    explicit Recording(const std::filesystem::path& file);
    // Finishes the recording if that was not done.
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;
    Recording(Recording&&) = delete;
    Recording& operator=(Recording&&) = delete;

    // The first failure, if any. After one, frames are no longer added.
    [[nodiscard]] RecordingError error() const { return error_; }
    // The message for error(), naming what is missing when recording is unavailable.
    [[nodiscard]] std::string message() const;

    // Adds one whole JPEG image, a frame as assembled, that arrived at `arrival`. A picture of
    // another size than the file's finishes that file and starts the next one.
    RecordingError add(std::span<const std::uint8_t> image, Clock::time_point arrival);

    // Ends the file in progress and puts it under its name; a file without frames is not left.
    // One that failed part way is still kept, playable, with the frames written before the
    // failure, when its end can be written; otherwise nothing of it is left. Returns error().
    RecordingError finish();
    [[nodiscard]] bool finished() const { return finished_; }
    // Whether the file in progress is under its name now (after finish()).
    [[nodiscard]] bool kept() const { return kept_; }
    // A whole file that could not be given its name (the target in use, say) stays under this name
    // beside it; empty otherwise.
    [[nodiscard]] const std::filesystem::path& keptAt() const { return keptAt_; }

    // Every frame added, in all files.
    [[nodiscard]] std::uint64_t frames() const { return frames_; }
    // The frames of the file in progress.
    [[nodiscard]] std::uint64_t framesInFile() const { return frames_ - framesBefore_; }
    // From the first frame's arrival to the last's.
    [[nodiscard]] Clock::duration elapsed() const { return last_ - first_; }
    // The file in progress (the last one, once finished).
    [[nodiscard]] const std::filesystem::path& file() const { return files_.back(); }
    // Every file of the recording so far, the first one first.
    [[nodiscard]] const std::vector<std::filesystem::path>& files() const { return files_; }
    // The picture size of the file in progress, once it has a frame.
    [[nodiscard]] std::optional<protocol::JpegSize> size() const { return size_; }

private:
    bool openPart(const std::filesystem::path& file);
    void failWith(RecordingError error);

    std::vector<std::filesystem::path> files_;
    std::filesystem::path keptAt_;
    std::optional<RecordingFormat> format_;
    OpenRecordingFile open_ = nullptr;
    std::unique_ptr<RecordingFile> part_;
    std::string unavailable_;  // what the module's loader said
    std::optional<protocol::JpegSize> size_;
    RecordingError error_ = RecordingError::None;
    std::uint64_t frames_ = 0;
    std::uint64_t framesBefore_ = 0;  // in the files finished before the one in progress
    Clock::time_point first_{};
    Clock::time_point last_{};
    bool finished_ = false;
    bool kept_ = false;
};

}  // namespace kestrel::video
