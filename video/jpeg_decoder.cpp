// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/jpeg_decoder.h"

#include <algorithm>
#include <array>
#include <string>

#include "video/jpeg_errors.h"

namespace kestrel::video {

namespace {

enum class Stage { Header, Rows };

// Runs one stage of a decode under the error jump. Returns false with the library's message in
// errors->message when libjpeg reports an error; the decompressor is then aborted, ready for the
// next image.
bool runGuarded(jpeg_decompress_struct* info, JpegErrors* errors, Stage stage,
                const unsigned char* jpeg, unsigned long size, unsigned char* pixels,
                unsigned int stride, std::int64_t maxPixels) {
    if (setjmp(errors->jump) != 0) {
        jpeg_abort_decompress(info);
        return false;
    }
    if (stage == Stage::Header) {
        jpeg_mem_src(info, jpeg, size);
        jpeg_read_header(info, TRUE);
        // Full size, best quality; straight into the pixel layout the window draws.
        info->out_color_space = JCS_EXT_BGRX;
        info->dct_method = JDCT_ISLOW;
        info->do_fancy_upsampling = TRUE;
        if (static_cast<std::int64_t>(info->image_width) * info->image_height > maxPixels) {
            (void)std::snprintf(errors->message, sizeof errors->message, "picture too large");
            jpeg_abort_decompress(info);
            return false;
        }
        jpeg_start_decompress(info);
        return true;
    }
    // Several rows a call: the library then writes each row group straight into the picture
    // rather than through a row of its own, and is called a tenth as often.
    constexpr JDIMENSION kRowsPerCall = 16;
    std::array<JSAMPROW, kRowsPerCall> rows{};
    while (info->output_scanline < info->output_height) {
        const JDIMENSION first = info->output_scanline;
        const JDIMENSION count = std::min(kRowsPerCall, info->output_height - first);
        for (JDIMENSION i = 0; i < count; ++i) {
            rows[i] = pixels + static_cast<std::size_t>(first + i) * stride;
        }
        if (jpeg_read_scanlines(info, rows.data(), count) == 0) {
            break;  // only a suspending source returns nothing; a memory source never does
        }
    }
    jpeg_finish_decompress(info);
    return true;
}

}  // namespace

struct JpegDecoder::State {
    jpeg_decompress_struct info{};
    JpegErrors errors{};
};

JpegDecoder::JpegDecoder() : state_(std::make_unique<State>()) {
    state_->info.err = useJpegErrors(state_->errors);
    // Creation only fails when memory runs out, which libjpeg reports through the error jump.
    if (setjmp(state_->errors.jump) != 0) {
        throw std::bad_alloc();
    }
    jpeg_create_decompress(&state_->info);
}

JpegDecoder::~JpegDecoder() {
    jpeg_destroy_decompress(&state_->info);
}

void JpegDecoder::decode(std::span<const std::uint8_t> jpeg, Picture& into) {
    jpeg_decompress_struct* info = &state_->info;
    JpegErrors* errors = &state_->errors;
    errors->warnings = 0;
    if (!runGuarded(info, errors, Stage::Header, jpeg.data(), jpeg.size(), nullptr, 0,
                    kMaxPicturePixels)) {
        throw DecodeError(errors->message);
    }
    into.width = static_cast<int>(info->output_width);
    into.height = static_cast<int>(info->output_height);
    const auto stride = static_cast<unsigned int>(into.bytesPerLine());
    try {
        into.pixels.resize(static_cast<std::size_t>(stride) * info->output_height);
    } catch (...) {
        jpeg_abort_decompress(info);
        throw;
    }
    const bool decoded =
        runGuarded(info, errors, Stage::Rows, nullptr, 0, into.pixels.data(), stride, 0);
    warnings_ += errors->warnings;
    if (!decoded) {
        throw DecodeError(errors->message);
    }
}

}  // namespace kestrel::video
