// The video path: header template, frame assembly, the packet pump against a scripted camera,
// and decoding.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include "connection/logon.h"
#include "fake_camera.h"
#include "protocol/bytes.h"
#include "protocol/jpeg_header.h"
#include "protocol/stream_packet.h"
#include "protocol/wire.h"
#include "temp_dir.h"
#include "tools/camsim/sample_frames.h"
#include "video/frame_assembly.h"
#include "video/jpeg_decoder.h"
#include "video/stream_framer.h"
#include "video/snapshot.h"

namespace p = kestrel::protocol;
using kestrel::camsim::encodedFrame;
using kestrel::camsim::framePackets;
using kestrel::testing::TempDir;
namespace v = kestrel::video;
namespace c = kestrel::connection;
using namespace kestrel::testing;
using namespace std::chrono_literals;

namespace {

// A packet of the given Kind and Length; frame data bytes count up from `fill`.
Bytes packet(std::uint8_t kind, std::size_t length, std::uint8_t fill = 0,
             std::uint16_t height = 120, std::uint16_t width = 160) {
    // Bytes 0–1 hold the Length and byte 2 the Kind. Kind 0 has a 26-byte header with height at 22
    // and width at 24, and every other Kind has an 8-byte header. Packets shorter than 3 bytes
    // cannot be built here.
    Bytes bytes(length, 0);
    p::putU16(bytes, 0, static_cast<std::uint16_t>(length));
    bytes[2] = kind;
    const std::size_t header = kind == 0 ? 26 : 8;
    // A Kind 0 packet shorter than its 26-byte header gets no height or width. It stays zeros
    // behind the Length and Kind, which is what lets tests send short FirstPackets.
    if (kind == 0 && length >= 26) {
        p::putU16(bytes, 22, height);
        p::putU16(bytes, 24, width);
    }
    // Data bytes are fill + i, wrapping at 256. With fill 1, a FirstPacket's data starts at 27 and
    // a MiddlePacket's at 9, so packets built with different fills never compare equal.
    for (std::size_t i = header; i < length; ++i) {
        bytes[i] = static_cast<std::uint8_t>(fill + i);
    }
    return bytes;
}

}  // namespace

TEST(JpegHeader, TemplateAndPatch) {
    // The template is a std::array of 400 bytes. The assembly tests compare images against it.
    const auto& t = p::JpegHeaderTemplate;
    ASSERT_EQ(t.size(), 400U);
    const Bytes first21{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x11, 0x00, 0x4A, 0x46, 0x49, 0x46,
                        0x00, 0x01, 0x02, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
    // The opening bytes before the first table segment must match exactly.
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 21), first21);
    // Each segment's marker and length where it belongs.
    const std::vector<std::tuple<std::size_t, std::uint8_t, std::uint16_t>> segments{
        {21, 0xDB, 132}, {155, 0xC0, 17}, {174, 0xC4, 210}, {386, 0xDA, 12}};
    // Each segment's length counts its own two length bytes but not the marker, so the next
    // segment starts at offset + 2 + length. That gives 21 + 2 + 132 = 155, 155 + 2 + 17 = 174,
    // 174 + 2 + 210 = 386, and 386 + 2 + 12 = 400, the template's end.
    for (const auto& [offset, marker, length] : segments) {
        EXPECT_EQ(t[offset], 0xFF) << offset;
        EXPECT_EQ(t[offset + 1], marker) << offset;
        EXPECT_EQ(p::getU16(t, offset + 2), length) << offset;
    }
    // Bytes 160–163 are the image's height then width, each two bytes with the high byte first.
    EXPECT_EQ(Bytes(t.begin() + 160, t.begin() + 164), (Bytes{0x00, 0xF0, 0x01, 0x40}));
    EXPECT_EQ(t[223], 0x7D);  // the last AC code count: 125 codes of 16 bits
    EXPECT_EQ(t[385], 0xFA);  // the last AC symbol

    auto copy = t;
    // 480 and 640 become 0x01E0 and 0x0280.
    p::patchJpegHeader(copy, 480, 640);
    EXPECT_EQ(Bytes(copy.begin() + 160, copy.begin() + 164), (Bytes{0x01, 0xE0, 0x02, 0x80}));
    // Putting the four patched bytes back and comparing the whole copy shows that the patch writes
    // nothing else.
    copy[160] = t[160];
    copy[161] = t[161];
    copy[162] = t[162];
    copy[163] = t[163];
    EXPECT_EQ(copy, t);
}

TEST(StreamPackets, LengthAndPacketising) {
    // A Length below 3 counts as 3, so a bad Length still moves the reader forward. 0x0FA0 is
    // 4000.
    EXPECT_EQ(p::packetLength(0, 0), 3U);
    EXPECT_EQ(p::packetLength(0, 2), 3U);
    EXPECT_EQ(p::packetLength(0x0F, 0xA0), 4000U);
    const Bytes data(9000, 0x55);
    // No packet may pass 4096 bytes, so two packets carry at most 4070 + 4088 = 8158 data bytes.
    // 9000 bytes therefore need at least three, and the test expects exactly one FirstPacket, one
    // MiddlePacket and one LastPacket.
    const Bytes packets = p::packetiseFrame(data, {480, 640});
    std::size_t at = 0;
    std::vector<std::uint8_t> kinds;
    std::size_t carried = 0;
    while (at < packets.size()) {
        const std::size_t length = p::getU16(packets, at);
        ASSERT_LE(length, 4096U);
        kinds.push_back(packets[at + 2]);
        // Subtracting each Kind's header leaves its data. The sum must equal the input, so no byte
        // is lost or repeated.
        carried += length - (packets[at + 2] == 0 ? 26 : 8);
        if (packets[at + 2] == 0) {
            EXPECT_EQ(p::getU16(packets, at + 22), 480);
            EXPECT_EQ(p::getU16(packets, at + 24), 640);
        }
        at += length;
    }
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_EQ(carried, data.size());
}

// One run of packets through assemblePacket. frameLens lists frameLen after each packet, and an
// empty list skips that check. headerInImage says whether the published image starts with the
// template.
struct AssemblyCase {
    const char* name;
    std::vector<Bytes> packets;
    bool busy;
    std::vector<std::int32_t> frameLens;  // after each packet
    std::int32_t imageLen;                // at the end
    bool headerInImage;
};

TEST(Assembly, PacketSequences) {
    // first carries 1000 − 26 = 974 data bytes, so frameLen is 400 + 974 = 1374, the header
    // counted in. middle adds 992 to reach 2366, and last adds 492 to reach 2858, which is then
    // published as imageLen.
    const Bytes first = packet(0, 1000, 1);
    const Bytes middle = packet(1, 1000, 2);
    const Bytes last = packet(2, 500, 3);
    const Bytes ack = commandReply(p::Ack, 9);
    const Bytes kind3 = packet(3, 40);
    const Bytes big = packet(1, 4096);
    const std::vector<AssemblyCase> cases{
        {"first, middle, last", {first, middle, last}, false, {1374, 2366, 2858}, 2858, true},
        {"other Kinds in between",
         {first, ack, middle, kind3, last},
         false,
         {1374, 1374, 2366, 2366, 2858},
         2858,
         true},
        {"first before the last of the previous",
         {first, middle, first, last},
         false,
         {1374, 2366, 1374, 1866},
         1866,
         true},
        {"snapshot busy", {first, middle, last}, true, {1374, 2366, 2858}, 0, false},
        {"starts with a middle packet", {middle, last}, false, {992, 1484}, 1484, false},
        {"last packet of Length 8",
         {first, middle, packet(2, 8)},
         false,
         {1374, 2366, 2366},
         2366,
         true},
        {"short frame packets are passed over",
         {first, packet(0, 25), packet(1, 7), commandReply(2, 1), last},
         false,
         {1374, 1374, 1374, 1374, 1866},
         1866,
         true},
        {"a frame past 100000 bytes is dropped, the next one is whole",
         [&] {
             // Each big packet adds 4088 bytes. After 24 of them frameLen is 1374 + 98112 = 99486,
             // and the 25th would pass 100000, so that frame is dropped. The following first and
             // last give 1374 + 492 = 1866.
             std::vector<Bytes> packets{first};
             for (int i = 0; i < 25; ++i) {
                 packets.push_back(big);
             }
             packets.push_back(last);
             packets.push_back(first);
             packets.push_back(last);
             return packets;
         }(),
         false,
         {},
         1866,
         true},
    };
    for (const AssemblyCase& test : cases) {
        // A fresh set of buffers for each case, so no case sees state left by another.
        auto buffers = std::make_unique<v::FrameBuffers>();
        std::vector<std::int32_t> lens;
        for (const Bytes& each : test.packets) {
            v::assemblePacket(*buffers, each, test.busy);
            lens.push_back(buffers->frameLen);
        }
        if (!test.frameLens.empty()) {
            EXPECT_EQ(lens, test.frameLens) << test.name;
        }
        EXPECT_EQ(buffers->imageLen, test.imageLen) << test.name;
        if (test.imageLen > 0) {
            // Only the first 160 bytes are compared, because 160–163 are patched with the frame's
            // own height and width.
            const bool header =
                std::equal(p::JpegHeaderTemplate.begin(), p::JpegHeaderTemplate.begin() + 160,
                           buffers->imageBuf.begin());
            EXPECT_EQ(header, test.headerInImage) << test.name;
        }
        EXPECT_LE(buffers->frameLen, 100000) << test.name;
    }
}

TEST(Assembly, PublishedFrameIsHeaderPatchedPlusData) {
    auto buffers = std::make_unique<v::FrameBuffers>();
    const Bytes first = packet(0, 1000, 1, 480, 640);
    const Bytes last = packet(2, 500, 3);
    v::assemblePacket(*buffers, first, false);
    EXPECT_EQ(v::assemblePacket(*buffers, last, false), v::AssemblyResult::Published);
    const auto image = buffers->image();
    // The FirstPacket's 480 × 640 is patched into the header.
    EXPECT_EQ(Bytes(image.begin() + 160, image.begin() + 164), (Bytes{0x01, 0xE0, 0x02, 0x80}));
    // The 974 data bytes of the FirstPacket follow the 400-byte header, and the LastPacket's data
    // follows them.
    EXPECT_EQ(Bytes(image.begin() + 400, image.begin() + 1374),
              Bytes(first.begin() + 26, first.end()));
    EXPECT_EQ(Bytes(image.begin() + 1374, image.end()), Bytes(last.begin() + 8, last.end()));
}

// ---- The pump against a scripted camera

namespace {

struct PumpRun {
    std::vector<Bytes> packets;
    int oversized = 0;
};

// Connects to the camera and pumps until `count` packets came or `limit` calls were made.
PumpRun pumpFrom(FakeCamera& camera, std::size_t count, int limit = 2000, std::size_t leftovers = 0,
                 const Bytes& leftoverBytes = {}) {
    c::Socket sock;
    std::uint8_t seqNo = 0;
    const auto logon = c::logOn(sock, {"127.0.0.1", camera.portText(), "admin", "lanterns"}, seqNo);
    EXPECT_TRUE(logon.accepted()) << logon.failure;
    // The framer reads into this 4096-byte buffer, so any packet with a larger Length cannot be
    // held and is reported as Oversized.
    std::array<std::uint8_t, 4096> recvBuf{};
    v::StreamFramer framer(recvBuf);
    // The first `leftovers` bytes of leftoverBytes are handed to the framer before anything is
    // read from the socket. With the defaults that is nothing.
    framer.restart(std::span(leftoverBytes).first(leftovers));
    PumpRun run;
    // Idle and Closed calls still count toward `limit`, so a camera that stops sending ends the
    // loop instead of hanging the test.
    for (int i = 0; i < limit && run.packets.size() < count; ++i) {
        switch (framer.pumpOne(sock)) {
            case v::FramerEvent::Packet:
                run.packets.emplace_back(framer.packet().begin(), framer.packet().end());
                break;
            case v::FramerEvent::Oversized:
                ++run.oversized;
                break;
            case v::FramerEvent::Idle:
            case v::FramerEvent::Closed:
                break;
        }
    }
    return run;
}

}  // namespace

TEST(Pump, SplitAtAwkwardPoints) {
    // The Ack reply sits between frame packets, and packet(1, 3) is a packet of Length 3 that is
    // shorter than its own header.
    const std::vector<Bytes> packets{packet(0, 300, 1), commandReply(p::Ack, 3), packet(1, 3),
                                     packet(1, 700, 2), packet(2, 9, 4)};
    const Bytes stream = concat({packets[0], packets[1], packets[2], packets[3], packets[4]});
    struct Case {
        const char* name;
        Step step;
    };
    // 1-byte pieces split every Length field. 301-byte pieces end one byte past the first 300-byte
    // packet, and 30 ms pauses make the framer go idle mid-packet.
    const std::vector<Case> cases{
        {"one piece", Send{stream}},
        {"1-byte pieces", SendSplit{stream, 1, 0ms}},
        {"pieces straddling packets", SendSplit{stream, 301, 5ms}},
        {"slow pieces", SendSplit{stream, 250, 30ms}},
    };
    for (const Case& test : cases) {
        FakeCamera camera(afterLogon({test.step}));
        // 20000 calls leave room for the many pumpOne calls that 1-byte pieces need.
        const PumpRun run = pumpFrom(camera, packets.size(), 20000);
        EXPECT_EQ(run.packets, packets) << test.name;
    }
}

TEST(Pump, LengthBelowThreeTakesThreeBytes) {
    // Lengths 0, 1 and 2 are each taken as three bytes, giving 00 00 07, 00 01 08 and 00 02 09.
    // The Ack that follows comes out whole only if the framer stayed in step.
    const Bytes stream{0x00, 0x00, 0x07, 0x00, 0x01, 0x08, 0x00, 0x02, 0x09};
    FakeCamera camera(afterLogon({Send{concat({stream, commandReply(p::Ack, 1)})}}));
    const PumpRun run = pumpFrom(camera, 4);
    ASSERT_EQ(run.packets.size(), 4U);
    EXPECT_EQ(run.packets[0], (Bytes{0x00, 0x00, 0x07}));
    EXPECT_EQ(run.packets[2], (Bytes{0x00, 0x02, 0x09}));
    EXPECT_EQ(run.packets[3], commandReply(p::Ack, 1));
}

TEST(Pump, OversizedPacketIsPassedOverInStep) {
    // A Length of 65535 is far past the 4096-byte buffer. The framer has to skip exactly that many
    // bytes, reported once, and find `after` intact.
    Bytes huge(65535, 0xAB);
    p::putU16(huge, 0, 65535);
    huge[2] = 1;
    const Bytes after = packet(2, 100, 5);
    // 65635 bytes in 5000-byte pieces arrive as 13 full pieces and one of 635.
    FakeCamera camera(afterLogon({SendSplit{concat({huge, after}), 5000, 0ms}}));
    const PumpRun run = pumpFrom(camera, 1, 5000);
    EXPECT_EQ(run.oversized, 1);
    ASSERT_EQ(run.packets.size(), 1U);
    EXPECT_EQ(run.packets[0], after);
}

TEST(Pump, BytesThatCameWithTheStartReplyComeFirst) {
    // Two packets and the start of a third were already received with the reply.
    const Bytes a = packet(0, 30, 1);
    const Bytes b = commandReply(p::Ack, 2);
    const Bytes c3 = packet(2, 20, 3);
    // 30 bytes of a, then b, then the first 5 of c3's 20. The camera sends c3's remaining 15, and
    // they must join the 5 already in hand.
    const Bytes inHand = concat({a, b, Bytes(c3.begin(), c3.begin() + 5)});
    FakeCamera camera(afterLogon({Send{Bytes(c3.begin() + 5, c3.end())}}));
    const PumpRun run = pumpFrom(camera, 3, 100, inHand.size(), inHand);
    EXPECT_EQ(run.packets, (std::vector<Bytes>{a, b, c3}));
}

// ---- Decoding

TEST(Decoder, FramesFromTheEncoderDecodeToTheirSize) {
    v::JpegDecoder decoder;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{160, 120}, {640, 480}}) {
        const Bytes data = encodedFrame(width, height);
        auto image = Bytes(p::JpegHeaderTemplate.begin(), p::JpegHeaderTemplate.end());
        // The header is patched height first, then width, matching the frame encoded as width ×
        // height.
        p::patchJpegHeader(std::span<std::uint8_t, 400>(image.data(), 400),
                           static_cast<std::uint16_t>(height), static_cast<std::uint16_t>(width));
        image.insert(image.end(), data.begin(), data.end());
        v::Picture picture;
        decoder.decode(image, picture);
        EXPECT_EQ(picture.width, width);
        EXPECT_EQ(picture.height, height);
        // Four bytes per pixel.
        EXPECT_EQ(picture.pixels.size(), static_cast<std::size_t>(width * height * 4));
    }
    // Whole frames decode without a single warning.
    EXPECT_EQ(decoder.warnings(), 0U);
}

TEST(Decoder, RejectedFramesThrowAndTheDecoderGoesOn) {
    v::JpegDecoder decoder;
    const Bytes data = encodedFrame(160, 120);
    Bytes good(p::JpegHeaderTemplate.begin(), p::JpegHeaderTemplate.end());
    p::patchJpegHeader(std::span<std::uint8_t, 400>(good.data(), 400), 120, 160);
    good.insert(good.end(), data.begin(), data.end());

    // Copies of a good image, each spoiled in its header alone.
    Bytes huge = good;
    p::patchJpegHeader(std::span<std::uint8_t, 400>(huge.data(), 400), 65535, 65535);
    Bytes zeroSize = good;
    p::patchJpegHeader(std::span<std::uint8_t, 400>(zeroSize.data(), 400), 0, 160);
    Bytes badTable = good;
    badTable[180] = 0xFF;  // DHT code counts that overrun
    const std::vector<std::pair<const char*, Bytes>> rejected{
        {"headerless data", data},
        {"empty", {}},
        {"header only, cut in the middle", Bytes(good.begin(), good.begin() + 200)},
        {"65535 x 65535", huge},
        {"zero height", zeroSize},
        {"bad Huffman table", badTable},
    };
    for (const auto& [name, bytes] : rejected) {
        v::Picture picture;
        EXPECT_THROW(decoder.decode(bytes, picture), v::DecodeError) << name;
    }
    // Data that ends early is a warning, not an error: the rest is filled in.
    v::Picture picture;
    // 900 bytes are the 400-byte header and 500 data bytes, cut short: the decoder warns instead
    // of throwing.
    EXPECT_NO_THROW(decoder.decode(Bytes(good.begin(), good.begin() + 900), picture));
    EXPECT_GT(decoder.warnings(), 0U);
    // After all the thrown errors the same decoder still decodes a whole frame.
    EXPECT_NO_THROW(decoder.decode(good, picture));
    EXPECT_EQ(picture.width, 160);
}

// ---- Snapshot files (how the file is replaced is the file layer's, tested there)

TEST(Snapshot, WritesTheFrameByteForByteAndNamesEachFailure) {
    TempDir folder;
    const auto file = folder.path() / "shot.jpg";
    const Bytes image(1234, 0xAB);
    EXPECT_EQ(v::saveSnapshot(file, image), v::SnapshotResult::Saved);
    EXPECT_EQ(readBytes(file), image);
    // Before the first frame there is nothing to save: the file is emptied.
    EXPECT_EQ(v::saveSnapshot(file, {}), v::SnapshotResult::Saved);
    EXPECT_EQ(std::filesystem::file_size(file), 0U);

    // A missing folder is not created, so the save fails to create the file. A path that is itself
    // a folder fails the same way.
    EXPECT_EQ(v::saveSnapshot(folder.path() / "missing" / "shot.jpg", image),
              v::SnapshotResult::CannotCreate);
    EXPECT_EQ(v::saveSnapshot(folder.path(), image), v::SnapshotResult::CannotCreate);
    EXPECT_EQ(v::snapshotMessage(v::SnapshotResult::CannotCreate),
              "Failed to create the file for saving.");
    {
        // Files may not grow past 1000 bytes while `full` lives, so writing 5000 fails with
        // CannotWrite. The braces restore the limit before the next check.
        const FileSizeLimit full(1000);
        EXPECT_EQ(v::saveSnapshot(file, Bytes(5000, 0xCD)), v::SnapshotResult::CannotWrite);
    }
    EXPECT_EQ(v::snapshotMessage(v::SnapshotResult::CannotWrite),
              "Failed to write the file for saving.");
    // The failed saves left no other file behind, only shot.jpg.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"shot.jpg"});
}
