// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#pragma once
// A camera frame in the form RTP/JPEG (RFC 2435) can carry. That form sends no Huffman tables: the
// receiver rebuilds the image's header with the standard ones, luminance tables for the first
// component and chrominance tables for the other two. The camera's frames code all three
// components with the luminance tables, so each is coded again with the standard tables, from the
// same coefficients: nothing is decoded to pixels or quantised again, and the picture a receiver
// decodes is the camera's to the last pixel.

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <vector>

namespace kestrel::video {

// RTP/JPEG gives the picture's width and height in units of eight pixels, in one byte each.
inline constexpr int kRtpJpegMaxSide = 2040;

class RtpJpegConverter {
public:
    RtpJpegConverter();
    ~RtpJpegConverter();
    RtpJpegConverter(const RtpJpegConverter&) = delete;
    RtpJpegConverter& operator=(const RtpJpegConverter&) = delete;
    RtpJpegConverter(RtpJpegConverter&&) = delete;
    RtpJpegConverter& operator=(RtpJpegConverter&&) = delete;

    // The frame coded for RTP/JPEG, into `out` (its storage reused). False, with why not in
    // `why`, when the frame cannot be carried: a picture larger than RTP/JPEG can describe or
    // not a multiple of 8 pixels each way, a layout other than YCbCr with its colour sampled 2x1
    // or 2x2, or data libjpeg refuses.
    bool convert(std::span<const std::uint8_t> jpeg, std::vector<std::uint8_t>& out,
                 std::string& why);

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace kestrel::video
