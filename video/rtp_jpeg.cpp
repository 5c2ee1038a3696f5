// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "video/rtp_jpeg.h"

#include <algorithm>
#include <new>

#include "video/jpeg_errors.h"
// After jpeglib.h, which it needs.
#include <jerror.h>

namespace kestrel::video {

namespace {

// The output grows in a vector of ours, so that no buffer of libjpeg's outlives a jump.
struct Destination {
    jpeg_destination_mgr pub;
    std::vector<std::uint8_t>* out;
};

extern "C" void initDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<Destination*>(info->dest);  // NOLINT: libjpeg's own layout
    dest->out->resize(std::max(dest->out->capacity(), std::size_t{64} * 1024));
    dest->pub.next_output_byte = dest->out->data();
    dest->pub.free_in_buffer = dest->out->size();
}

extern "C" boolean emptyDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<Destination*>(info->dest);  // NOLINT: libjpeg's own layout
    // Called with the whole buffer full, whatever free_in_buffer says.
    const std::size_t used = dest->out->size();
    try {
        dest->out->resize(used * 2);
    } catch (const std::bad_alloc&) {
        ERREXIT1(info, JERR_OUT_OF_MEMORY, 0);
    }
    dest->pub.next_output_byte = dest->out->data() + used;
    dest->pub.free_in_buffer = dest->out->size() - used;
    return TRUE;
}

extern "C" void termDestination(j_compress_ptr info) {
    auto* dest = reinterpret_cast<Destination*>(info->dest);  // NOLINT: libjpeg's own layout
    dest->out->resize(dest->out->size() - dest->pub.free_in_buffer);
}

// Why RTP/JPEG cannot carry the image whose header `in` has read; null when it can.
const char* refusal(const jpeg_decompress_struct& in) {
    if (in.image_width > static_cast<JDIMENSION>(kRtpJpegMaxSide) ||
        in.image_height > static_cast<JDIMENSION>(kRtpJpegMaxSide)) {
        return "the picture is larger than RTP/JPEG's 2040 by 2040 pixels";
    }
    if (in.image_width % 8 != 0 || in.image_height % 8 != 0 || in.image_width == 0 ||
        in.image_height == 0) {
        return "RTP/JPEG gives a picture's size in steps of 8 pixels, and this one is not";
    }
    const jpeg_component_info* c = in.comp_info;
    const bool colourSampling =
        in.num_components == 3 && in.jpeg_color_space == JCS_YCbCr && c[0].h_samp_factor == 2 &&
        (c[0].v_samp_factor == 1 || c[0].v_samp_factor == 2) && c[1].h_samp_factor == 1 &&
        c[1].v_samp_factor == 1 && c[2].h_samp_factor == 1 && c[2].v_samp_factor == 1;
    if (!colourSampling || in.data_precision != 8 || in.progressive_mode) {
        return "RTP/JPEG carries only baseline YCbCr pictures with their colour sampled 2x1 or 2x2";
    }
    return nullptr;
}

enum class Outcome { Converted, Refused, Failed };

// The whole conversion under the error jump. `why` holds libjpeg's message or the refusal.
Outcome runGuarded(jpeg_decompress_struct* in, jpeg_compress_struct* outInfo, JpegErrors* errors,
                   Destination* dest, const unsigned char* jpeg, unsigned long size) {
    if (setjmp(errors->jump) != 0) {
        jpeg_abort_decompress(in);
        jpeg_abort_compress(outInfo);
        return Outcome::Failed;
    }
    jpeg_mem_src(in, jpeg, size);
    jpeg_read_header(in, TRUE);
    if (const char* why = refusal(*in)) {
        (void)std::snprintf(errors->message, sizeof errors->message, "%s", why);
        jpeg_abort_decompress(in);
        return Outcome::Refused;
    }
    jvirt_barray_ptr* coefficients = jpeg_read_coefficients(in);
    // The camera's quantisation tables and sampling; the standard Huffman tables, which a receiver
    // of RTP/JPEG assumes: luminance for the first component, chrominance for the others.
    jpeg_copy_critical_parameters(in, outInfo);
    outInfo->optimize_coding = FALSE;
    outInfo->write_JFIF_header = FALSE;
    outInfo->dest = &dest->pub;
    jpeg_write_coefficients(outInfo, coefficients);
    jpeg_finish_compress(outInfo);
    jpeg_finish_decompress(in);
    return Outcome::Converted;
}

}  // namespace

struct RtpJpegConverter::State {
    jpeg_decompress_struct in{};
    jpeg_compress_struct out{};
    JpegErrors errors{};
    Destination dest{};
};

RtpJpegConverter::RtpJpegConverter() : state_(std::make_unique<State>()) {
    State& s = *state_;
    s.in.err = useJpegErrors(s.errors);
    s.out.err = &s.errors.pub;
    s.dest.pub.init_destination = initDestination;
    s.dest.pub.empty_output_buffer = emptyDestination;
    s.dest.pub.term_destination = termDestination;
    // Creation only fails when memory runs out, which libjpeg reports through the error jump.
    if (setjmp(s.errors.jump) != 0) {
        jpeg_destroy_decompress(&s.in);
        throw std::bad_alloc();
    }
    jpeg_create_decompress(&s.in);
    jpeg_create_compress(&s.out);
}

RtpJpegConverter::~RtpJpegConverter() {
    jpeg_destroy_compress(&state_->out);
    jpeg_destroy_decompress(&state_->in);
}

bool RtpJpegConverter::convert(std::span<const std::uint8_t> jpeg, std::vector<std::uint8_t>& out,
                               std::string& why) {
    State& s = *state_;
    s.dest.out = &out;
    const Outcome outcome = runGuarded(&s.in, &s.out, &s.errors, &s.dest, jpeg.data(), jpeg.size());
    if (outcome != Outcome::Converted) {
        why = s.errors.message;
        out.clear();
        return false;
    }
    return true;
}

}  // namespace kestrel::video
