// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The video path: frame assembly, the stream framer fed by hand and against a scripted camera,
// the frame receiver, decoding and snapshot files.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <vector>

#include <jpeglib.h>

#include "connection/logon.h"
#include "fake_camera.h"
#ifndef _WIN32
#include "media_tools.h"
#endif
#include "protocol/bytes.h"
#include "protocol/jpeg_header.h"
#include "protocol/stream_packet.h"
#include "protocol/wire.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tools/camsim/sample_frames.h"
#include "video/frame_assembly.h"
#include "video/frame_receiver.h"
#include "video/jpeg_decoder.h"
#include "video/rtp_jpeg.h"
#include "video/snapshot.h"
#include "video/stream_framer.h"

namespace p = kestrel::protocol;
using kestrel::camsim::encodedFrame;
using kestrel::camsim::framePackets;
namespace v = kestrel::video;
namespace c = kestrel::connection;
using namespace kestrel::testing;
using namespace std::chrono_literals;

// frameLens holds buffers->frameLen after each packet, and an empty list skips that check.
// imageLen is the published image length at the end, 0 when nothing was published. headerInImage
// says whether the image begins with the first 160 bytes of the JPEG header template.
struct AssemblyCase {
    const char* name;
    std::vector<Bytes> packets;
    bool busy;
    std::vector<std::int32_t> frameLens;  // after each packet
    std::int32_t imageLen;                // at the end
    bool headerInImage;
};

TEST(Assembly, PacketSequences) {
    // Worked lengths, by the case names 0 is a first packet, 1 a middle one and 2 the last. A
    // first packet of 1000 bytes puts its 974 bytes after a 26-byte head behind a 400-byte header,
    // so frameLen is 1374. A middle packet of 1000 bytes adds 992 after an 8-byte head, giving
    // 2366. A last packet of 500 bytes adds 492, giving 2858.
    const Bytes first = packet(0, 1000, 1);
    const Bytes middle = packet(1, 1000, 2);
    const Bytes last = packet(2, 500, 3);
    const Bytes ack = commandReply(p::Ack, 9);
    const Bytes kind3 = packet(3, 40);
    // Each middle packet of 4096 bytes adds 4088 bytes. After a first packet, 1374 + 25 × 4088 =
    // 103574 passes 100000, so that frame is dropped.
    const Bytes big = packet(1, 4096);
    // A new first packet restarts the frame at 1374, so its last packet publishes 1866. Starting
    // with a middle packet places data at 0 with no header: 992, then 1484 published without the
    // header. A last packet of 8 bytes adds nothing and publishes 2366. Busy still assembles the
    // frame but publishes nothing. Packets shorter than their heads (25 for a first packet, 7
    // otherwise) leave frameLen as it was.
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
             // A first packet, 25 big middle packets and a last packet give the oversized frame; a
             // further first and last then make a whole frame of 1866.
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
        // Fresh buffers for each case, so no frame carries over from the case before.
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
            // Only the 160 template bytes before the patched size bytes are compared, so the
            // patched sizes do not change the result.
            const bool header =
                std::equal(p::JpegHeaderTemplate.begin(), p::JpegHeaderTemplate.begin() + 160,
                           buffers->imageBuf.begin());
            EXPECT_EQ(header, test.headerInImage) << test.name;
        }
        // Whatever packets arrive, frameLen never ends above 100000.
        EXPECT_LE(buffers->frameLen, 100000) << test.name;
    }
}

TEST(Assembly, PublishedFrameIsHeaderPatchedPlusData) {
    auto buffers = std::make_unique<v::FrameBuffers>();
    const Bytes first = packet(0, 1000, 1, 480, 640);
    const Bytes last = packet(2, 500, 3);
    v::assemblePacket(*buffers, first, false);
    // The last packet completing the frame is what returns Published.
    EXPECT_EQ(v::assemblePacket(*buffers, last, false), v::AssemblyResult::Published);
    const auto image = buffers->image();
    // The header is patched at byte 160 with the packet's 480 and 640 as big-endian 16-bit values,
    // 0x01E0 and 0x0280.
    EXPECT_EQ(Bytes(image.begin() + 160, image.begin() + 164), (Bytes{0x01, 0xE0, 0x02, 0x80}));
    // The first packet's data follows the 400-byte header, and the last packet's data follows it
    // directly: 1374 + 492 = 1866 bytes in all.
    EXPECT_EQ(Bytes(image.begin() + 400, image.begin() + 1374),
              Bytes(first.begin() + 26, first.end()));
    EXPECT_EQ(Bytes(image.begin() + 1374, image.end()), Bytes(last.begin() + 8, last.end()));
}

// ---- The stream framer, fed without a connection

namespace {

// Feeds `stream` to a framer or a frame receiver in pieces of at most `piece` bytes; before each
// piece and after the last, `takeAll` takes whatever is whole by then.
template <typename Target, typename TakeAll>
void feedInPieces(Target& target, const Bytes& stream, std::size_t piece, TakeAll takeAll) {
    // takeAll runs before every copy and once after the last one. Taking what is whole is what
    // frees room in the target's buffer for the next piece.
    for (std::size_t at = 0;;) {
        takeAll();
        if (at == stream.size()) {
            return;
        }
        const auto room = target.freeSpace();
        // Bounded by the piece size, the free room and what is left, so a small target buffer gets
        // pieces smaller than asked.
        const std::size_t count = std::min({piece, room.size(), stream.size() - at});
        std::copy_n(stream.begin() + static_cast<long>(at), count, room.begin());
        target.commit(count);
        at += count;
    }
}

// oversizedBefore records, for each Oversized event, how many packets had been taken by then. {4,
// 5} means one oversized packet after the fourth packet and one after the fifth.
struct Framed {
    std::vector<Bytes> packets;
    std::vector<std::size_t> oversizedBefore;  // how many packets came before each Oversized
};

// Feeds `stream` in pieces of `piece` bytes, taking every event in between.
Framed feed(v::StreamFramer& framer, const Bytes& stream, std::size_t piece) {
    Framed framed;
    feedInPieces(framer, stream, piece, [&] {
        while (const auto event = framer.take()) {
            if (*event == v::FramerEvent::Packet) {
                // The packet view is copied at once into framed.packets.
                framed.packets.emplace_back(framer.packet().begin(), framer.packet().end());
            } else {
                framed.oversizedBefore.push_back(framed.packets.size());
            }
        }
    });
    return framed;
}

}  // namespace

TEST(StreamFramer, WholePacketsWhateverThePieces) {
    // packet(1, 4096) among the packets is kept whole, while this one of 4097 bytes is reported
    // Oversized instead.
    const Bytes oversized = packet(1, 4097);
    const Bytes huge = oversizedPacket(framePackets(160, 120));
    const std::vector<Bytes> packets{packet(0, 300), commandReply(p::Ack, 3),
                                     Bytes{0x00, 0x01, 0x07}, packet(1, 4096), packet(2, 9)};
    const Bytes stream = concat(
        {packets[0], packets[1], packets[2], packets[3], oversized, packets[4], huge, packets[0]});
    // Piece sizes run from single bytes, through one that splits the 300-byte packet, to the
    // 4096/4097 boundary and one larger than the rest.
    for (const std::size_t piece : {1, 2, 3, 299, 4096, 4097, 70000}) {
        SCOPED_TRACE(piece);
        v::StreamFramer framer;
        const Framed framed = feed(framer, stream, piece);
        std::vector<Bytes> expected = packets;
        expected.push_back(packets[0]);
        EXPECT_EQ(framed.packets, expected);
        // Oversized packets never show up among the packets, and the packets on either side of
        // them are still whole.
        EXPECT_EQ(framed.oversizedBefore, (std::vector<std::size_t>{4, 5}));
        // The count includes the bytes of the oversized packets that were passed over.
        EXPECT_EQ(framer.bytesReceived(), stream.size());
    }
}

TEST(StreamFramer, BytesInHandComeFirstAndTheRestOfAReplyIsPassedOver) {
    const Bytes a = packet(0, 30);
    const Bytes b = packet(2, 20);
    struct Row {
        const char* what;
        Bytes inHand;
        std::size_t toSkip;
        Bytes toCome;
    };
    const Row rows[] = {
        {"a packet and a half in hand", concat({a, head(b, 5)}), 0, from(b, 5)},
        {"three bytes of the reply still to come", {}, 3, concat({Bytes{1, 2, 3}, a, b})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        v::StreamFramer framer;
        // Bytes in hand are framed before anything fed afterwards. toSkip bytes at the front of
        // the fed stream are passed over, which here is the 1, 2, 3 still owed by an earlier
        // reply.
        framer.restart(row.inHand, row.toSkip);
        const Framed framed = feed(framer, row.toCome, 7);
        EXPECT_EQ(framed.packets, (std::vector<Bytes>{a, b}));
        EXPECT_TRUE(framed.oversizedBefore.empty());
    }
}

// ---- The pump against a scripted camera

namespace {

// A connection to the camera with the logon done, as a stream reader starts from.
c::Socket loggedOnTo(const FakeCamera& camera) {
    c::Socket sock;
    // The logon starts its sequence numbers from 0 on this connection.
    std::uint8_t seqNo = 0;
    const auto logon = c::logOn(sock, {"127.0.0.1", camera.portText(), "admin", "lanterns"}, seqNo);
    EXPECT_TRUE(logon.accepted()) << logon.failure;
    return sock;
}

struct PumpRun {
    std::vector<Bytes> packets;
    int oversized = 0;
};

// Connects to the camera and pumps until `count` packets came or `limit` calls were made.
PumpRun pumpFrom(FakeCamera& camera, std::size_t count, int limit = 2000,
                 const Bytes& inHand = {}) {
    const c::Socket sock = loggedOnTo(camera);
    std::array<std::uint8_t, 4096> recvBuf{};
    // The framer reads into this 4096-byte array, which outlives it for the whole run.
    v::StreamFramer framer(recvBuf);
    framer.restart(inHand);
    PumpRun run;
    // limit bounds the number of calls, so a run that never gets count packets still ends.
    for (int i = 0; i < limit && run.packets.size() < count; ++i) {
        switch (framer.pumpOne(sock)) {
            case v::FramerEvent::Packet:
                run.packets.emplace_back(framer.packet().begin(), framer.packet().end());
                break;
            case v::FramerEvent::Oversized:
                ++run.oversized;
                break;
            // Idle and Closed only use up a call, so a run against a closed camera ends at limit.
            case v::FramerEvent::Idle:
            case v::FramerEvent::Closed:
                break;
        }
    }
    return run;
}

}  // namespace

TEST(Pump, SplitAtAwkwardPoints) {
    // Per the case names below, 301-byte pieces straddle the boundary after the 300-byte first
    // packet. The 1-byte case needs many calls, hence a limit of 20000.
    const std::vector<Bytes> packets{packet(0, 300, 1), commandReply(p::Ack, 3), packet(1, 3),
                                     packet(1, 700, 2), packet(2, 9, 4)};
    const Bytes stream = concat({packets[0], packets[1], packets[2], packets[3], packets[4]});
    struct Case {
        const char* name;
        Step step;
    };
    const std::vector<Case> cases{
        {"one piece", Send{stream}},
        {"1-byte pieces", SendSplit{stream, 1, 0ms}},
        {"pieces straddling packets", SendSplit{stream, 301, 5ms}},
        {"slow pieces", SendSplit{stream, 250, 30ms}},
    };
    for (const Case& test : cases) {
        FakeCamera camera(afterLogon({test.step}));
        const PumpRun run = pumpFrom(camera, packets.size(), 20000);
        EXPECT_EQ(run.packets, packets) << test.name;
    }
}

TEST(Pump, LengthBelowThreeTakesThreeBytes) {
    // Three runs of three bytes, 00 00 07, 00 01 08 and 00 02 09, each come out as one three-byte
    // packet, and the reply after them is still framed whole.
    const Bytes stream{0x00, 0x00, 0x07, 0x00, 0x01, 0x08, 0x00, 0x02, 0x09};
    FakeCamera camera(afterLogon({Send{concat({stream, commandReply(p::Ack, 1)})}}));
    const PumpRun run = pumpFrom(camera, 4);
    ASSERT_EQ(run.packets.size(), 4U);
    EXPECT_EQ(run.packets[0], (Bytes{0x00, 0x00, 0x07}));
    EXPECT_EQ(run.packets[2], (Bytes{0x00, 0x02, 0x09}));
    EXPECT_EQ(run.packets[3], commandReply(p::Ack, 1));
}

TEST(Pump, OversizedPacketIsPassedOverInStep) {
    const Bytes after = packet(2, 100, 5);
    // Sent in 5000-byte pieces: the framer passes over the oversized bytes, counts one Oversized
    // and then takes the following packet whole.
    FakeCamera camera(afterLogon({SendSplit{concat({oversizedPacket(), after}), 5000, 0ms}}));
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
    // Two whole packets and five bytes of the third; the camera sends the remaining bytes of the
    // third after logon.
    const Bytes inHand = concat({a, b, head(c3, 5)});
    FakeCamera camera(afterLogon({Send{from(c3, 5)}}));
    const PumpRun run = pumpFrom(camera, 3, 100, inHand);
    EXPECT_EQ(run.packets, (std::vector<Bytes>{a, b, c3}));
}

// Silence and a closed connection are different results: a reader that took a camera gone for
// one that is only quiet would wait on it for ever.
// One packet and nothing of the next: what follows stays in the connection for whoever reads it.
TEST(Pump, TakesNothingBeyondThePacket) {
    const Bytes first = packet(1, 300, 1);
    const Bytes second = commandReply(p::Ack, 7);
    FakeCamera camera(afterLogon({Send{concat({first, second})}}));
    c::Socket sock;
    std::uint8_t seqNo = 0;
    ASSERT_TRUE(
        c::logOn(sock, {"127.0.0.1", camera.portText(), "admin", "lanterns"}, seqNo).accepted());
    // The buffer has room for more than the first packet, so any extra read would swallow the
    // reply sent right behind it.
    std::array<std::uint8_t, p::kMaxPacketSize> recvBuf{};
    v::StreamFramer framer(recvBuf);
    ASSERT_EQ(framer.pumpOne(sock), v::FramerEvent::Packet);
    EXPECT_EQ(Bytes(framer.packet().begin(), framer.packet().end()), first);
    std::array<std::uint8_t, 64> rest{};
    // The reply must still be waiting on the socket after the framer's packet, which shows pumpOne
    // read no further than the packet.
    ASSERT_GT(c::WaitReadable(sock), 0);
    const long got = sock.receive(rest);
    ASSERT_GT(got, 0);
    EXPECT_EQ(Bytes(rest.begin(), rest.begin() + got), second);
}

TEST(Pump, SilenceIsIdleAndAClosedConnectionIsClosed) {
    struct Row {
        const char* what;
        std::vector<Step> script;
        v::FramerEvent expected;
    };
    const Row rows[] = {
        {"a camera that sends nothing", afterLogon({}), v::FramerEvent::Idle},
        {"a camera that closes", afterLogon({Close{}}), v::FramerEvent::Closed},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const FakeCamera camera(row.script);
        const c::Socket sock = loggedOnTo(camera);
        if (row.expected == v::FramerEvent::Closed) {
            // Waiting until the camera has finished keeps a close that has not yet arrived from
            // being read as silence.
            ASSERT_TRUE(camera.waitFinished());  // it has closed its end
        }
        v::StreamFramer framer;
        // With a 50 ms wait, silence gives Idle and a closed connection gives Closed, and a second
        // call must give the same result.
        EXPECT_EQ(framer.pumpOne(sock, 50ms), row.expected);
        EXPECT_EQ(framer.pumpOne(sock, 50ms), row.expected);  // and stays so
    }
}

// ---- The frame receiver, fed without a connection

TEST(FrameReceiver, PublishesOnlyWholeFramesAndHoldsThemWhenAsked) {
    // 9000 bytes of data in one frame, split into first, middle and last packets by
    // framePacketsOf.
    const Bytes data(9000, 0x5C);  // three packets: First, Middle, Last
    const Bytes whole = framePacketsOf(data, 240, 320);
    const std::vector<Bytes> wholePackets = packetsOf(whole);
    ASSERT_EQ(wholePackets.size(), 3U);
    // The same frame with an oversized packet in the middle: its LastPacket must not complete it.
    const Bytes cut = concat({wholePackets[0], oversizedPacket(), wholePackets[2]});

    for (const std::size_t piece :
         {std::size_t{1000}, std::size_t{4097}, cut.size() + whole.size()}) {
        SCOPED_TRACE(piece);
        v::FrameReceiver receiver;
        std::vector<Bytes> published;
        feedInPieces(receiver, concat({cut, whole}), piece, [&] {
            while (const auto step = receiver.take()) {
                if (step->published()) {
                    published.emplace_back(receiver.image().begin(), receiver.image().end());
                }
            }
        });
        // The one published image equals the header and data as imageOf builds them for 240 by
        // 320.
        const Bytes expected = imageOf(240, 320, data);
        ASSERT_EQ(published, std::vector<Bytes>{expected});

        // While publication is held, a completed frame is Withheld and the last image stays.
        const Bytes next = framePacketsOf(Bytes(500, 0x7E), 120, 160);
        std::vector<v::AssemblyResult> results;
        feedInPieces(receiver, next, piece, [&] {
            // take(true) holds publication: the frame still completes, but comes back as Withheld.
            while (const auto step = receiver.take(true)) {
                results.push_back(step->assembly);
            }
        });
        ASSERT_FALSE(results.empty());
        EXPECT_EQ(results.back(), v::AssemblyResult::Withheld);
        // The image from before publication was held is left unchanged.
        EXPECT_EQ(Bytes(receiver.image().begin(), receiver.image().end()), expected);
    }
}

// ---- Decoding

TEST(Decoder, FramesFromTheEncoderDecodeToTheirSize) {
    v::JpegDecoder decoder;
    for (const auto& [width, height] : std::vector<std::pair<int, int>>{{160, 120}, {640, 480}}) {
        v::Picture picture;
        decoder.decode(imageOf(height, width, encodedFrame(width, height)), picture);
        EXPECT_EQ(picture.width, width);
        EXPECT_EQ(picture.height, height);
        // Four bytes per pixel, with no padding beyond width × height.
        EXPECT_EQ(picture.pixels.size(), static_cast<std::size_t>(width * height * 4));
    }
    // Frames from the encoder decode without a single warning.
    EXPECT_EQ(decoder.warnings(), 0U);
}

// What libjpeg itself gives with the same settings, read a row at a time: the decoder's pixels
// must be exactly these, however it reads them.
std::vector<std::uint8_t> libjpegPixels(const Bytes& image) {
    jpeg_decompress_struct info{};
    jpeg_error_mgr errors{};
    info.err = jpeg_std_error(&errors);  // the frames are sound: no error to catch
    jpeg_create_decompress(&info);
    jpeg_mem_src(&info, image.data(), image.size());
    jpeg_read_header(&info, TRUE);
    // Four bytes per pixel in BGRX order, matching the decoder's bytesPerLine of width × 4.
    info.out_color_space = JCS_EXT_BGRX;
    jpeg_start_decompress(&info);
    const std::size_t stride = static_cast<std::size_t>(info.output_width) * 4;
    std::vector<std::uint8_t> pixels(stride * info.output_height);
    while (info.output_scanline < info.output_height) {
        // Each call reads one row into its place in the array, at output_scanline × stride.
        JSAMPROW row = pixels.data() + info.output_scanline * stride;
        jpeg_read_scanlines(&info, &row, 1);
    }
    jpeg_finish_decompress(&info);
    jpeg_destroy_decompress(&info);
    return pixels;
}

TEST(Decoder, PixelsAreLibjpegsOwn) {
    v::JpegDecoder decoder;
    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{160, 120}, {320, 240}, {640, 480}, {200, 150}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Bytes image = imageOf(height, width, encodedFrame(width, height));
        v::Picture picture;
        decoder.decode(image, picture);
        ASSERT_EQ(picture.bytesPerLine(), width * 4);
        const std::vector<std::uint8_t> expected = libjpegPixels(image);
        EXPECT_TRUE(std::equal(picture.pixels.begin(), picture.pixels.end(), expected.begin(),
                               expected.end()));
    }
}

TEST(Decoder, RejectedFramesThrowAndTheDecoderGoesOn) {
    v::JpegDecoder decoder;
    const Bytes data = encodedFrame(160, 120);
    const Bytes good = imageOf(120, 160, data);
    Bytes badTable = good;
    badTable[180] = 0xFF;  // DHT code counts that overrun
    // Each input must throw DecodeError and fill nothing the test relies on, including sizes of 0
    // and of 65535 × 65535.
    const std::vector<std::pair<const char*, Bytes>> rejected{
        {"headerless data", data},
        {"empty", {}},
        {"header only, cut in the middle", head(good, 200)},
        {"65535 x 65535", imageOf(65535, 65535, data)},
        {"zero height", imageOf(0, 160, data)},
        {"bad Huffman table", badTable},
    };
    for (const auto& [name, bytes] : rejected) {
        v::Picture picture;
        EXPECT_THROW(decoder.decode(bytes, picture), v::DecodeError) << name;
    }
    // Data that ends early is a warning, not an error: the rest is filled in.
    v::Picture picture;
    // The first 900 bytes of a good frame decode with warnings and throw nothing.
    EXPECT_NO_THROW(decoder.decode(head(good, 900), picture));
    EXPECT_GT(decoder.warnings(), 0U);
    // The same decoder still decodes a good frame after the throws and the truncated one.
    EXPECT_NO_THROW(decoder.decode(good, picture));
    EXPECT_EQ(picture.width, 160);
}

// ---- Frames for RTP/JPEG

#ifndef _WIN32  // GStreamer's command line, on Linux

// A JPEG file through GStreamer's RTP/JPEG payloader and depayloader: the image a receiver
// rebuilds from the packets.
Bytes throughRtpJpeg(const Bytes& jpeg, const std::filesystem::path& dir) {
    const auto in = dir / "in.jpg";
    const auto out = dir / "out.jpg";
    writeBytes(in, jpeg);
    // gst-launch runs the frame through the payloader and depayloader; 2>&1 puts its errors into
    // ran.out for the failure message.
    const Ran ran = run(
        "gst-launch-1.0 -q filesrc location=" + quoted(in) +
        " ! jpegparse ! rtpjpegpay ! rtpjpegdepay ! filesink location=" + quoted(out) + " 2>&1");
    EXPECT_EQ(ran.status, 0) << ran.out;
    return readBytes(out);
}

TEST(RtpJpeg, AReceiverRebuildsTheCamerasPictureToTheLastPixel) {
    const TempDir dir;
    v::RtpJpegConverter converter;
    for (const auto& [width, height] :
         std::vector<std::pair<int, int>>{{160, 120}, {320, 240}, {640, 480}, {200, 152}}) {
        SCOPED_TRACE(std::to_string(width) + "x" + std::to_string(height));
        const Bytes image = imageOf(height, width, encodedFrame(width, height));
        Bytes converted;
        std::string why;
        ASSERT_TRUE(converter.convert(image, converted, why)) << why;
        const std::vector<std::uint8_t> camera = libjpegPixels(image);
        // The converted frame decodes to the camera's own pixels, both directly and after the RTP
        // round trip.
        EXPECT_EQ(libjpegPixels(converted), camera);
        EXPECT_EQ(libjpegPixels(throughRtpJpeg(converted, dir.path())), camera);
    }
    // The camera's own coding, sent as it is, is not: its colour is coded with the luminance
    // tables, where a receiver assumes the chrominance ones.
    const Bytes image = imageOf(120, 160, encodedFrame(160, 120));
    EXPECT_NE(libjpegPixels(throughRtpJpeg(image, dir.path())), libjpegPixels(image));
}
#endif

TEST(RtpJpeg, FramesItCannotCarryAreRefusedWithTheReason) {
    v::RtpJpegConverter converter;
    const Bytes data = encodedFrame(160, 120);
    // A width of 4096 passes 2040, a height of 150 is not in steps of 8, and the rest fail as JPEG
    // data; each case names the text expected in why.
    const std::vector<std::pair<Bytes, const char*>> refused{
        {imageOf(240, 4096, encodedFrame(4096, 240)), "larger than RTP/JPEG's 2040 by 2040"},
        {imageOf(150, 200, encodedFrame(200, 150)), "in steps of 8 pixels"},
        {imageOf(0, 160, data), "Empty JPEG image"},
        {data, "Not a JPEG file"},
        {{}, "Empty input file"},
        {head(imageOf(120, 160, data), 200), "Bogus Huffman table definition"},
    };
    for (const auto& [bytes, reason] : refused) {
        // Prefilled so the test can see that a refusal empties the output.
        Bytes converted{1, 2, 3};
        std::string why;
        EXPECT_FALSE(converter.convert(bytes, converted, why)) << reason;
        EXPECT_NE(why.find(reason), std::string::npos) << why;
        EXPECT_TRUE(converted.empty());
    }
    Bytes converted;
    std::string why;
    // The same converter still converts a good frame after all the refusals.
    EXPECT_TRUE(converter.convert(imageOf(120, 160, data), converted, why)) << why;
}

// ---- Snapshot files (how the file is replaced is the file layer's, tested there)

TEST(Snapshot, WritesTheFrameByteForByteAndNamesEachFailure) {
    TempDir folder;
    const auto file = folder.path() / "shot.jpg";
    const Bytes image(1234, 0xAB);
    // The file holds exactly the image bytes afterwards.
    EXPECT_EQ(v::saveSnapshot(file, image), v::SnapshotResult::Saved);
    EXPECT_EQ(readBytes(file), image);
    // Before the first frame there is nothing to save: the file is emptied.
    EXPECT_EQ(v::saveSnapshot(file, {}), v::SnapshotResult::Saved);
    EXPECT_EQ(std::filesystem::file_size(file), 0U);

    EXPECT_EQ(v::saveSnapshot(folder.path() / "missing" / "shot.jpg", image),
              v::SnapshotResult::CannotCreate);
    // A path that is a folder cannot be created as a file, so this also gives CannotCreate.
    EXPECT_EQ(v::saveSnapshot(folder.path(), image), v::SnapshotResult::CannotCreate);
    EXPECT_EQ(v::snapshotMessage(v::SnapshotResult::CannotCreate),
              "Failed to create the file for saving.");
#ifndef _WIN32
    {
        // Only while this limit is in scope: a 5000-byte frame past a 1000-byte size limit gives
        // CannotWrite.
        const FileSizeLimit full(1000);
        EXPECT_EQ(v::saveSnapshot(file, Bytes(5000, 0xCD)), v::SnapshotResult::CannotWrite);
    }
#endif
    EXPECT_EQ(v::snapshotMessage(v::SnapshotResult::CannotWrite),
              "Failed to write the file for saving.");
    // Failed saves leave no other file behind in the folder.
    EXPECT_EQ(namesIn(folder.path()), std::vector<std::string>{"shot.jpg"});
}

#ifndef _WIN32
// A folder that takes no new file beside the chosen one (a disk with room for one file): the
// chosen file, writable, is still written, as creating or emptying it would.
TEST(Snapshot, AFolderThatTakesNoNewFileStillTakesTheFrame) {
    const ScratchDisk disk(64 * 1024, false, 2);
    if (!disk.mounted()) {
        GTEST_SKIP() << "a disk that takes one file needs root to mount it";
    }
    const auto file = disk.path() / "shot.jpg";
    // The file exists before the save, so saving only has to replace its contents; a new name in
    // the same folder cannot be created.
    writeBytes(file, Bytes(10, 'o'));
    const Bytes image(1234, 0xAB);
    EXPECT_EQ(v::saveSnapshot(file, image), v::SnapshotResult::Saved);
    EXPECT_EQ(readBytes(file), image);
    EXPECT_EQ(v::saveSnapshot(disk.path() / "new.jpg", image), v::SnapshotResult::CannotCreate);
}
#endif
