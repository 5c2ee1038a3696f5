// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The simulated camera as a client sees it: its answers, and the effect of each command on the
// frames it sends, through its own encoder and the client's decoder; and the scene it draws.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/exchange.h"
#include "connection/logon.h"
#include "connection/stream_control.h"
#include "protocol/wire.h"
#include "running_simulator.h"
#include "scene_pictures.h"
#include "tools/camsim/scene.h"
#include "tools/camsim/simulator.h"
#include "video/frame_receiver.h"

namespace c = kestrel::connection;
namespace p = kestrel::protocol;
namespace v = kestrel::video;
using kestrel::camsim::SimulatorOptions;
using kestrel::testing::RunningSimulator;

namespace {

// A client made of the window's own parts, without the window.
class Client {
public:
    explicit Client(const std::string& port, const std::string& password = "lanterns") {
        outcome = c::logOn(sock, {"127.0.0.1", port, "admin", password}, seqNo);
    }
    std::string command(const auto& request) {
        return c::exchangeRequest(sock, request, c::ReplyHandling::Read, recvBuf);
    }
    // Starts the stream. Its reply is left to the pump, which passes it over like any reply in a
    // stream.
    void startStream() {
        const auto start = p::buildStartStream(p::takeSequence(seqNo), outcome.streamId);
        c::WaitWritable(sock);
        EXPECT_NE(sock.send(start), -1);
    }
    // The next whole frame of the running stream, decoded.
    v::Picture nextFrame(v::FrameReceiver& receiver) {
        v::Picture picture;
        for (int i = 0; i < 1000; ++i) {
            if (receiver.pumpOne(sock, false).published()) {
                EXPECT_TRUE(receiver.decodeImage(picture));
                break;
            }
        }
        return picture;
    }
    // Starts the stream, takes the first whole frame, stops and drains.
    v::Picture frame() {
        startStream();
        v::FrameReceiver receiver(recvBuf);
        v::Picture picture = nextFrame(receiver);
        const auto stop = p::buildStopStream(p::takeSequence(seqNo));
        c::WaitWritable(sock);
        (void)sock.send(stop);
        // The clients' own drain: a shorter silence, on a loaded machine, left the end of a frame
        // to be read as the next command's reply.
        (void)c::drainStream(sock, recvBuf);
        return picture;
    }

    c::Socket sock;
    std::uint8_t seqNo = 0;
    c::LogonOutcome outcome;
    std::array<std::uint8_t, 4096> recvBuf{};
};

// Mean absolute difference of the blue-green-red bytes of two pictures over columns
// [x0, x0 + width) of `a` against the same rows of `b` shifted left by `shift` pixels, lower half.
double difference(const v::Picture& a, const v::Picture& b, int shift) {
    double sum = 0;
    long count = 0;
    for (int y = a.height / 2; y < a.height; ++y) {
        for (int x = 0; x + shift < a.width && x < b.width; ++x) {
            for (int k = 0; k < 3; ++k) {
                const auto pa = a.pixels[(static_cast<std::size_t>(y) * a.width + x + shift) * 4 +
                                         static_cast<std::size_t>(k)];
                const auto pb = b.pixels[(static_cast<std::size_t>(y) * b.width + x) * 4 +
                                         static_cast<std::size_t>(k)];
                sum += std::abs(int{pa} - int{pb});
                ++count;
            }
        }
    }
    return sum / static_cast<double>(count);
}

double meanLevel(const v::Picture& picture) {
    double sum = 0;
    for (std::size_t i = 0; i < picture.pixels.size(); i += 4) {
        sum += picture.pixels[i] + picture.pixels[i + 1] + picture.pixels[i + 2];
    }
    return sum / (static_cast<double>(picture.pixels.size()) / 4 * 3);
}

}  // namespace

TEST(Simulator, CommandLine) {
    using kestrel::camsim::ParseOutcome;
    struct Row {
        std::vector<std::string> args;
        ParseOutcome outcome;
        std::string messageStart;
    };
    const Row rows[] = {
        {{"--port", "1700", "--fps", "30"}, ParseOutcome::Run, ""},
        {{"--grain", "11", "--silent"}, ParseOutcome::Run, ""},
        // Each refusal states the rule it applies.
        {{"--grain", "65"},
         ParseOutcome::Failed,
         "kestrel-camsim: --grain takes a whole number from 0 to 64\n"},
        {{"--fps", "0"},
         ParseOutcome::Failed,
         "kestrel-camsim: --fps takes a number of frames per second above 0, at most 1000\n"},
        {{"--port", "70000"},
         ParseOutcome::Failed,
         "kestrel-camsim: --port takes a number from 0 to 65535 (0 picks a free port)\n"},
        {{"--address", "::1"},
         ParseOutcome::Failed,
         "kestrel-camsim: --address takes an IPv4 address, say 127.0.0.1 or 0.0.0.0 (every "
         "interface)\n"},
        {{"--stream-id", "-1"},
         ParseOutcome::Failed,
         "kestrel-camsim: --stream-id takes a whole number from 0 to 4294967295\n"},
        {{"--help"}, ParseOutcome::Informed, "NAME\n    kestrel-camsim - "},
        {{"--version"}, ParseOutcome::Informed, "kestrel-camsim "},
        {{"--port"}, ParseOutcome::Failed, "kestrel-camsim: --port needs a value"},
        {{"--colour", "red"}, ParseOutcome::Failed, "kestrel-camsim: unknown option --colour"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(testing::PrintToString(row.args));
        kestrel::camsim::SimulatorOptions options;
        std::string message;
        EXPECT_EQ(kestrel::camsim::parseSimulatorOptions(row.args, options, message), row.outcome);
        EXPECT_TRUE(message.starts_with(row.messageStart)) << message;
    }  // --refuse T:E takes request types by number: the help lists them.
    kestrel::camsim::SimulatorOptions options;
    std::string help;
    EXPECT_EQ(kestrel::camsim::parseSimulatorOptions({"--help"}, options, help),
              ParseOutcome::Informed);
    for (const char* type : {"0 Logon", "1 StartStream", "21 MoveCamera", "24 SetStatusLight"}) {
        EXPECT_NE(help.find(type), std::string::npos) << type;
    }
}

TEST(Simulator, LogonAndCommandAnswers) {
    SimulatorOptions options;
    options.refusals[static_cast<std::uint8_t>(p::RequestType::ResetCamera)] = 12;
    RunningSimulator simulator(options);
    {
        Client wrong(simulator.port(), "wrong");
        EXPECT_EQ(wrong.outcome.failure, "Logon failed: Error 2");
    }
    Client client(simulator.port());
    ASSERT_TRUE(client.outcome.accepted()) << client.outcome.failure;
    EXPECT_EQ(client.outcome.maxBrightness, 10U);
    EXPECT_EQ(client.command(p::buildMoveCamera(p::takeSequence(client.seqNo), 4)), "");
    EXPECT_EQ(client.command(p::buildSetBrightness(p::takeSequence(client.seqNo), 10)), "");
    EXPECT_EQ(client.command(p::buildSetBrightness(p::takeSequence(client.seqNo), 11)),
              "Command failed: Error 5");
    EXPECT_EQ(client.command(p::buildResetCamera(p::takeSequence(client.seqNo))),
              "Command failed: Error 12");
    EXPECT_EQ(client.command(p::buildStartStream(p::takeSequence(client.seqNo), 999)),
              "Command failed: Error 3");
}

TEST(Simulator, CommandsShowInTheNextFrames) {
    RunningSimulator simulator;
    Client client(simulator.port());
    ASSERT_TRUE(client.outcome.accepted());

    const v::Picture home = client.frame();
    ASSERT_EQ(home.width, 320);
    ASSERT_EQ(home.height, 240);

    // A step to the right shows the scene moved left by an eighth of the view.
    EXPECT_EQ(client.command(p::buildMoveCamera(p::takeSequence(client.seqNo), 6)), "");
    const v::Picture right = client.frame();
    EXPECT_LT(difference(home, right, 40), difference(home, right, 0) / 2);

    // The light and the brightness change the picture; a size change the next frame's size.
    const auto lightOff = client.frame();
    EXPECT_EQ(client.command(p::buildSetStatusLight(p::takeSequence(client.seqNo), 1)), "");
    EXPECT_GT(difference(lightOff, client.frame(), 0), 0.05);
    EXPECT_EQ(client.command(p::buildSetBrightness(p::takeSequence(client.seqNo), 0)), "");
    const double dark = meanLevel(client.frame());
    EXPECT_LT(dark, meanLevel(lightOff) * 0.6);

    EXPECT_EQ(client.command(p::buildSelectStream(p::takeSequence(client.seqNo), 2)), "");
    const v::Picture large = client.frame();
    EXPECT_EQ(large.width, 640);
    EXPECT_EQ(large.height, 480);

    // Reset brings back the home view at its first size.
    EXPECT_EQ(client.command(p::buildResetCamera(p::takeSequence(client.seqNo))), "");
    const v::Picture again = client.frame();
    ASSERT_EQ(again.width, 320);
    EXPECT_LT(difference(home, again, 0), difference(home, right, 0) / 2);
}

namespace {

// A connection that does nothing by itself: no logon, no reading, unless the test says so.
c::Socket rawConnection(const std::string& port) {
    c::Socket sock = c::Socket::createTcp();
    EXPECT_NE(sock.startConnect(*c::parseAddressText("127.0.0.1"), c::parsePortText(port)),
              c::Socket::ConnectStart::Failed);
    EXPECT_TRUE(sock.setNonBlocking());
    EXPECT_GT(c::WaitWritable(sock), 0);
    return sock;
}

// Whether the simulator closed the connection within the wait: what is there is read away first.
bool closedBySimulator(const c::Socket& sock, std::chrono::milliseconds wait) {
    std::array<std::uint8_t, 4096> buffer{};
    const auto deadline = std::chrono::steady_clock::now() + wait;
    while (std::chrono::steady_clock::now() < deadline) {
        c::WaitReadable(sock, std::chrono::milliseconds(100));
        const long got = sock.receive(buffer);
        if (got == 0 || (got < 0 && !c::Socket::nothingArrivedYet())) {
            return true;
        }
    }
    return false;
}

}  // namespace

// A client that connects and never logs on blocks nobody, and is dropped after a while; clients
// beyond the limit are turned away at once.
TEST(Simulator, AnIdleConnectionBlocksNobody) {
    SimulatorOptions options;
    options.logonTimeout = std::chrono::milliseconds(2500);
    options.maxClients = 2;
    RunningSimulator simulator(options);
    const c::Socket idle = rawConnection(simulator.port());
    Client client(simulator.port());
    ASSERT_TRUE(client.outcome.accepted()) << client.outcome.failure;
    EXPECT_EQ(client.command(p::buildMoveCamera(p::takeSequence(client.seqNo), 4)), "");
    // Turned away at once, long before any logon time could run out.
    const c::Socket third = rawConnection(simulator.port());
    EXPECT_TRUE(closedBySimulator(third, std::chrono::milliseconds(1000)));
    // The idle one goes once its logon time has run out.
    EXPECT_TRUE(closedBySimulator(idle, std::chrono::seconds(5)));
    // The client that logged on stays.
    EXPECT_EQ(client.command(p::buildMoveCamera(p::takeSequence(client.seqNo), 6)), "");
}

// While one viewer streams, another logs on and steers: both see one camera.
TEST(Simulator, ASecondViewerDuringAStreamSteersTheSameCamera) {
    RunningSimulator simulator;
    Client viewer(simulator.port());
    ASSERT_TRUE(viewer.outcome.accepted());
    const v::Picture home = viewer.frame();
    ASSERT_EQ(home.width, 320);

    viewer.startStream();
    v::FrameReceiver receiver(viewer.recvBuf);
    const auto nextFrame = [&] { return viewer.nextFrame(receiver); };
    EXPECT_EQ(nextFrame().width, 320);  // streaming now

    Client second(simulator.port());
    ASSERT_TRUE(second.outcome.accepted()) << second.outcome.failure;
    EXPECT_EQ(second.command(p::buildMoveCamera(p::takeSequence(second.seqNo), 6)), "");
    // Frames already on their way show the old view; a later one shows the step.
    v::Picture moved;
    for (int i = 0; i < 20; ++i) {
        moved = nextFrame();
        if (difference(home, moved, 40) < difference(home, moved, 0) / 2) {
            break;
        }
    }
    EXPECT_LT(difference(home, moved, 40), difference(home, moved, 0) / 2);
}

// A client that asks and asks but never reads: the simulator stops reading it once its replies
// and frames pile up, so it holds a bounded amount for it, and goes on serving others.
TEST(Simulator, AClientThatNeverReadsHoldsBoundedMemory) {
    RunningSimulator simulator;
    c::Socket greedy = rawConnection(simulator.port());
    const auto logon = p::buildLogon(0, "admin", "lanterns");
    ASSERT_EQ(greedy.send(logon), static_cast<long>(logon.size()));
    const auto start = p::buildStartStream(1, 0x4B53);
    ASSERT_EQ(greedy.send(start), static_cast<long>(start.size()));
    std::vector<std::uint8_t> requests;
    for (int i = 0; i < 1000; ++i) {
        const auto move = p::buildMoveCamera(static_cast<std::uint8_t>(i), 6);
        requests.insert(requests.end(), move.begin(), move.end());
    }
    std::size_t most = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
    while (std::chrono::steady_clock::now() < until) {
        (void)greedy.send(requests);  // until its own socket is full
        most = std::max(most, simulator.simulator().bufferedBytes());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));  // the pace of the sampling
    }
    EXPECT_LT(most, std::size_t{1} << 20);
    Client other(simulator.port());
    ASSERT_TRUE(other.outcome.accepted()) << other.outcome.failure;
    EXPECT_EQ(other.command(p::buildResetCamera(p::takeSequence(other.seqNo))), "");
}

// ---- The scene, drawn without a server

namespace kestrel::camsim {
namespace {

using testing::busyView;
using testing::luma;
using testing::renderAt;

double meanAbsDifference(const RgbImage& a, int ax, int ay, const RgbImage& b, int bx, int by,
                         int width, int height) {
    double sum = 0;
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            const auto pa = (static_cast<std::size_t>(ay + y) * a.width + ax + x) * 3;
            const auto pb = (static_cast<std::size_t>(by + y) * b.width + bx + x) * 3;
            for (int c = 0; c < 3; ++c) {
                sum += std::abs(a.pixels[pa + c] - b.pixels[pb + c]);
            }
        }
    }
    return sum / (3.0 * width * height);
}

double meanLuma(const RgbImage& image) {
    double sum = 0;
    const std::size_t pixels = image.pixels.size() / 3;
    for (std::size_t i = 0; i < pixels; ++i) {
        sum += luma(image.pixels, i);
    }
    return sum / static_cast<double>(pixels);
}

// A step moves the picture by an eighth of the view: after moving right, what was 40 pixels
// further right is now in place; after moving down, what was 30 rows lower. Compared away from
// the on-screen text and lamp.
TEST(Scene, PanAndTiltShiftThePictureByOneStep) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    const ViewState home = busyView();
    const RgbImage before = renderAt(kWidth, kHeight, home);

    using D = kestrel::protocol::MoveDirection;
    const auto code = [](D direction) { return static_cast<kestrel::protocol::Byte>(direction); };
    struct Move {
        kestrel::protocol::Byte direction;
        int dx;  // where the content now at (x, y) was before the move
        int dy;
    };
    for (const Move move :
         {Move{code(D::Right), kWidth / 8, 0}, Move{code(D::Left), -kWidth / 8, 0},
          Move{code(D::Down), 0, kHeight / 8}, Move{code(D::Up), 0, -kHeight / 8}}) {
        SCOPED_TRACE(int{move.direction});
        ViewState moved = home;
        ASSERT_TRUE(moveView(moved, move.direction));
        const RgbImage after = renderAt(kWidth, kHeight, moved);
        const int x0 = 40;
        const int y0 = 60;
        const int w = kWidth - 80;
        const int h = kHeight - 110;
        EXPECT_LT(meanAbsDifference(after, x0, y0, before, x0 + move.dx, y0 + move.dy, w, h), 1.0);
        EXPECT_GT(meanAbsDifference(after, x0, y0, before, x0, y0, w, h), 5.0);
    }
}

TEST(Scene, MovesStopAtTheEdgesAndResetReturnsHome) {
    ViewState view;
    for (int i = 0; i < 3 * kMaxPan; ++i) {
        moveView(view,
                 static_cast<kestrel::protocol::Byte>(kestrel::protocol::MoveDirection::Left));
        moveView(view, static_cast<kestrel::protocol::Byte>(kestrel::protocol::MoveDirection::Up));
    }
    EXPECT_EQ(view.pan, -kMaxPan);
    EXPECT_EQ(view.tilt, -kMaxTilt);
    EXPECT_FALSE(moveView(view, 1));
    EXPECT_EQ(view.pan, -kMaxPan);
    view.lightOn = true;
    resetView(view);
    EXPECT_EQ(view.pan, 0);
    EXPECT_EQ(view.tilt, 0);
    EXPECT_TRUE(view.lightOn);
}

TEST(Scene, BrightnessLightAndTimeShowInThePicture) {
    constexpr int kWidth = 320;
    constexpr int kHeight = 240;
    ViewState view = busyView();

    view.brightness = 0;
    const double dark = meanLuma(renderAt(kWidth, kHeight, view));
    view.brightness = view.maxBrightness / 2;
    const double normal = meanLuma(renderAt(kWidth, kHeight, view));
    view.brightness = view.maxBrightness;
    const double bright = meanLuma(renderAt(kWidth, kHeight, view));
    EXPECT_LT(dark + 40, normal);
    EXPECT_LT(normal + 20, bright);

    // The lamp sits in the top-right corner: green when lit, red when not.
    view.brightness = view.maxBrightness / 2;
    view.lightOn = true;
    const RgbImage lit = renderAt(kWidth, kHeight, view);
    view.lightOn = false;
    const RgbImage unlit = renderAt(kWidth, kHeight, view);
    const auto greenness = [](const RgbImage& image, int x0, int y0, int size) {
        double sum = 0;
        for (int y = y0; y < y0 + size; ++y) {
            for (int x = x0; x < x0 + size; ++x) {
                const auto at = (static_cast<std::size_t>(y) * image.width + x) * 3;
                sum += image.pixels[at + 1] - image.pixels[at];
            }
        }
        return sum / (size * size);
    };
    EXPECT_GT(greenness(lit, kWidth - 30, 0, 30), greenness(unlit, kWidth - 30, 0, 30) + 40);
    EXPECT_LT(greenness(unlit, kWidth - 30, 0, 30), -10);
    // Elsewhere the light changes nothing.
    EXPECT_EQ(meanAbsDifference(lit, 0, 40, unlit, 0, 40, kWidth, kHeight - 40), 0.0);

    view.seconds += 0.5;
    EXPECT_GT(
        meanAbsDifference(renderAt(kWidth, kHeight, view), 0, 0, unlit, 0, 0, kWidth, kHeight),
        0.1);
}

}  // namespace
}  // namespace kestrel::camsim
