// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/recording.h"

#include <algorithm>
#include <cctype>
#include <string>
#include <system_error>

#include "video/recording_module.h"

namespace kestrel::video {

namespace {

std::string lowercase(std::string text) {
    // The lambda takes unsigned char because tolower is undefined for negative char values.
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

}  // namespace

std::optional<RecordingFormat> recordingFormatFor(const std::filesystem::path& file) {
    // The extension includes its dot, so "Garden.MKV" gives ".mkv". A name without an extension
    // gives "" and so no format.
    const std::string extension = lowercase(file.extension().string());
    if (extension == ".mkv") {
        return RecordingFormat::Matroska;
    }
    if (extension == ".avi") {
        return RecordingFormat::Avi;
    }
    return std::nullopt;
}

bool namesOtherVideoFormat(const std::filesystem::path& file) {
    const std::string extension = lowercase(file.extension().string());
    for (const std::string_view other : {".mp4", ".m4v", ".mov", ".webm", ".wmv", ".ts", ".mpg",
                                         ".mpeg", ".flv", ".3gp", ".ogv", ".mjpeg", ".mjpg"}) {
        if (extension == other) {
            return true;
        }
    }
    return false;
}

std::string_view recordingMessage(RecordingError error) {
    switch (error) {
        case RecordingError::UnknownFormat:
            return kUnknownRecordingFormat;
        case RecordingError::CannotCreate:
            return kFailedToCreateRecording;
        case RecordingError::CannotWrite:
        case RecordingError::DiskFull:
            return kFailedToWriteRecording;
        case RecordingError::Unavailable:
            return kRecordingUnavailable;
        case RecordingError::None:
            break;
    }
    // None has no message and gives an empty view.
    return {};
}

std::filesystem::path recordingPartName(const std::filesystem::path& first, std::uint64_t part) {
    // Both 0 and 1 name the first file itself.
    if (part <= 1) {
        return first;
    }
    std::filesystem::path name = first;
    // For example, garden.mkv with part 3 gives garden-3.mkv. replace_filename keeps the
    // directory.
    name.replace_filename(first.stem().string() + "-" + std::to_string(part) +
                          first.extension().string());
    return name;
}

Recording::Recording(const std::filesystem::path& file)
    : files_{file}, format_(recordingFormatFor(file)) {
    if (!format_) {
        error_ = RecordingError::UnknownFormat;
        finished_ = true;
        return;
    }
    const LoadedModule module = loadRecordingModule();
    if (module.open == nullptr) {
        unavailable_ = module.failure;
        error_ = RecordingError::Unavailable;
        finished_ = true;
        return;
    }
    open_ = module.open;
    // On failure, openPart has already recorded the error.
    if (!openPart(file)) {
        finished_ = true;
    }
}

Recording::~Recording() {
    finish();
}

std::string Recording::message() const {
    return error_ == RecordingError::Unavailable ? unavailable_
                                                 : std::string(recordingMessage(error_));
}

void Recording::failWith(RecordingError error) {
    // Only the first error is kept; later ones are ignored.
    if (error_ == RecordingError::None) {
        error_ = error;
    }
}

bool Recording::openPart(const std::filesystem::path& file) {
    part_ = open_(file, *format_);
    // Cleared so that the new file's size is taken from its first frame.
    size_.reset();
    if (part_->error() != RecordingError::None) {
        failWith(part_->error());
        part_.reset();
        return false;
    }
    return true;
}

RecordingError Recording::add(std::span<const std::uint8_t> image, Clock::time_point arrival) {
    // After a failure or finish(), nothing is written and the stored error is returned.
    if (finished_ || error_ != RecordingError::None) {
        return error_;
    }
    // A picture whose size cannot be read is taken to be the file's size.
    const std::optional<protocol::JpegSize> size = protocol::jpegHeaderSize(image);
    // A new file is started only when both sizes are known and they differ. A picture whose size
    // cannot be read, or the first picture of a file, never splits the recording.
    if (size && size_ && *size != *size_) {
        // The file in progress is finished as it stands; the next one starts with this picture,
        // under the first free name of the series.
        if (part_->finish() != RecordingError::None) {
            failWith(part_->error());
            kept_ = part_->kept();
            keptAt_ = part_->keptAt();
            part_.reset();
            finished_ = true;
            return error_;
        }
        framesBefore_ += part_->frames();
        std::filesystem::path next;
        std::error_code taken;
        // The search starts after the files so far. For example, with files_ = {garden.mkv} it
        // tries garden-2.mkv, then garden-3.mkv if that name exists. symlink_status checks the
        // link itself, so even a dangling link counts as taken.
        for (std::uint64_t number = files_.size() + 1;; ++number) {
            next = recordingPartName(files_.front(), number);
            if (!std::filesystem::exists(std::filesystem::symlink_status(next, taken))) {
                break;
            }
        }
        files_.push_back(next);
        if (!openPart(next)) {
            finished_ = true;
            return error_;
        }
    }
    // frames_ counts every file, so first_ is set only once, at the first frame of the whole
    // recording.
    if (frames_ == 0) {
        first_ = arrival;
    }
    const RecordingError error = part_->add(image, arrival);
    // A frame the file took counts, even when its disk filled up right after it.
    frames_ = framesBefore_ + part_->frames();
    if (error != RecordingError::None) {
        failWith(error);
        return error_;
    }
    // The size is taken only from a frame the file accepted, and only once per file.
    if (!size_ && size) {
        size_ = size;
    }
    last_ = arrival;
    return error_;
}

// Calling this again does nothing; the destructor relies on that.
RecordingError Recording::finish() {
    if (finished_) {
        return error_;
    }
    finished_ = true;
    // part_ is empty when a file failed to open, in which case there is nothing to close.
    if (part_) {
        const RecordingError error = part_->finish();
        kept_ = part_->kept();
        keptAt_ = part_->keptAt();
        // The result of kept() is read before the error is recorded, so a failed file still
        // reports whether it was kept.
        failWith(error);
        part_.reset();
    }
    return error_;
}

}  // namespace kestrel::video
