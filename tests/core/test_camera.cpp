// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The camera session every front end drives: the command table's requests and value rules, the
// reply rule while a stream runs, and frames handed to the sinks, against the scripted camera.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "camera/commands.h"
#include "camera/session.h"
#include "fake_camera.h"
#include "protocol/wire.h"
#include "test_support.h"

namespace cam = kestrel::camera;
namespace p = kestrel::protocol;
using namespace kestrel::testing;
using namespace std::chrono_literals;

namespace {

// Turns a command word and its typed value into the bytes the table's builder makes for them,
// going through the same lookup and value rule a front end uses. The word must name a command in
// the table, because the lookup's result is used without a check.
Bytes requestOf(const std::string& word, const std::string& value, std::uint8_t seq) {
    const cam::CommandInfo* info = cam::commandNamed(word);
    std::string problem;
    const auto command = cam::withValue(*info, value, problem);
    EXPECT_TRUE(command) << word << ' ' << value << ": " << problem;
    const cam::Request request = info->build(seq, command->value);
    return {request.bytes().begin(), request.bytes().end()};
}

// Collects the frames it is handed; fails with `failure` when one is set.
class Collector final : public cam::FrameSink {
public:
    // Every collector given the same `order` vector appends its name there, so one vector shows
    // the order in which the sinks were called. The vector is held by reference and must outlive
    // the collector.
    explicit Collector(std::vector<std::string>& order, std::string name)
        : order_(order), name_(std::move(name)) {}
    // Keeps a copy of the frame's JPEG bytes. It returns `failure`, which is empty unless a test
    // set it; the session hands a non-empty text back as the step's `sinkFailure`.
    std::string frame(const cam::Frame& frame) override {
        frames.emplace_back(frame.jpeg.begin(), frame.jpeg.end());
        order_.push_back(name_);
        return failure;
    }
    std::vector<Bytes> frames;
    std::string failure;

private:
    std::vector<std::string>& order_;
    std::string name_;
};

}  // namespace

// Builds each word and value with sequence 7 and compares the result with the protocol builder
// called directly. It also checks whether the command waits for a reply: light and size never do.
TEST(CommandTable, EachValueBuildsTheProtocolsRequest) {
    struct Row {
        std::string word;
        std::string value;
        Bytes expected;
        bool readsReply;
    };
    // The three sizes map to stream indices 0, 1 and 2 in the order listed. The largest 32-bit
    // brightness passes the table's rule, because the camera's own range is checked separately by
    // `outOfRange`.
    const std::vector<Row> rows{
        {"move", "up", bytesOf(p::buildMoveCamera(7, p::MoveDirection::Up)), true},
        {"move", "down", bytesOf(p::buildMoveCamera(7, p::MoveDirection::Down)), true},
        {"move", "left", bytesOf(p::buildMoveCamera(7, p::MoveDirection::Left)), true},
        {"move", "right", bytesOf(p::buildMoveCamera(7, p::MoveDirection::Right)), true},
        {"light", "on", bytesOf(p::buildSetStatusLight(7, p::StatusLight::On)), false},
        {"light", "off", bytesOf(p::buildSetStatusLight(7, p::StatusLight::Off)), false},
        {"brightness", "2147483647", bytesOf(p::buildSetBrightness(7, 2147483647)), true},
        {"size", "160x120", bytesOf(p::buildSelectStream(7, 0)), false},
        {"size", "320x240", bytesOf(p::buildSelectStream(7, 1)), false},
        {"size", "640x480", bytesOf(p::buildSelectStream(7, 2)), false},
        {"reset", "", bytesOf(p::buildResetCamera(7)), true},
    };
    for (const Row& row : rows) {
        EXPECT_EQ(requestOf(row.word, row.value, 7), row.expected) << row.word << ' ' << row.value;
        EXPECT_EQ(cam::commandNamed(row.word)->readsReply, row.readsReply) << row.word;
    }
    // Every command of the table is in the rows above.
    for (const cam::CommandInfo& info : cam::commands()) {
        EXPECT_TRUE(std::any_of(rows.begin(), rows.end(), [&](const Row& row) {
            return row.word == info.word;
        })) << info.word;
        EXPECT_EQ(&cam::command(info.id), &info) << info.word;
    }
    EXPECT_EQ(cam::commandNamed("zoom"), nullptr);
}

// Refused values include a capitalised "ON", non-integers, a size outside the three listed, and a
// number too long for 64 bits. Each refusal sets `problem` to the command's own rule text.
TEST(CommandTable, ValuesOutsideTheRuleAreRefusedWithItsWords) {
    const std::vector<std::pair<std::string, std::string>> rows{
        {"move", "sideways"}, {"move", ""},
        {"light", "ON"},      {"brightness", "1.5"},
        {"brightness", "x"},  {"size", "640"},
        {"size", "1x1"},      {"brightness", "99999999999999999999"},
    };
    for (const auto& [word, value] : rows) {
        std::string problem;
        const cam::CommandInfo& info = *cam::commandNamed(word);
        EXPECT_FALSE(cam::withValue(info, value, problem)) << word << ' ' << value;
        EXPECT_EQ(problem, info.rule) << word << ' ' << value;
    }
    // The camera's own limit: 0 to the maximum it announced.
    const cam::CameraCommand tooBright{&cam::command(cam::CommandId::Brightness), 11};
    EXPECT_EQ(cam::outOfRange(tooBright, 10),
              "Brightness 11 is out of range: this camera takes 0 to 10.");
    EXPECT_EQ(cam::outOfRange({&cam::command(cam::CommandId::Brightness), 10}, 10), "");
    EXPECT_EQ(cam::outOfRange({&cam::command(cam::CommandId::Move), 99}, 10), "");
}

// Sequence numbers run 1 to 4 after the logon. The start-stream Ack has the first frame right
// behind it, and the move sent while streaming is answered only by the second frame.
TEST(CameraSession, RepliesAreReadOnlyWhileNoStreamRunsAndFramesReachEverySink) {
    const Bytes first = framePacketsOf(Bytes(600, 0x11), 120, 160);
    const Bytes second = framePacketsOf(Bytes(700, 0x22), 120, 160);
    FakeCamera camera(afterLogon({
        Expect{p::kMoveCameraSize},
        Send{commandReply(p::Ack, 1)},  // read: no stream yet
        Expect{p::kStartStreamSize},
        Send{concat({commandReply(p::Ack, 2), first})},
        Expect{p::kMoveCameraSize},  // while streaming: its reply is never waited for
        Send{second},
        Expect{p::kStopStreamSize},
        Send{commandReply(p::Ack, 4)},
    }));
    cam::Session session;
    ASSERT_EQ(session.logOn({"127.0.0.1", camera.portText(), "admin", "lanterns"}), "");
    EXPECT_EQ(session.cameraStreamId(), 42U);
    EXPECT_EQ(session.brightnessMaximum(), 10);

    const cam::CameraCommand left{&cam::command(cam::CommandId::Move),
                                  static_cast<std::int64_t>(p::MoveDirection::Left)};
    // No stream runs yet, so this waits for and reads the Ack to sequence 1.
    EXPECT_EQ(session.run(left), "");
    std::vector<std::string> order;
    Collector picture(order, "picture");
    Collector recording(order, "recording");
    // This sink fails on every frame, yet frames still reach both sinks, and the failure is
    // reported once per published step.
    recording.failure = "The disk is full.";
    session.attach(picture);
    // The attachment adds `recording` for this scope only. `picture` is attached and later
    // detached by hand.
    const cam::SinkAttachment attached(session, recording);

    ASSERT_EQ(session.startStream(), "");
    EXPECT_TRUE(session.streaming());
    EXPECT_EQ(session.run(left), "");  // returns at once: no reply to wait for
    std::vector<std::string> failures;
    // Pumps at most 50 steps of up to 1s each, until `picture` holds two frames. Only steps that
    // published a frame add an entry to `failures`, so it ends with one entry per frame.
    for (int i = 0; i < 50 && picture.frames.size() < 2; ++i) {
        if (const cam::PumpStep step = session.next(1s); step.published()) {
            failures.push_back(step.sinkFailure);
        }
    }
    ASSERT_EQ(picture.frames.size(), 2U);
    EXPECT_EQ(picture.frames, recording.frames);
    // The reassembled frame must equal `imageOf` for the same 120 and 160 and the same data, given
    // in the same order as to `framePacketsOf`.
    EXPECT_EQ(picture.frames[1], imageOf(120, 160, Bytes(700, 0x22)));
    // For each frame the sinks are called in the order they were attached.
    EXPECT_EQ(order, (std::vector<std::string>{"picture", "recording", "picture", "recording"}));
    EXPECT_EQ(failures, (std::vector<std::string>{"The disk is full.", "The disk is full."}));

    session.detach(picture);
    EXPECT_EQ(session.stopStream(), "");
    EXPECT_FALSE(session.streaming());
    EXPECT_TRUE(session.stopRequested());
    // 132 logon + 5 move + 11 start + 5 move + 4 stop = 157 bytes in all. `from(sent, 132)` skips
    // the logon, so the rest must be exactly the four requests with sequences 1 to 4.
    const Bytes sent = camera.waitForReceived(132 + 5 + 11 + 5 + 4);
    EXPECT_EQ(from(sent, 132), concat({bytesOf(p::buildMoveCamera(1, p::MoveDirection::Left)),
                                       bytesOf(p::buildStartStream(2, 42)),
                                       bytesOf(p::buildMoveCamera(3, p::MoveDirection::Left)),
                                       bytesOf(p::buildStopStream(4))}));
}

// A sink may detach itself and attach another while a frame is being handed out. Attaching a sink
// that is already in the list adds nothing.
TEST(SinkList, ASinkMayLeaveOrBringAnotherWhileAFrameIsHandedOut) {
    std::vector<std::string> order;
    Collector later(order, "later");
    Collector steady(order, "steady");
    cam::SinkList sinks;
    // Takes one frame, then leaves and brings `later` in its place.
    class Once final : public cam::FrameSink {
    public:
        Once(cam::SinkList& list, cam::FrameSink& next, std::vector<std::string>& order)
            : list_(list), next_(next), order_(order) {}
        std::string frame(const cam::Frame& /*frame*/) override {
            order_.emplace_back("once");
            list_.detach(*this);
            list_.attach(next_);
            return "once failed";
        }

    private:
        cam::SinkList& list_;
        cam::FrameSink& next_;
        std::vector<std::string>& order_;
    } once(sinks, later, order);
    sinks.attach(once);
    sinks.attach(steady);
    sinks.attach(steady);  // once only

    const Bytes jpeg{0xFF, 0xD8};
    // First delivery: `once` then `steady`, and `once`'s failure is returned. `later` was attached
    // during this delivery and is not handed the frame. Second delivery: `steady` then `later`,
    // with no failure.
    EXPECT_EQ(sinks.deliver(cam::Frame{jpeg}), "once failed");
    EXPECT_EQ(sinks.deliver(cam::Frame{jpeg}), "");
    EXPECT_EQ(order, (std::vector<std::string>{"once", "steady", "steady", "later"}));
}
