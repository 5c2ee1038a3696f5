// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/cli/runner.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <filesystem>
#include <limits>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <variant>

#include "files/file_io.h"
#include "protocol/jpeg_header.h"
#include "video/jpeg_decoder.h"
#include "video/recording.h"
#include "video/snapshot.h"

namespace kestrel::cli {

namespace {

namespace c = kestrel::connection;
namespace v = kestrel::video;
using Clock = std::chrono::steady_clock;
using Byte = std::uint8_t;

// Set as the failure when the framer reports Closed; runStream then skips stopStream, since the
// stream is already gone.
constexpr std::string_view kStreamClosed = "The camera closed the connection.";
// A command that waits for frames gives up when none completes for this long.
constexpr auto kFrameWait = std::chrono::seconds(10);
// Failure text for a timed run whose duration ran out before a single frame was published.
constexpr std::string_view kNoFrameAtAll = "No complete frame came.";
// Failure text for an untimed run in which kFrameWait passed since the last frame, or since the
// start; the wording names kFrameWait's ten seconds, so both change together.
constexpr std::string_view kNoFrame = "No complete frame came within 10 seconds.";
// The progress line is rewritten at most this often.
constexpr auto kProgressInterval = std::chrono::milliseconds(250);

// Merges the lambdas in Runner::run into one callable, so that std::visit calls the one whose
// parameter matches the Command's active alternative.
template <typename... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
// Clang 14 does not deduce an aggregate's template arguments by itself.
template <typename... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

// Formats with a fixed number of decimals, e.g. fixed(3.14159, 2) gives "3.14" and fixed(12.5, 2)
// gives "12.50".
std::string fixed(double value, int decimals) {
    std::ostringstream text;
    text.setf(std::ios::fixed);
    text.precision(decimals);
    text << value;
    return text.str();
}

// Converts a steady_clock duration to fractional seconds, e.g. 1500 ms gives 1.5.
double seconds(Clock::duration duration) {
    return std::chrono::duration<double>(duration).count();
}

// The system's words for an error, without the full stop and line break Windows ends them with.
std::string systemReason(const std::error_code& reason) {
    std::string why = reason.message();
    // Trims trailing whitespace and dots one character at a time, so "Access is denied.\r\n"
    // becomes "Access is denied"; an empty message stays empty.
    while (!why.empty() &&
           (std::isspace(static_cast<unsigned char>(why.back())) != 0 || why.back() == '.')) {
        why.pop_back();
    }
    return why;
}

// The window's words for a file that failed, then which file and the system's reason.
std::string fileFailure(std::string_view words, const std::filesystem::path& file,
                        const std::error_code& reason) {
    // With an error code the result reads "words file: reason."; without one it reads "words
    // file.".
    std::string text = std::string(words) + " " + file.string();
    if (reason) {
        text += ": " + systemReason(reason);
    }
    return text + ".";
}

std::string snapshotFailure(v::SnapshotResult result, const std::filesystem::path& file,
                            const std::error_code& reason) {
    // An empty string means success, which is what StreamSink::frame and StepResult::failure
    // expect.
    return result == v::SnapshotResult::Saved
               ? std::string()
               : fileFailure(v::snapshotMessage(result), file, reason);
}

// Saves the first published frame to one file; a single frame satisfies it.
class SnapshotSink final : public StreamSink {
public:
    explicit SnapshotSink(std::filesystem::path file) : file_(std::move(file)) {}

    std::string frame(const camera::Frame& frame) override {
        // Set before saving, so a failed save still ends the stream after one frame; the returned
        // failure ends it anyway.
        saved_ = true;
        std::error_code reason;
        const v::SnapshotResult result = v::saveSnapshot(file_, frame.jpeg, reason);
        return snapshotFailure(result, file_, reason);
    }
    [[nodiscard]] bool satisfied() const override { return saved_; }
    [[nodiscard]] std::string progress() const override { return {}; }

private:
    std::filesystem::path file_;
    bool saved_ = false;
};

// Writes each published frame as its own numbered JPEG in a folder, until the frame limit is
// reached, if one is set.
class RecordSink final : public StreamSink {
public:
    RecordSink(std::filesystem::path folder, std::uint64_t limit)
        : folder_(std::move(folder)), limit_(limit) {}

    std::string frame(const camera::Frame& frame) override {
        // Incremented before naming, so the first file is frame-000001.jpg, the same name
        // Runner::record checks in advance. Past 999999 the number simply grows wider; 40 chars
        // hold any 64-bit count.
        ++count_;
        std::array<char, 40> name{};
        (void)std::snprintf(name.data(), name.size(), "frame-%06llu.jpg",
                            static_cast<unsigned long long>(count_));
        const std::filesystem::path file = folder_ / name.data();
        std::error_code reason;
        const v::SnapshotResult result = v::saveSnapshot(file, frame.jpeg, reason);
        return snapshotFailure(result, file, reason);
    }
    // With limit 0 the sink is never satisfied, and the run ends by duration, by frame timeout, by
    // Ctrl-C or by a failure.
    [[nodiscard]] bool satisfied() const override { return limit_ > 0 && count_ >= limit_; }
    [[nodiscard]] std::string progress() const override {
        return std::to_string(count_) + " frames";
    }
    [[nodiscard]] std::uint64_t count() const { return count_; }

private:
    std::filesystem::path folder_;
    std::uint64_t limit_;  // 0: no limit
    std::uint64_t count_ = 0;
};

// Feeds frames to a v::Recording and reports when a frame lands in a new file while the picture
// size before and after is known.
class VideoSink final : public StreamSink {
public:
    VideoSink(const std::filesystem::path& file, std::uint64_t limit, const Reporter& reporter)
        : recording_(file), limit_(limit), reporter_(reporter) {}

    std::string frame(const camera::Frame& frame) override {
        // The size, file count and frames in the current file are taken before add(), because
        // add() can move on to a new file; inFile is then the count of the file just finished.
        const std::optional<protocol::JpegSize> before = recording_.size();
        const std::size_t files = recording_.files().size();
        const std::uint64_t inFile = recording_.framesInFile();
        const v::RecordingError error = recording_.add(frame.jpeg, Clock::now());
        if (recording_.files().size() != files && before && recording_.size()) {
            reporter_.message("record: the picture changed from " +
                              protocol::jpegSizeText(*before) + " to " +
                              protocol::jpegSizeText(*recording_.size()) + ": " +
                              recording_.files()[files - 1].string() + " is finished with " +
                              std::to_string(inFile) + " frames, the recording goes on in " +
                              recording_.file().string());
        }
        // The recording's own message describes the failure that add() reported.
        return error == v::RecordingError::None ? std::string() : recording_.message();
    }
    [[nodiscard]] bool satisfied() const override {
        // frames() counts across all files, so the limit covers the whole recording, not only the
        // current file.
        return limit_ > 0 && recording_.frames() >= limit_;
    }
    [[nodiscard]] std::string progress() const override {
        return std::to_string(recording_.frames()) + " frames";
    }
    [[nodiscard]] v::Recording& recording() { return recording_; }

private:
    v::Recording recording_;
    std::uint64_t limit_;  // 0: no limit
    const Reporter& reporter_;
};

// Decodes every frame to measure decode time and gathers size statistics; it is never satisfied,
// so the run ends only by duration, by Ctrl-C, or by the frame timeout, which counts as a failure.
class StatsSink final : public StreamSink {
public:
    std::string frame(const camera::Frame& frame) override {
        const auto image = frame.jpeg;
        ++frames_;
        minSize_ = std::min<std::uint64_t>(minSize_, image.size());
        maxSize_ = std::max<std::uint64_t>(maxSize_, image.size());
        totalSize_ += image.size();
        const auto started = Clock::now();
        try {
            // The timing wraps the try, so frames that fail to decode still add their time to the
            // averages.
            decoder_.decode(image, scratch_);
        } catch (const v::DecodeError&) {
            ++failures_;  // as in the window, a frame that does not decode is only passed over
        }
        const auto took = Clock::now() - started;
        totalDecode_ += took;
        maxDecode_ = std::max(maxDecode_, took);
        return {};
    }
    [[nodiscard]] bool satisfied() const override { return false; }
    [[nodiscard]] std::string progress() const override {
        return std::to_string(frames_) + " frames";
    }

    void report(std::ostream& out, const StreamTotals& totals) const {
        // The floor of one nanosecond keeps the rate divisions finite when almost no time has
        // passed.
        const double elapsed = std::max(seconds(totals.elapsed), 1e-9);
        // The averages multiply by perFrame; e.g. three frames of 10000, 12000 and 14000 bytes
        // give totalSize_ 36000 and avg 12000.
        const double perFrame = frames_ > 0 ? 1.0 / static_cast<double>(frames_) : 0.0;
        const auto ms = [](Clock::duration d) { return seconds(d) * 1000.0; };
        out << "frames           " << frames_ << " in " << fixed(seconds(totals.elapsed), 2)
            << " s, " << fixed(static_cast<double>(frames_) / elapsed, 2) << " frames/s\n";
        // Everything that came on the connection while watching, not only the pictures.
        out << "bytes            " << totals.bytes
            << " received (stream packets, headers included), "
            << fixed(static_cast<double>(totals.bytes) / elapsed, 0) << " bytes/s\n";
        // With no frames, minSize_ would still be the uint64 maximum, so sizes and times are
        // printed as none.
        if (frames_ == 0) {
            out << "frame size       none\n";
            out << "decode time      none\n";
        } else {
            out << "frame size       min " << minSize_ << ", avg "
                << fixed(static_cast<double>(totalSize_) * perFrame, 0) << ", max " << maxSize_
                << " bytes\n";
            out << "decode time      avg " << fixed(ms(totalDecode_) * perFrame, 3) << " ms, max "
                << fixed(ms(maxDecode_), 3) << " ms\n";
        }
        out << "decode failures  " << failures_ << '\n';
    }

private:
    v::JpegDecoder decoder_;
    v::Picture scratch_;
    std::uint64_t frames_ = 0;
    // Starts at the maximum so that the first frame's size replaces it.
    std::uint64_t minSize_ = std::numeric_limits<std::uint64_t>::max();
    std::uint64_t maxSize_ = 0;
    std::uint64_t totalSize_ = 0;
    Clock::duration totalDecode_{};
    Clock::duration maxDecode_{};
    std::uint64_t failures_ = 0;
};

}  // namespace

// Each line on err is prefixed as "kestrel-cli: text".
void Reporter::message(std::string_view text) const {
    err << kProgramName << ": " << text << '\n';
}

// Shown only with verbose; otherwise dropped.
void Reporter::log(std::string_view text) const {
    if (verbose) {
        message(text);
    }
}

// Trace lines go to err only in verbose mode; the lambda captures this, so the Runner must outlive
// the session's use of the trace.
Runner::Runner(camera::Session& session, const Reporter& reporter)
    : session_(session), reporter_(reporter) {
    if (reporter_.verbose) {
        session_.setTrace([this](const std::string& line) { reporter_.message(line); });
    }
}

// On a failed logon the session is closed before returning, and the system's reason is appended
// only in verbose mode.
std::string Runner::logOn(const c::LogonFields& fields) {
    std::string failure = session_.logOn(fields);
    if (!failure.empty()) {
        session_.close();
        if (reporter_.verbose && session_.logonReason()) {
            failure += " The system's reason: " + systemReason(session_.logonReason()) + ".";
        }
    }
    return failure;
}

// Camera commands go straight to the session; kestrel-cli's own commands run as streams. Serve is
// turned away because the bridge runs it, not a session step.
StepResult Runner::run(const Command& next) {
    return std::visit(
        Overloaded{
            [&](const camera::CameraCommand& command) { return StepResult{session_.run(command)}; },
            [&](const SnapshotCommand& snap) { return snapshot(snap); },
            [&](const RecordCommand& rec) { return record(rec); },
            [&](const StatsCommand& stat) { return stats(stat); },
            [&](const ServeCommand&) {
                return StepResult{"serve is not a step of a session"};  // the bridge runs it
            },
        },
        next);
}

// Starts the stream, keeps the sink attached while the loop runs, and pumps the session until the
// sink is satisfied, a stop is requested, the deadline passes or a failure comes. A timed run ends
// at started + duration; an untimed one at lastFrame + kFrameWait. E.g. with a 5 s duration and
// frames coming, it ends at 5 s without failure; with none, it fails with kNoFrameAtAll.
StepResult Runner::runStream(const StreamPlan& plan, StreamSink& sink, StreamTotals& totals) {
    if (std::string failure = session_.startStream(); !failure.empty()) {
        return {std::move(failure)};
    }
    const camera::SinkAttachment attached(session_, sink);
    const auto started = Clock::now();
    auto lastFrame = started;
    auto nextProgress = started + kProgressInterval;
    bool progressShown = false;
    bool closed = false;
    std::uint64_t completed = 0;
    std::uint64_t passedOver = 0;
    StepResult result;
    while (!sink.satisfied()) {
        if (reporter_.stopRequested()) {
            result.interrupted = true;
            break;
        }
        const auto now = Clock::now();
        const bool timed = plan.duration.count() > 0;
        const auto end = timed ? started + plan.duration : lastFrame + kFrameWait;
        if (now >= end) {
            // A camera that sends no frame at all fails a timed run too, so that a health check
            // can go by the exit status.
            if (!timed || completed == 0) {
                result.failure = timed ? std::string(kNoFrameAtAll) : std::string(kNoFrame);
            }
            break;
        }
        // The wait is capped by c::kWaitTimeout so stop requests and the deadline are checked
        // regularly. Rounding up means 0.4 ms left waits 1 ms, not 0.
        const auto wait = std::min<std::chrono::milliseconds>(
            c::kWaitTimeout, std::chrono::ceil<std::chrono::milliseconds>(end - now));
        // A published frame has gone to the sink by now.
        const camera::PumpStep pumped = session_.next(wait);
        const v::ReceiveStep step = pumped.step;
        switch (step.event) {
            case v::FramerEvent::Packet:
                // Only published frames count and reset the frame timeout; the sink's failure
                // string, if any, ends the loop below.
                if (step.published()) {
                    ++completed;
                    lastFrame = Clock::now();
                    result.failure = pumped.sinkFailure;
                }
                break;
            // Oversized packets only feed the verbose summary.
            case v::FramerEvent::Oversized:
                ++passedOver;
                break;
            case v::FramerEvent::Idle:
                break;
            // After Closed the stream is marked lost and stopStream is skipped further down.
            case v::FramerEvent::Closed:
                closed = true;
                session_.streamLost();
                result.failure = kStreamClosed;
                break;
        }
        if (!result.failure.empty()) {
            break;
        }
        // The '\r' rewrites the same line on err; the trailing spaces cover leftovers of a longer
        // previous line.
        if (plan.showsProgress && reporter_.progress && Clock::now() >= nextProgress) {
            nextProgress = Clock::now() + kProgressInterval;
            progressShown = true;
            reporter_.err << '\r' << kProgramName << ": " << plan.name << ": " << sink.progress()
                          << ", " << fixed(seconds(Clock::now() - started), 1) << " s   "
                          << std::flush;
        }
    }
    // Totals are taken before stopStream, so they cover only the watching time.
    totals.elapsed = Clock::now() - started;
    totals.bytes = session_.bytesReceived();
    // Ends the rewritten progress line so later messages start on a fresh line.
    if (progressShown) {
        reporter_.err << '\n';
    }
    reporter_.log(std::string(plan.name) + ": " + std::to_string(completed) + " complete frames, " +
                  std::to_string(passedOver) + " oversized packets passed over");
    // The first failure wins: stopStream's failure is kept only if the loop ended cleanly.
    if (!closed) {
        std::string failure = session_.stopStream();
        if (result.failure.empty()) {
            result.failure = std::move(failure);
        }
    }
    return result;
}

// The run has no duration, so it is untimed and fails with kNoFrame when no frame comes within
// kFrameWait.
StepResult Runner::snapshot(const SnapshotCommand& command) {
    // A file that plainly cannot be saved fails before the camera is asked for anything.
    if (const std::error_code reason = files::whyNotSaveable(command.file)) {
        return {fileFailure(v::kFailedToCreateSnapshot, command.file, reason)};
    }
    SnapshotSink sink(command.file);
    StreamTotals totals;
    // It usually takes a fraction of a second: no progress line.
    return runStream({"snapshot", {}, false}, sink, totals);
}

// A target whose extension names a video format is recorded to a video file; anything else is
// treated as a folder, created if needed.
StepResult Runner::record(const RecordCommand& command) {
    if (v::recordingFormatFor(command.target)) {
        return recordVideo(command);
    }
    std::error_code error;
    std::filesystem::create_directories(command.target, error);
    // A create failure keeps its own error; an existing path that is not a folder is reported as
    // not_a_directory.
    if (!error && !std::filesystem::is_directory(command.target, error)) {
        error = std::make_error_code(std::errc::not_a_directory);
    }
    if (error) {
        return {fileFailure("Failed to create the folder", command.target, error)};
    }
    // Checks the very name RecordSink will write first, so an unwritable folder fails before the
    // camera streams.
    if (const std::filesystem::path first = command.target / "frame-000001.jpg";
        const std::error_code reason = files::whyNotSaveable(first)) {
        return {fileFailure(v::kFailedToCreateSnapshot, first, reason)};
    }
    RecordSink sink(command.target, command.frames);
    StreamTotals totals;
    StepResult result = runStream({"record", command.duration}, sink, totals);
    reporter_.log("record: " + std::to_string(sink.count()) + " frames written to " +
                  command.target.string());
    return result;
}

// The recording is opened in VideoSink's constructor; Unavailable returns the recording's own
// message without file details, other errors name the file and why it cannot be saved.
StepResult Runner::recordVideo(const RecordCommand& command) {
    VideoSink sink(command.target, command.frames, reporter_);
    v::Recording& recording = sink.recording();
    if (recording.error() != v::RecordingError::None) {
        if (recording.error() == v::RecordingError::Unavailable) {
            return {recording.message()};
        }
        return {fileFailure(v::recordingMessage(recording.error()), command.target,
                            files::whyNotSaveable(command.target))};
    }
    StreamTotals totals;
    StepResult result = runStream({"record", command.duration}, sink, totals);
    // Ended by the limit, by Ctrl-C or by a failure: the file is finished all the same.
    const v::RecordingError error = recording.finish();
    const std::string frames = std::to_string(recording.framesInFile()) + " frames";
    if (error != v::RecordingError::None) {
        std::string failure(v::recordingMessage(error));
        if (error == v::RecordingError::DiskFull) {
            failure += " The disk is full.";
        }
        if (recording.kept()) {
            failure +=
                " The " + frames + " before it are kept in " + recording.file().string() + ".";
        } else if (!recording.keptAt().empty()) {
            failure += " It could not be named " + recording.file().string() + "; the " + frames +
                       " are kept in " + recording.keptAt().string() + ".";
        } else {
            failure += " Nothing was kept.";
        }
        result.failure = std::move(failure);
    } else if (recording.kept()) {
        std::string written = "record: " + frames + " written to " + recording.file().string();
        if (recording.files().size() > 1) {
            written += " (" + std::to_string(recording.frames()) + " in all, in " +
                       std::to_string(recording.files().size()) + " files)";
        }
        reporter_.log(written);
    }
    return result;
}

// The report is printed only for a run without failure, which includes one ended by Ctrl-C.
StepResult Runner::stats(const StatsCommand& command) {
    StatsSink sink;
    StreamTotals totals;
    StepResult result = runStream({"stats", command.duration}, sink, totals);
    if (result.failure.empty()) {
        sink.report(reporter_.out, totals);
    }
    return result;
}

}  // namespace kestrel::cli
