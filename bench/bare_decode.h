// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// Bare libjpeg, for comparison: whole JPEG images decoded with libjpeg's defaults straight into
// 32-bit pixels (BGRX), nothing else. What the window's cost per frame is measured against.

#include <algorithm>
#include <chrono>
#include <csetjmp>
#include <cstdint>
#include <cstdio>
#include <vector>

#include <jpeglib.h>

namespace kestrel::bench {

namespace bare {
struct Errors {
    jpeg_error_mgr pub;
    std::jmp_buf jump;
};
extern "C" inline void errorExit(j_common_ptr info) {
    std::longjmp(reinterpret_cast<Errors*>(info->err)->jump, 1);  // NOLINT
}
inline bool decode(jpeg_decompress_struct* info, Errors* errors,
                   const std::vector<std::uint8_t>& image, std::vector<unsigned char>& pixels) {
    if (setjmp(errors->jump) != 0) {
        jpeg_abort_decompress(info);
        return false;
    }
    jpeg_mem_src(info, image.data(), image.size());
    jpeg_read_header(info, TRUE);
    info->out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(info);
    const std::size_t stride = static_cast<std::size_t>(info->output_width) * 4;
    pixels.resize(stride * info->output_height);
    while (info->output_scanline < info->output_height) {
        JSAMPROW row = pixels.data() + info->output_scanline * stride;
        jpeg_read_scanlines(info, &row, 1);
    }
    jpeg_finish_decompress(info);
    return true;
}
}  // namespace bare

// The median time, in milliseconds, that bare libjpeg takes for one of `frames`, each decoded
// `rounds` times; 0 when there are none or libjpeg rejects one.
inline double bareDecodeMilliseconds(const std::vector<std::vector<std::uint8_t>>& frames,
                                     int rounds = 20) {
    jpeg_decompress_struct info{};
    bare::Errors errors{};
    info.err = jpeg_std_error(&errors.pub);
    errors.pub.error_exit = bare::errorExit;
    jpeg_create_decompress(&info);
    std::vector<unsigned char> pixels;
    std::vector<double> times;
    for (int round = 0; round < rounds; ++round) {
        for (const auto& frame : frames) {
            const auto started = std::chrono::steady_clock::now();
            if (!bare::decode(&info, &errors, frame, pixels)) {
                jpeg_destroy_decompress(&info);
                return 0;
            }
            times.push_back(std::chrono::duration<double, std::milli>(
                                std::chrono::steady_clock::now() - started)
                                .count());
        }
    }
    jpeg_destroy_decompress(&info);
    if (times.empty()) {
        return 0;
    }
    std::nth_element(times.begin(), times.begin() + static_cast<long>(times.size() / 2),
                     times.end());
    return times[times.size() / 2];
}

}  // namespace kestrel::bench
