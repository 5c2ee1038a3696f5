// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The recording module: each file of a recording written with FFmpeg's libavformat. The camera's
// frames are whole JPEG images, so they go into the container as they are, with no codec.

extern "C" {
#include <libavformat/avformat.h>
#include <libavutil/dict.h>
#include <libavutil/mem.h>
}

#include <algorithm>
#include <cerrno>
#include <memory>

#include "files/pending_file.h"
#include "protocol/jpeg_header.h"
#include "video/recording_file.h"

namespace kestrel::video {

namespace {

// Timestamps count milliseconds from the first frame.
constexpr AVRational kTimeBase{1, 1000};
// AVI knows only a constant rate: frames are placed on a 100-per-second grid and the steps between
// them are left empty, which players take as holding the picture. Finer steps would fill the
// index with empty ones.
constexpr AVRational kAviTimeBase{1, 100};
// The duration given to the first frame, until there is an interval to go by.
constexpr std::chrono::milliseconds kFirstFrameDuration{33};
constexpr int kIoBufferSize = 64 * 1024;
// Matroska writes a cluster at a time; clusters this small keep what is held in memory, and what
// must fit in the space held aside, small.
constexpr const char* kClusterSizeLimit = "262144";
constexpr const char* kClusterTimeLimit = "1000";
// Space held aside for the file's end: the cluster and buffer still to be written, the headers
// rewritten, and the closing index, which grows by a few bytes a frame (16 in AVI).
constexpr std::uint64_t kReserveBase = std::uint64_t{1024} * 1024;
constexpr std::uint64_t kReservePerFrame = 40;
constexpr std::uint64_t kReservePerAviStep = 16;

// What a failed write of the file means for the recording.
RecordingError writeErrorOf(const files::PendingFile& file) {
    return file.error() == files::PendingError::DiskFull ? RecordingError::DiskFull
                                                         : RecordingError::CannotWrite;
}

// The container library writes through callbacks into the pending file, so that the file is made,
// grown and put in place the way every file of ours is.
struct Muxer {
    explicit Muxer(const std::filesystem::path& target) : file(target, ".kestrel-recording-") {}
    ~Muxer() {
        if (context != nullptr) {
            avformat_free_context(context);
        }
        if (io != nullptr) {
            av_freep(static_cast<void*>(&io->buffer));
            avio_context_free(&io);
        }
        av_packet_free(&packet);
    }
    Muxer(const Muxer&) = delete;
    Muxer& operator=(const Muxer&) = delete;

    static int write(void* opaque, std::uint8_t* data, int size) {
        auto& file = static_cast<Muxer*>(opaque)->file;
        if (file.write(std::span<const std::uint8_t>(data, static_cast<std::size_t>(size)))) {
            return size;
        }
        return file.error() == files::PendingError::DiskFull ? AVERROR(ENOSPC) : AVERROR(EIO);
    }

    static std::int64_t seek(void* opaque, std::int64_t offset, int whence) {
        auto& file = static_cast<Muxer*>(opaque)->file;
        std::int64_t base = 0;
        switch (whence & ~AVSEEK_FORCE) {
            case AVSEEK_SIZE:
                return static_cast<std::int64_t>(file.size());
            case SEEK_SET:
                break;
            case SEEK_CUR:
                base = static_cast<std::int64_t>(file.position());
                break;
            case SEEK_END:
                base = static_cast<std::int64_t>(file.size());
                break;
            default:
                return AVERROR(EINVAL);
        }
        const std::int64_t target = base + offset;
        if (target < 0 || !file.seek(static_cast<std::uint64_t>(target))) {
            return AVERROR(EIO);
        }
        return target;
    }

    // Everything written so far, out of the library's buffer and into the file.
    bool flush() {
        avio_flush(io);
        return io->error == 0;
    }

    files::PendingFile file;
    AVFormatContext* context = nullptr;
    AVIOContext* io = nullptr;
    AVPacket* packet = av_packet_alloc();
    bool headerWritten = false;
};

class MuxedFile final : public RecordingFile {
public:
    MuxedFile(const std::filesystem::path& file, RecordingFormat format)
        : format_(format), muxer_(std::make_unique<Muxer>(file)) {
        if (!muxer_->file.isOpen()) {
            error_ = RecordingError::CannotCreate;
            muxer_.reset();
            finished_ = true;
        }
    }
    ~MuxedFile() override { MuxedFile::finish(); }
    MuxedFile(const MuxedFile&) = delete;
    MuxedFile& operator=(const MuxedFile&) = delete;
    MuxedFile(MuxedFile&&) = delete;
    MuxedFile& operator=(MuxedFile&&) = delete;

    [[nodiscard]] RecordingError error() const override { return error_; }
    RecordingError add(std::span<const std::uint8_t> image, Clock::time_point arrival) override;
    RecordingError finish() override;
    [[nodiscard]] bool kept() const override { return kept_; }
    [[nodiscard]] const std::filesystem::path& keptAt() const override { return keptAt_; }
    [[nodiscard]] std::uint64_t frames() const override { return frames_; }

private:
    bool start(std::span<const std::uint8_t> image);
    void failWith(RecordingError error) {
        if (error_ == RecordingError::None) {
            error_ = error;
        }
    }

    RecordingFormat format_;
    std::unique_ptr<Muxer> muxer_;
    std::filesystem::path keptAt_;
    RecordingError error_ = RecordingError::None;
    std::uint64_t frames_ = 0;
    std::int64_t lastStamp_ = -1;
    Clock::time_point first_{};
    bool finished_ = false;
    bool kept_ = false;
};

bool MuxedFile::start(std::span<const std::uint8_t> image) {
    Muxer& muxer = *muxer_;
    const AVOutputFormat* format = av_guess_format(
        format_ == RecordingFormat::Matroska ? "matroska" : "avi", nullptr, nullptr);
    if (format == nullptr || muxer.packet == nullptr ||
        avformat_alloc_output_context2(&muxer.context, format, nullptr, nullptr) < 0) {
        return false;
    }
    auto* buffer = static_cast<std::uint8_t*>(av_malloc(kIoBufferSize));
    if (buffer == nullptr) {
        return false;
    }
    muxer.io =
        avio_alloc_context(buffer, kIoBufferSize, 1, &muxer, nullptr, &Muxer::write, &Muxer::seek);
    if (muxer.io == nullptr) {
        av_free(buffer);
        return false;
    }
    muxer.context->pb = muxer.io;
    muxer.context->flags |= AVFMT_FLAG_CUSTOM_IO;

    AVStream* stream = avformat_new_stream(muxer.context, nullptr);
    if (stream == nullptr) {
        return false;
    }
    const protocol::JpegSize size = protocol::jpegHeaderSize(image).value_or(protocol::JpegSize{});
    stream->time_base = format_ == RecordingFormat::Avi ? kAviTimeBase : kTimeBase;
    stream->codecpar->codec_type = AVMEDIA_TYPE_VIDEO;
    stream->codecpar->codec_id = AV_CODEC_ID_MJPEG;
    stream->codecpar->width = size.width;
    stream->codecpar->height = size.height;
    // The header the frames carry says 4:2:2 with full-range samples.
    stream->codecpar->format = AV_PIX_FMT_YUVJ422P;

    AVDictionary* options = nullptr;
    if (format_ == RecordingFormat::Matroska) {
        av_dict_set(&options, "cluster_size_limit", kClusterSizeLimit, 0);
        av_dict_set(&options, "cluster_time_limit", kClusterTimeLimit, 0);
    }
    const int written = avformat_write_header(muxer.context, &options);
    av_dict_free(&options);
    if (written < 0 || !muxer.flush()) {
        return false;
    }
    muxer.headerWritten = true;
    return true;
}

RecordingError MuxedFile::add(std::span<const std::uint8_t> image, Clock::time_point arrival) {
    if (finished_ || error_ != RecordingError::None) {
        return error_;
    }
    Muxer& muxer = *muxer_;
    const auto failed = [&] {
        failWith(writeErrorOf(muxer.file));
        return error_;
    };
    if (!muxer.headerWritten) {
        if (!start(image)) {
            return failed();
        }
        first_ = arrival;
    }
    // Each frame later than the one before, even when two arrive within the same step.
    AVStream* stream = muxer.context->streams[0];
    const auto inStreamTime = [&](std::chrono::milliseconds time) {
        return av_rescale_q(time.count(), kTimeBase, stream->time_base);
    };
    const auto sinceFirst = std::chrono::duration_cast<std::chrono::milliseconds>(arrival - first_);
    const std::int64_t stamp = std::max<std::int64_t>(inStreamTime(sinceFirst), lastStamp_ + 1);
    const std::int64_t duration = lastStamp_ < 0
                                      ? std::max<std::int64_t>(inStreamTime(kFirstFrameDuration), 1)
                                      : stamp - lastStamp_;

    AVPacket& packet = *muxer.packet;
    // The library reads the frame where it is: a packet that is not reference-counted is not kept.
    packet.data = const_cast<std::uint8_t*>(image.data());  // NOLINT(*-const-cast)
    packet.size = static_cast<int>(image.size());
    packet.stream_index = 0;
    packet.flags = AV_PKT_FLAG_KEY;
    packet.pts = stamp;
    packet.dts = stamp;
    packet.duration = duration;
    const int result = av_write_frame(muxer.context, &packet);
    packet.data = nullptr;
    packet.size = 0;
    if (result < 0 || !muxer.flush()) {
        return failed();
    }
    lastStamp_ = stamp;
    ++frames_;
    // A disk that filled up ends the recording here, while its end still fits. AVI indexes every
    // step of its grid, empty ones too.
    const std::uint64_t steps =
        format_ == RecordingFormat::Avi ? static_cast<std::uint64_t>(stamp) + 1 : 0;
    const files::PendingError reserved =
        muxer.file.reserve(kReserveBase + kReservePerFrame * frames_ + kReservePerAviStep * steps);
    if (reserved != files::PendingError::None || muxer.file.usedReserve()) {
        failWith(reserved == files::PendingError::CannotWrite ? RecordingError::CannotWrite
                                                              : RecordingError::DiskFull);
    }
    return error_;
}

RecordingError MuxedFile::finish() {
    if (finished_) {
        return error_;
    }
    finished_ = true;
    Muxer& muxer = *muxer_;
    if (muxer.headerWritten) {
        // The space held aside is what the end is written into.
        muxer.file.releaseReserve();
        const bool ended = av_write_trailer(muxer.context) >= 0 && muxer.flush();
        kept_ = ended && muxer.file.commit();
        keptAt_ = muxer.file.keptAt();
        if (!kept_) {
            failWith(writeErrorOf(muxer.file));
        }
    }
    muxer_.reset();  // a file not put in place goes with it
    return error_;
}

std::unique_ptr<RecordingFile> openMuxedFile(const std::filesystem::path& file,
                                             RecordingFormat format) {
    return std::make_unique<MuxedFile>(file, format);
}

constexpr RecordingModule kModule{kRecordingModuleVersion, &openMuxedFile};

}  // namespace

}  // namespace kestrel::video

extern "C" KESTREL_RECORDING_EXPORT const kestrel::video::RecordingModule*
kestrel_recording_module() {
    return &kestrel::video::kModule;
}
