// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A recording of the live stream into one video file that any player opens: the camera's frames,
// whole JPEG images, go byte for byte into a Matroska (.mkv) or AVI (.avi) file as Motion-JPEG,
// each stamped with the time it arrived, so an uneven frame rate plays back at real speed.
//
// The file grows beside its final name and takes that name only when the recording ends, so a
// crash never leaves something that looks complete. When the disk fills up, the recording ends
// there and what was written is kept in a playable file: space for its closing index is held
// aside as the recording goes.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

namespace kestrel::video {

enum class RecordingFormat { Matroska, Avi };

// The format a file name asks for, by its extension (either case); nothing for any other.
std::optional<RecordingFormat> recordingFormatFor(const std::filesystem::path& file);
// Whether the name ends like a video file of a format not recorded (.mp4, .mov, …).
bool namesOtherVideoFormat(const std::filesystem::path& file);

enum class RecordingError {
    None,
    UnknownFormat,  // the name ends in neither .mkv nor .avi
    CannotCreate,   // the file may not be replaced, or nothing can be made beside it
    CannotWrite,    // a write failed
    DiskFull,       // the disk filled up
};

inline constexpr std::string_view kUnknownRecordingFormat =
    "A recording is saved as a .mkv or an .avi file.";
inline constexpr std::string_view kFailedToCreateRecording =
    "Failed to create the file for the recording.";
inline constexpr std::string_view kFailedToWriteRecording = "Failed to write the recording.";

// The message for an error; a full disk is a failed write like any other.
std::string_view recordingMessage(RecordingError error);

class Recording {
public:
    using Clock = std::chrono::steady_clock;

    // Prepares `file`, whose extension chooses the format; error() tells when it cannot be.
    explicit Recording(const std::filesystem::path& file);
    // Finishes the recording if that was not done.
    ~Recording();
    Recording(const Recording&) = delete;
    Recording& operator=(const Recording&) = delete;

    // The first failure, if any. After one, frames are no longer added.
    [[nodiscard]] RecordingError error() const { return error_; }

    // Adds one whole JPEG image, a frame as assembled, that arrived at `arrival`.
    RecordingError add(std::span<const std::uint8_t> image, Clock::time_point arrival);

    // Ends the file and puts it under its name; a recording without frames leaves no file. A
    // recording that failed part way is still kept, playable, with the frames written before the
    // failure, when its end can be written; otherwise nothing is left. Returns error().
    RecordingError finish();
    [[nodiscard]] bool finished() const { return finished_; }
    // Whether the file is under its name now (after finish()).
    [[nodiscard]] bool kept() const { return kept_; }
    // A whole recording that could not be given its name (the target in use, say) stays under
    // this name beside it; empty otherwise.
    [[nodiscard]] const std::filesystem::path& keptAt() const { return keptAt_; }

    [[nodiscard]] std::uint64_t frames() const { return frames_; }
    // From the first frame's arrival to the last's.
    [[nodiscard]] Clock::duration elapsed() const { return last_ - first_; }
    [[nodiscard]] const std::filesystem::path& file() const { return file_; }

    struct Muxer;  // the container library's state

private:
    bool start(std::span<const std::uint8_t> image);
    void failWith(RecordingError error);

    std::filesystem::path file_;
    std::filesystem::path keptAt_;
    std::optional<RecordingFormat> format_;
    std::unique_ptr<Muxer> muxer_;
    RecordingError error_ = RecordingError::None;
    std::uint64_t frames_ = 0;
    std::int64_t lastStamp_ = -1;
    Clock::time_point first_{};
    Clock::time_point last_{};
    bool finished_ = false;
    bool kept_ = false;
};

}  // namespace kestrel::video
