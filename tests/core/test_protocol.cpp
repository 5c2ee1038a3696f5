// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// Wire messages byte for byte, the JPEG header template and the stream's packets.

#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/jpeg_header.h"
#include "protocol/stream_packet.h"
#include "protocol/wire.h"
#include "test_support.h"

namespace p = kestrel::protocol;
using kestrel::testing::Bytes;
using kestrel::testing::bytesOf;
using kestrel::testing::concat;

// Pairs the bytes a builder produced with the same message written out by hand.
struct RequestCase {
    const char* name;
    Bytes built;
    Bytes expected;
};

// Each request starts with a two-byte big-endian length that counts the whole message, then a type
// byte, then the sequence byte. For example "move left as 5" is 00 05 (length 5), 15 (type), 05
// (sequence), 04 (direction). Brightness and the stream id are four big-endian bytes, and start
// stream ends with three zero bytes, giving length 0x0B = 11.
TEST(Requests, BuildExactBytes) {
    const std::vector<RequestCase> cases{
        {"move left as 5", bytesOf(p::buildMoveCamera(5, 4)), {0x00, 0x05, 0x15, 0x05, 0x04}},
        {"select 320x240 as 7",
         bytesOf(p::buildSelectStream(7, 1)),
         {0x00, 0x09, 0x14, 0x07, 0x01, 0x00, 0x01, 0x86, 0xA0}},
        {"brightness 3 as 2",
         bytesOf(p::buildSetBrightness(2, 3)),
         {0x00, 0x08, 0x06, 0x02, 0x00, 0x00, 0x00, 0x03}},
        {"start stream 12345678 as 9",
         bytesOf(p::buildStartStream(9, 0x12345678)),
         {0x00, 0x0B, 0x01, 0x09, 0x12, 0x34, 0x56, 0x78, 0x00, 0x00, 0x00}},
        {"stop as 10", bytesOf(p::buildStopStream(10)), {0x00, 0x04, 0x02, 0x0A}},
        {"reset as 11", bytesOf(p::buildResetCamera(11)), {0x00, 0x04, 0x16, 0x0B}},
        {"light on as 12", bytesOf(p::buildSetStatusLight(12, 1)), {0x00, 0x05, 0x18, 0x0C, 0x01}},
        {"stream id 42 from a logon reply",
         bytesOf(p::buildStartStream(0, 42)),
         {0x00, 0x0B, 0x01, 0x00, 0x00, 0x00, 0x00, 0x2A, 0x00, 0x00, 0x00}},
    };
    for (const RequestCase& c : cases) {
        EXPECT_EQ(c.built, c.expected) << c.name;
    }
}

// `takeSequence` returns the current number and then advances it, so 255 is followed by 0 and the
// counter is left at 1.
TEST(Requests, SequenceTakesValueThenWraps) {
    std::uint8_t seqNo = 254;
    EXPECT_EQ(p::takeSequence(seqNo), 254);
    EXPECT_EQ(p::takeSequence(seqNo), 255);
    EXPECT_EQ(p::takeSequence(seqNo), 0);
    EXPECT_EQ(seqNo, 1);
}

// A logon is always 132 bytes: header 00 84 (132), type 0 and sequence 0, then two 64-byte fields
// at offsets 4 and 68. Text is cut to 63 bytes, so each field keeps at least one zero; 70
// characters give 63.
TEST(Requests, LogonFieldLayout) {
    const std::string user63(63, 'u');
    const std::string tooLong(70, 'x');
    struct Case {
        std::string user, password;
        std::size_t userBytes, passwordBytes;
    };
    for (const Case& c : std::vector<Case>{{"", "", 0, 0},
                                           {"admin", "lanterns", 5, 8},
                                           {user63, "", 63, 0},
                                           {tooLong, tooLong, 63, 63}}) {
        const auto logon = p::buildLogon(0, c.user, c.password);
        ASSERT_EQ(logon.size(), 132U);
        EXPECT_EQ(bytesOf(logon).size(), 132U);
        EXPECT_EQ(Bytes(logon.begin(), logon.begin() + 4), (Bytes{0x00, 0x84, 0x00, 0x00}));
        // Checks all 64 bytes of a field: the text's bytes first, then zeros to the end.
        const auto field = [&](std::size_t offset, std::size_t textBytes, const std::string& text) {
            for (std::size_t i = 0; i < 64; ++i) {
                const std::uint8_t expected =
                    i < textBytes ? static_cast<std::uint8_t>(text[i]) : std::uint8_t{0};
                ASSERT_EQ(logon[offset + i], expected) << "offset " << offset + i;
            }
        };
        field(4, c.userBytes, c.user);
        field(68, c.passwordBytes, c.password);
    }
}

// 62 bytes plus the two-byte character make 64, past the 63-byte cap, so the cut falls at 62 and
// offset 4 + 62 is zero. With the four-byte character, 61 + 4 = 65: a limit of 63 drops it whole,
// giving 61, while a limit of 65 keeps all 65 bytes.
TEST(Requests, LongUtf8TextIsCutBetweenCharacters) {
    // 62 ASCII bytes then "é" (2 bytes): 64 bytes, cut to 62 rather than splitting the "é".
    const std::string user = std::string(62, 'a') + "\xC3\xA9";
    const auto logon = p::buildLogon(0, user, "");
    EXPECT_EQ(logon[4 + 61], 'a');
    EXPECT_EQ(logon[4 + 62], 0);
    // A 4-byte character straddling the limit goes whole.
    const std::string emoji = std::string(61, 'a') + "\xF0\x9F\x90\xA6";
    EXPECT_EQ(p::truncateUtf8(emoji, 63).size(), 61U);
    EXPECT_EQ(p::truncateUtf8(emoji, 65).size(), 65U);
}

// An accepted logon reply is 789 bytes, and its stream id lies big-endian at offsets 7 to 10 (42 =
// 0x2A).
TEST(Replies, LogonReplyReading) {
    const auto accepted = [] {
        p::LogonReplyContent content;
        content.streamId = 42;
        content.maxBrightness = 255;
        return p::buildLogonReply(content);
    }();
    ASSERT_EQ(accepted.size(), 789U);
    EXPECT_EQ(Bytes(accepted.begin() + 7, accepted.begin() + 11), (Bytes{0, 0, 0, 0x2A}));

    const auto reply = p::readLogonReply(accepted);
    ASSERT_TRUE(reply.has_value());
    EXPECT_TRUE(reply->accepted());
    EXPECT_EQ(reply->streamId, 42U);
    EXPECT_EQ(reply->maxBrightness, 255U);

    // Judged on the bytes the client uses: an accepted reply needs 20, a refusal its Result.
    EXPECT_TRUE(p::readLogonReply(std::span(accepted).first(20)).has_value());
    EXPECT_FALSE(p::readLogonReply(std::span(accepted).first(19)).has_value());
    EXPECT_FALSE(p::readLogonReply(std::span(accepted).first(2)).has_value());
    // A refusal needs only its first three bytes; the result is byte 2, here 2.
    const Bytes refusal{0x00, 0x04, 0x02, 0x00};
    ASSERT_TRUE(p::readLogonReply(refusal).has_value());
    EXPECT_EQ(p::readLogonReply(refusal)->result, 2);
}

// The result is always byte 2, whatever the length field says. Fewer than three bytes give no
// result.
TEST(Replies, CommandResultIsTheThirdByteWhateverElse) {
    EXPECT_EQ(p::readCommandResult(Bytes{0xFF, 0xFF, 0x04, 0x99}), std::optional<std::uint8_t>(4));
    EXPECT_EQ(p::readCommandResult(Bytes{0x00, 0x04, 0x00}), std::optional<std::uint8_t>(0));
    EXPECT_FALSE(p::readCommandResult(Bytes{0x00, 0x04}).has_value());
}

// Reads two length-framed requests from one stream. The logon is type 0 with a 128-byte body (132
// − 4), and the move behind it at offset 132 is type 21 (0x15) with sequence 1.
TEST(CameraSide, RequestFramingAndCredentials) {
    const Bytes stream =
        concat({bytesOf(p::buildLogon(0, "admin", "lanterns")), bytesOf(p::buildMoveCamera(1, 6))});

    const auto first = p::readRequest(stream);
    ASSERT_TRUE(first.has_value());
    EXPECT_EQ(first->type, 0);
    EXPECT_EQ(first->body.size(), 128U);
    const auto credentials = p::readLogonCredentials(std::span(stream).first(132));
    ASSERT_TRUE(credentials.has_value());
    EXPECT_EQ(credentials->user, "admin");
    EXPECT_EQ(credentials->password, "lanterns");

    const auto second = p::readRequest(std::span(stream).subspan(132));
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->type, 21);
    EXPECT_EQ(second->sequence, 1);
    EXPECT_EQ(second->body[0], 6);
    // Incomplete messages are not read.
    EXPECT_FALSE(p::readRequest(std::span(stream).first(131)).has_value());
    EXPECT_FALSE(p::readRequest(std::span(stream).first(1)).has_value());
}

// ---- The JPEG header and the stream's packets

TEST(JpegHeader, TemplateAndPatch) {
    // The template is 400 bytes. The segments chain exactly to its end: each next offset is the
    // previous one + 2 + its length, so 21+2+132 = 155, 155+2+17 = 174, 174+2+210 = 386, and
    // 386+2+12 = 400.
    const auto& t = p::JpegHeaderTemplate;
    ASSERT_EQ(t.size(), 400U);
    const Bytes first21{0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x11, 0x00, 0x4A, 0x46, 0x49, 0x46,
                        0x00, 0x01, 0x02, 0x00, 0x00, 0x48, 0x00, 0x48, 0x00, 0x00};
    EXPECT_EQ(Bytes(t.begin(), t.begin() + 21), first21);
    // Each segment's marker and length where it belongs.
    const std::vector<std::tuple<std::size_t, std::uint8_t, std::uint16_t>> segments{
        {21, 0xDB, 132}, {155, 0xC0, 17}, {174, 0xC4, 210}, {386, 0xDA, 12}};
    for (const auto& [offset, marker, length] : segments) {
        EXPECT_EQ(t[offset], 0xFF) << offset;
        EXPECT_EQ(t[offset + 1], marker) << offset;
        EXPECT_EQ(p::getU16(t, offset + 2), length) << offset;
    }
    // Bytes 160 to 163 lie inside the segment at 155 and hold two big-endian values, 0x00F0 = 240
    // and 0x0140 = 320. Patching with 480 and 640 writes 0x01E0 and 0x0280 there.
    EXPECT_EQ(Bytes(t.begin() + 160, t.begin() + 164), (Bytes{0x00, 0xF0, 0x01, 0x40}));
    EXPECT_EQ(t[223], 0x7D);  // the last AC code count: 125 codes of 16 bits
    EXPECT_EQ(t[385], 0xFA);  // the last AC symbol

    // Restoring the four patched bytes must give back the template, so the patch touches nothing
    // else.
    auto copy = t;
    p::patchJpegHeader(copy, 480, 640);
    EXPECT_EQ(Bytes(copy.begin() + 160, copy.begin() + 164), (Bytes{0x01, 0xE0, 0x02, 0x80}));
    copy[160] = t[160];
    copy[161] = t[161];
    copy[162] = t[162];
    copy[163] = t[163];
    EXPECT_EQ(copy, t);
}

// `packetLength` joins its two bytes big-endian (0x0F, 0xA0 → 4000), and both shown values below 3
// come out as 3.
TEST(StreamPackets, LengthAndPacketising) {
    EXPECT_EQ(p::packetLength(0, 0), 3U);
    EXPECT_EQ(p::packetLength(0, 2), 3U);
    EXPECT_EQ(p::packetLength(0x0F, 0xA0), 4000U);
    const Bytes data(9000, 0x55);
    // 9000 bytes become three packets of kinds 0, 1 and 2, each at most 4096 bytes long. Kind 0
    // carries 26 bytes besides data, with 480 and 640 at offsets 22 and 24; the others carry 8.
    // The data they carry adds up to exactly 9000.
    const Bytes packets = p::packetiseFrame(data, {480, 640});
    std::size_t at = 0;
    std::vector<std::uint8_t> kinds;
    std::size_t carried = 0;
    while (at < packets.size()) {
        const std::size_t length = p::getU16(packets, at);
        ASSERT_LE(length, 4096U);
        kinds.push_back(packets[at + 2]);
        carried += length - (packets[at + 2] == 0 ? 26 : 8);
        if (packets[at + 2] == 0) {
            EXPECT_EQ(p::getU16(packets, at + 22), 480);
            EXPECT_EQ(p::getU16(packets, at + 24), 640);
        }
        // The length field counts the whole packet, so adding it lands on the next packet's start.
        at += length;
    }
    EXPECT_EQ(kinds, (std::vector<std::uint8_t>{0, 1, 2}));
    EXPECT_EQ(carried, data.size());
}
