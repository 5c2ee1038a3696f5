// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/jpeg_header.h"

#include <algorithm>

#include "protocol/bytes.h"

namespace kestrel::protocol {

// Copied unchanged into the template at offset 26 (2 + 19 + 5 bytes come before it) as table 0.
// The chrominance table follows at offset 91, after its one-byte table id.
const std::array<std::uint8_t, 64> kLuminanceQuantTable{
    8,  5,  6,  7,  6,  5,  8,  7,  6,  7,  9,  8,  8,  9,  13, 21, 14, 13, 12, 12, 13, 26,
    17, 18, 14, 21, 32, 26, 32, 32, 28, 26, 28, 28, 32, 37, 47, 39, 32, 34, 47, 34, 28, 28,
    43, 57, 43, 47, 51, 51, 51, 57, 51, 32, 39, 57, 64, 57, 51, 64, 47, 51, 51, 51};

const std::array<std::uint8_t, 64> kChrominanceQuantTable{
    8,  9,  9,  13, 11, 13, 23, 14, 14, 28, 51, 34, 28, 34, 51, 51, 51, 51, 51, 51, 51, 51,
    51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51,
    51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51, 51};

// ITU-T T.81 Annex K, Table K.3: typical luminance DC differences.
const std::array<std::uint8_t, 16> kDcCodeCounts{0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0};
// The sixteen counts above add up to 12, the number of symbols here, so the two arrays must change
// together.
const std::array<std::uint8_t, 12> kDcSymbols{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};

// ITU-T T.81 Annex K, Table K.5: typical luminance AC coefficients.
const std::array<std::uint8_t, 16> kAcCodeCounts{0, 2, 1, 3, 3, 2, 4, 3, 5, 5, 4, 4, 0, 0, 1, 0x7D};
// The counts above add up to 162 (the last, 0x7D, is 125), one for each symbol here.
const std::array<std::uint8_t, 162> kAcSymbols{
    0x01, 0x02, 0x03, 0x00, 0x04, 0x11, 0x05, 0x12, 0x21, 0x31, 0x41, 0x06, 0x13, 0x51, 0x61,
    0x07, 0x22, 0x71, 0x14, 0x32, 0x81, 0x91, 0xA1, 0x08, 0x23, 0x42, 0xB1, 0xC1, 0x15, 0x52,
    0xD1, 0xF0, 0x24, 0x33, 0x62, 0x72, 0x82, 0x09, 0x0A, 0x16, 0x17, 0x18, 0x19, 0x1A, 0x25,
    0x26, 0x27, 0x28, 0x29, 0x2A, 0x34, 0x35, 0x36, 0x37, 0x38, 0x39, 0x3A, 0x43, 0x44, 0x45,
    0x46, 0x47, 0x48, 0x49, 0x4A, 0x53, 0x54, 0x55, 0x56, 0x57, 0x58, 0x59, 0x5A, 0x63, 0x64,
    0x65, 0x66, 0x67, 0x68, 0x69, 0x6A, 0x73, 0x74, 0x75, 0x76, 0x77, 0x78, 0x79, 0x7A, 0x83,
    0x84, 0x85, 0x86, 0x87, 0x88, 0x89, 0x8A, 0x92, 0x93, 0x94, 0x95, 0x96, 0x97, 0x98, 0x99,
    0x9A, 0xA2, 0xA3, 0xA4, 0xA5, 0xA6, 0xA7, 0xA8, 0xA9, 0xAA, 0xB2, 0xB3, 0xB4, 0xB5, 0xB6,
    0xB7, 0xB8, 0xB9, 0xBA, 0xC2, 0xC3, 0xC4, 0xC5, 0xC6, 0xC7, 0xC8, 0xC9, 0xCA, 0xD2, 0xD3,
    0xD4, 0xD5, 0xD6, 0xD7, 0xD8, 0xD9, 0xDA, 0xE1, 0xE2, 0xE3, 0xE4, 0xE5, 0xE6, 0xE7, 0xE8,
    0xE9, 0xEA, 0xF1, 0xF2, 0xF3, 0xF4, 0xF5, 0xF6, 0xF7, 0xF8, 0xF9, 0xFA};

namespace {

// Appends bytes while the template is put together at compile time.
struct Writer {
    // at is the next free byte; the segments makeTemplate writes add up to exactly
    // kJpegHeaderSize.
    std::array<std::uint8_t, kJpegHeaderSize> out{};
    std::size_t at = 0;
    constexpr void bytes(std::initializer_list<std::uint8_t> list) {
        for (std::uint8_t b : list) {
            out[at++] = b;
        }
    }
    template <std::size_t N>
    constexpr void bytes(const std::array<std::uint8_t, N>& list) {
        for (std::uint8_t b : list) {
            out[at++] = b;
        }
    }
};

std::array<std::uint8_t, kJpegHeaderSize> makeTemplate() {
    Writer w;
    w.bytes({0xFF, 0xD8});  // start of image
    // APP0 of length 17 whose payload starts with a zero byte, so decoders skip it unread.
    w.bytes({0xFF, 0xE0, 0x00, 0x11, 0x00, 0x4A, 0x46, 0x49, 0x46, 0x00, 0x01, 0x02, 0x00, 0x00,
             0x48, 0x00, 0x48, 0x00, 0x00});
    // The segment length 0x0084 = 132 counts its own two bytes, two one-byte table ids and two
    // 64-byte tables.
    w.bytes({0xFF, 0xDB, 0x00, 0x84, 0x00});
    w.bytes(kLuminanceQuantTable);
    // Id 1: the frame header below points its second and third components at this table and its
    // first at table 0.
    w.bytes({0x01});
    w.bytes(kChrominanceQuantTable);
    // Baseline frame, 240 lines of 320 samples until patched; luminance sampled 2x1.
    w.bytes({0xFF, 0xC0, 0x00, 0x11, 0x08, 0x00, 0xF0, 0x01, 0x40, 0x03, 0x01, 0x21, 0x00, 0x02,
             0x11, 0x01, 0x03, 0x11, 0x01});
    // The frame header just written starts at byte 155, so its height lies at 160 and its width at
    // 162, which matches kJpegHeightOffset and kJpegWidthOffset. The length 0x00D2 = 210 is 2 + (1
    // + 16 + 12) + (1 + 16 + 162).
    w.bytes({0xFF, 0xC4, 0x00, 0xD2, 0x00});
    w.bytes(kDcCodeCounts);
    w.bytes(kDcSymbols);
    // 0x10 makes this AC table 0, just as the 0x00 above made the DC table 0; the scan header uses
    // table 0 of each class for every component.
    w.bytes({0x10});
    w.bytes(kAcCodeCounts);
    w.bytes(kAcSymbols);
    // One scan of all three components, each with the same DC and AC tables.
    w.bytes({0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x00, 0x3F, 0x00});
    // 174 + 212 + 14 = 400 bytes, which fills the array exactly.
    return w.out;
}

}  // namespace

// Filled during dynamic initialisation, so a static initialiser in another file may run before it
// and see zeros.
const std::array<std::uint8_t, kJpegHeaderSize> JpegHeaderTemplate = makeTemplate();

// The fixed-extent span admits only a 400-byte buffer. For example, a height of 480 becomes 0x01
// 0xE0 at offsets 160 and 161.
void patchJpegHeader(std::span<std::uint8_t, kJpegHeaderSize> copy, std::uint16_t height,
                     std::uint16_t width) {
    putU16(copy, kJpegHeightOffset, height);
    putU16(copy, kJpegWidthOffset, width);
}

// Only the length is checked, not the markers, so any image of 400 bytes or more yields a size
// read from offsets 160 to 163.
std::optional<JpegSize> jpegHeaderSize(std::span<const std::uint8_t> image) {
    if (image.size() < kJpegHeaderSize) {
        return std::nullopt;
    }
    return JpegSize{getU16(image, kJpegHeightOffset), getU16(image, kJpegWidthOffset)};
}

// Width comes first although JpegSize stores height first: {480, 640} gives "640x480".
std::string jpegSizeText(const JpegSize& size) {
    return std::to_string(size.width) + "x" + std::to_string(size.height);
}

}  // namespace kestrel::protocol
