// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// `kestrel-cli serve` run in-process, met by the clients people use: ffprobe and ffmpeg read the
// Motion-JPEG stream, curl the snapshot, the commands and every error; ffmpeg and GStreamer read
// the RTSP stream; and by hostile clients.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <boost/asio/io_context.hpp>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "connection/listener.h"
#include "fake_camera.h"
#include "media_tools.h"
#include "protocol/wire.h"
#include "running_simulator.h"
#include "temp_dir.h"
#include "test_support.h"
#include "tools/bridge/camera_worker.h"
#include "tools/bridge/onvif_desk.h"
#include "tools/bridge/page.h"
#include "tools/camsim/frame_timing.h"
#include "tools/camsim/sample_frames.h"
#include "tools/cli/cli.h"
#include "tools/onvif/ws_security.h"
#include "video/jpeg_decoder.h"

namespace c = kestrel::connection;
namespace p = kestrel::protocol;
using namespace kestrel::testing;
using namespace std::chrono_literals;

namespace {

std::uint16_t freePort() {
    c::Listener probe;
    EXPECT_EQ(probe.open("127.0.0.1", 0), "");
    return probe.port();
}

// Asks `done` until it holds, `tries` times at most, `pace` apart; whether it came to hold.
bool eventually(const std::function<bool()>& done, int tries, std::chrono::milliseconds pace) {
    for (int i = 0; i < tries; ++i) {
        if (done()) {
            return true;
        }
        std::this_thread::sleep_for(pace);  // the pace of asking, not a wait for a result
    }
    return done();
}

// The bridge on its own thread against a camera at `cameraPort`, until it goes.
class Serving {
public:
    Serving(const std::string& cameraPort, std::vector<std::string> serveArgs = {},
            const std::string& listenAddress = "127.0.0.1")
        : port_(freePort()) {
        args_ = {"--address",
                 "127.0.0.1",
                 "--port",
                 cameraPort,
                 "serve",
                 "--listen",
                 listenAddress + ":" + std::to_string(port_)};
        args_.insert(args_.end(), serveArgs.begin(), serveArgs.end());
        thread_ = std::thread([this] {
            kestrel::cli::CliEnvironment environment;
            environment.interrupted = &stop_;
            status_ = kestrel::cli::runCli(args_, out_, err_, environment);
        });
        // Serving once the page answers.
        (void)eventually(
            [this] { return run(curl("-o /dev/null " + url("/api/status"))).status == 0; }, 100,
            50ms);
    }
    ~Serving() { stop(); }
    Serving(const Serving&) = delete;
    Serving& operator=(const Serving&) = delete;

    int stop() {
        stop_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        return status_;
    }
    [[nodiscard]] std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    [[nodiscard]] std::uint16_t port() const { return port_; }
    [[nodiscard]] std::string messages() const { return err_.str(); }

    static std::string curl(const std::string& rest) { return "curl -s -m 20 " + rest; }

private:
    std::uint16_t port_;
    std::vector<std::string> args_;
    std::ostringstream out_;
    std::ostringstream err_;
    std::atomic<bool> stop_{false};
    int status_ = -1;
    std::thread thread_;
};

// The status and the body of a curl request.
Ran curlStatus(const std::string& arguments) {
    return run(Serving::curl("-w '\\n%{http_code}' " + arguments));
}

std::string statusOf(const Ran& ran) {
    return ran.out.substr(ran.out.rfind('\n') + 1);
}

std::string bodyOf(const Ran& ran) {
    return ran.out.substr(0, ran.out.rfind('\n'));
}

c::Socket connectTo(std::uint16_t port) {
    c::Socket sock = c::Socket::createTcp();
    EXPECT_NE(sock.startConnect(*c::parseAddressText("127.0.0.1"), port),
              c::Socket::ConnectStart::Failed);
    EXPECT_GT(c::WaitWritable(sock), 0);
    return sock;
}

void sendText(const c::Socket& sock, std::string_view text) {
    while (!text.empty()) {
        if (c::WaitWritable(sock, 5s) <= 0) {
            return;
        }
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
        const long sent =
            sock.send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
        if (sent <= 0) {
            return;
        }
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
}

// What comes back until the bridge closes, or nothing more comes for `quiet`.
std::string receiveText(const c::Socket& sock, std::chrono::milliseconds quiet = 3s) {
    std::string got;
    std::array<std::uint8_t, 65536> buffer{};
    while (c::WaitReadable(sock, quiet) > 0) {
        const long n = sock.receive(buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer.begin(), buffer.begin() + n);
    }
    return got;
}

// The status lines of every answer in `text`, in order.
std::vector<std::string> statusLines(const std::string& text) {
    std::vector<std::string> lines;
    for (auto at = text.find("HTTP/1.1 "); at != std::string::npos;
         at = text.find("HTTP/1.1 ", at + 1)) {
        lines.push_back(text.substr(at + 9, 3));
    }
    return lines;
}

// A viewer of the live stream on its own thread, counting the frames that reach it.
class StreamViewer {
public:
    explicit StreamViewer(std::uint16_t port, const std::string& path = "/stream.mjpg")
        : sock_(connectTo(port)) {
        sendText(sock_, "GET " + path + " HTTP/1.1\r\nHost: x\r\n\r\n");
        thread_ = std::thread([this] {
            std::array<std::uint8_t, 65536> buffer{};
            std::string tail;
            while (!stop_ && c::WaitReadable(sock_, 100ms) >= 0) {
                const long n = sock_.receive(buffer);
                if (n == 0 || (n < 0 && !c::Socket::nothingArrivedYet())) {
                    closed_ = true;
                    return;
                }
                if (n < 0) {
                    continue;
                }
                tail.append(buffer.begin(), buffer.begin() + n);
                // Count whole boundaries, keeping a short tail for one split across receives.
                for (auto at = tail.find("--kestrelframe\r\n"); at != std::string::npos;
                     at = tail.find("--kestrelframe\r\n", at + 1)) {
                    ++frames_;
                }
                tail.erase(0, tail.size() > 32 ? tail.size() - 32 : 0);
            }
        });
    }
    ~StreamViewer() {
        stop_ = true;
        thread_.join();
    }
    StreamViewer(const StreamViewer&) = delete;
    StreamViewer& operator=(const StreamViewer&) = delete;

    [[nodiscard]] int frames() const { return frames_.load(); }
    [[nodiscard]] bool closed() const { return closed_.load(); }
    // Waits until `count` frames more than `from` have come; false if the time ran out first.
    bool waitFrames(int from, int count, std::chrono::seconds timeout = 20s) const {
        const auto end = std::chrono::steady_clock::now() + timeout;
        while (frames_ < from + count && std::chrono::steady_clock::now() < end) {
            std::this_thread::sleep_for(20ms);  // the pace of looking, not a wait for a result
        }
        return frames_ >= from + count;
    }

private:
    c::Socket sock_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> closed_{false};
    std::atomic<int> frames_{0};
    std::thread thread_;
};

}  // namespace

TEST(Serve, StreamSnapshotStatusAndPageForRealClients) {
    const TempDir folder;
    kestrel::camsim::SimulatorOptions options;
    options.timingLog = (folder.path() / "timing.log").string();
    RunningSimulator camera(options);
    Serving bridge(camera.port());

    const Ran probe =
        run("timeout 30 ffprobe -v error -show_entries stream=codec_name,width,height "
            "-of csv=p=0 " +
            bridge.url("/stream.mjpg"));
    EXPECT_EQ(probe.out, "mjpeg,320,240\n");
    const Ran decode = run("timeout 30 ffmpeg -v error -i " + bridge.url("/stream.mjpg") +
                           " -frames:v 20 -f null - 2>&1");
    EXPECT_EQ(decode.status, 0) << decode.out;
    EXPECT_EQ(decode.out, "");

    // The snapshot is byte for byte a frame the camera sent: its data's fingerprint is logged.
    const auto shot = folder.path() / "shot.jpg";
    EXPECT_EQ(statusOf(curlStatus("-o " + shot.string() + " " + bridge.url("/snapshot.jpg"))),
              "200");
    const Bytes image = readBytes(shot);
    ASSERT_GT(image.size(), p::kJpegHeaderSize);
    const auto print =
        kestrel::camsim::frameFingerprint(std::span(image).subspan(p::kJpegHeaderSize));
    // The camera logs a frame just after it has left, so the line may follow the frame by a moment.
    const std::string logged = " " + std::to_string(print) + " ";
    EXPECT_TRUE(eventually(
        [&] { return readText(options.timingLog).find(logged) != std::string::npos; }, 100, 50ms))
        << print;

    const Ran status = curlStatus(bridge.url("/api/status"));
    EXPECT_EQ(statusOf(status), "200");
    EXPECT_NE(bodyOf(status).find("\"size\":\"320x240\""), std::string::npos) << status.out;
    EXPECT_NE(bodyOf(status).find("\"maxBrightness\":10"), std::string::npos) << status.out;
    const Ran headers = run(Serving::curl("-o /dev/null -D - -m 3 " + bridge.url("/stream.mjpg")));
    EXPECT_NE(headers.out.find("Content-Type: multipart/x-mixed-replace; boundary=kestrelframe"),
              std::string::npos)
        << headers.out;
    const Ran shotHeaders = run(Serving::curl("-o /dev/null -D - " + bridge.url("/snapshot.jpg")));
    EXPECT_NE(shotHeaders.out.find("Content-Type: image/jpeg"), std::string::npos);
    const Ran page = curlStatus(bridge.url("/"));
    EXPECT_EQ(statusOf(page), "200");
    EXPECT_NE(bodyOf(page).find("stream.mjpg"), std::string::npos);
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
}

TEST(Serve, CommandsSendTheWindowsBytesAndEveryErrorHasItsStatus) {
    FakeCamera camera(afterLogon({Expect{p::kMoveCameraSize}, Send{commandReply(p::Ack, 1)},
                                  Expect{p::kResetCameraSize}, Send{commandReply(7, 2)},
                                  Expect{p::kMoveCameraSize}, Send{commandReply(p::Ack, 3)},
                                  Expect{p::kMoveCameraSize}, Send{commandReply(p::Ack, 4)}}));
    Serving bridge(camera.portText());
    const TempDir folder;
    const auto tooLong = folder.path() / "body";
    writeText(tooLong, std::string(9999, 'x'));
    const Ran move = curlStatus("-d '' " + bridge.url("/api/move/left"));
    EXPECT_EQ(statusOf(move), "200");
    const Ran reset = curlStatus("-d '' " + bridge.url("/api/reset"));
    EXPECT_EQ(statusOf(reset), "502");
    EXPECT_EQ(bodyOf(reset), "Command failed: Error 7\n");
    EXPECT_EQ(from(camera.waitForReceived(p::kLogonSize + p::kMoveCameraSize + p::kResetCameraSize),
                   p::kLogonSize),
              concat({bytesOf(p::buildMoveCamera(1, p::MoveDirection::Left)),
                      bytesOf(p::buildResetCamera(2))}));
    // Pipelined: three requests in one write, three answers in their order, the moves in theirs.
    // The first POST has neither body nor Content-Length.
    const c::Socket pipelined = connectTo(bridge.port());
    sendText(pipelined,
             "POST /api/move/up HTTP/1.1\r\nHost: x\r\n\r\n"
             "POST /api/move/down HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n"
             "GET /api/status HTTP/1.1\r\nHost: x\r\nConnection: close\r\n\r\n");
    const std::string answers = receiveText(pipelined);
    EXPECT_EQ(statusLines(answers), (std::vector<std::string>{"200", "200", "200"})) << answers;
    EXPECT_NE(answers.find("\"online\":true"), std::string::npos) << answers;
    const std::size_t sent = p::kLogonSize + 3 * p::kMoveCameraSize + p::kResetCameraSize;
    EXPECT_EQ(from(camera.waitForReceived(sent),
                   p::kLogonSize + p::kMoveCameraSize + p::kResetCameraSize),
              concat({bytesOf(p::buildMoveCamera(3, p::MoveDirection::Up)),
                      bytesOf(p::buildMoveCamera(4, p::MoveDirection::Down))}));

    struct Row {
        const char* what;
        std::string arguments;
        std::string status;
    };
    const std::vector<Row> rows{
        {"unknown path", bridge.url("/etc/passwd"), "404"},
        {"a command by GET", bridge.url("/api/reset"), "405"},
        {"the stream by POST", "-d '' " + bridge.url("/stream.mjpg"), "405"},
        {"no such direction", "-d '' " + bridge.url("/api/move/sideways"), "400"},
        {"brightness beyond the camera's", "-d '' " + bridge.url("/api/brightness/11"), "400"},
        {"brightness not a number", "-d '' " + bridge.url("/api/brightness/x1"), "400"},
        {"a body far too long",
         "--data-binary @" + tooLong.string() + " " + bridge.url("/api/reset"), "413"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        const Ran ran = curlStatus(row.arguments);
        EXPECT_EQ(statusOf(ran), row.status) << ran.out;
        const std::string body = bodyOf(ran);
        EXPECT_EQ(std::count(body.begin(), body.end(), '\n'), 1) << ran.out;
    }

    // Requests as an attacker or a careless client writes them, answered before the work they
    // would cost: the status line that comes back at once, on a raw connection.
    const std::string huge = "Content-Length: 134217728\r\n";
    std::string manyLines;
    for (int i = 0; i < 10000; ++i) {
        manyLines += "X-Line: " + std::to_string(i) + "\r\n";
    }
    const std::vector<Row> raw{
        {"a body declared far too long, never sent",
         "POST /api/move/left HTTP/1.1\r\nHost: x\r\n" + huge + "\r\n", "413"},
        {"a chunked body beyond 1 KiB",
         "POST /api/move/left HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n"
         "800\r\n" +
             std::string(2048, 'x') + "\r\n0\r\n\r\n",
         "413"},
        {"10,000 header lines", "GET /api/status HTTP/1.1\r\nHost: x\r\n" + manyLines + "\r\n",
         "431"},
        {"one header line of 10 KB",
         "GET /api/status HTTP/1.1\r\nHost: x\r\nX-Big: " + std::string(10240, 'a') + "\r\n\r\n",
         "431"},
        {"101 header lines",
         "GET /api/status HTTP/1.1\r\nHost: x\r\n" +
             manyLines.substr(0, manyLines.find("X-Line: 100\r")) + "\r\n",
         "431"},
        {"a path of 3000 bytes", "GET /" + std::string(3000, 'a') + " HTTP/1.1\r\nHost: x\r\n\r\n",
         "414"},
        {"HTTP/1.1 without Host", "GET /api/status HTTP/1.1\r\n\r\n", "400"},
        {"HTTP/1.0 without Host", "GET /api/status HTTP/1.0\r\n\r\n", "200"},
        {"OPTIONS on a command", "OPTIONS /api/reset HTTP/1.1\r\nHost: x\r\n\r\n", "204"},
        {"OPTIONS on the status", "OPTIONS /api/status HTTP/1.1\r\nHost: x\r\n\r\n", "204"},
        {"garbage", "\x16\x03\x01\x02\x01\x01\xfc\x03\x03\r\n\r\n", "400"},
    };
    for (const Row& row : raw) {
        SCOPED_TRACE(row.what);
        const c::Socket sock = connectTo(bridge.port());
        sendText(sock, row.arguments);
        const std::string answer = receiveText(sock, 2s);
        ASSERT_FALSE(statusLines(answer).empty()) << answer.substr(0, 200);
        EXPECT_EQ(statusLines(answer).front(), row.status) << answer.substr(0, 300);
        if (row.status == "204") {
            EXPECT_NE(answer.find("\r\nAllow: "), std::string::npos) << answer;
        }
    }
    // Nothing of those reached the camera.
    EXPECT_EQ(camera.received().size(), sent);
}

// A refused logon is final: the bridge ends with the window's message and exit status 1, rather
// than trying a bad password again and again. Here the camera restarts and then refuses.
TEST(Serve, ALogonRefusedAtReconnectEndsTheBridge) {
    FakeCamera camera(std::vector<std::vector<Step>>{afterLogon({Close{}}),
                                                     {Expect{p::kLogonSize}, Send{logonReply(3)}}});
    Serving bridge(camera.portText());
    EXPECT_TRUE(camera.waitFinished(20s));
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitFailure);
    EXPECT_NE(bridge.messages().find("camera: offline: The camera closed the connection."),
              std::string::npos)
        << bridge.messages();
    EXPECT_NE(bridge.messages().find("kestrel-cli: Logon failed: Error 3\n"), std::string::npos)
        << bridge.messages();
}

// A camera that takes the connection but never answers the logon: the bridge gives up after the
// wait, closes that connection (the fake camera takes the next one only then) and is online at
// the next attempt.
TEST(Serve, AConnectionWithoutALogonReplyIsClosedBeforeTheNextAttempt) {
    FakeCamera camera(
        std::vector<std::vector<Step>>{{Expect{p::kLogonSize}, Expect{1}}, afterLogon({})});
    Serving bridge(camera.portText());
    EXPECT_EQ(camera.waitForReceived(2 * p::kLogonSize, 20s).size(), 2 * p::kLogonSize);
    EXPECT_TRUE(eventually(
        [&bridge] {
            return bodyOf(curlStatus(bridge.url("/api/status"))).find("\"online\":true") !=
                   std::string::npos;
        },
        100, 100ms));
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
    EXPECT_NE(bridge.messages().find("camera: no answer (Failed to receive logon response.)"),
              std::string::npos)
        << bridge.messages();
}

// A camera that refuses the stream: each viewer is told so with the camera's words, the bridge
// stays up, and the next viewer has the stream asked for again.
TEST(Serve, ARefusedStreamIsTheViewersErrorNotTheBridges) {
    FakeCamera camera(afterLogon({Expect{p::kStartStreamSize}, Send{commandReply(9, 1)},
                                  Expect{p::kStartStreamSize}, Send{commandReply(9, 2)}}));
    Serving bridge(camera.portText());
    for (int viewer = 0; viewer < 2; ++viewer) {
        const Ran shot = curlStatus(bridge.url("/snapshot.jpg"));
        EXPECT_EQ(statusOf(shot), "502");
        EXPECT_EQ(bodyOf(shot), "Command failed: Error 9\n");
    }
    EXPECT_EQ(camera.waitForReceived(p::kLogonSize + 2 * p::kStartStreamSize).size(),
              p::kLogonSize + 2 * p::kStartStreamSize);
    EXPECT_EQ(statusOf(curlStatus(bridge.url("/api/status"))), "200");
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
}

// The camera killed and started again under five viewers: none is dropped, the bridge says it is
// offline meanwhile and refuses commands with the window's message, and every viewer gets frames
// again once it is back.
TEST(Serve, ViewersOutlastACameraRestart) {
    auto camera = std::make_unique<RunningSimulator>();
    const auto cameraPort = static_cast<std::uint16_t>(std::stoi(camera->port()));
    Serving bridge(camera->port());
    std::vector<std::unique_ptr<StreamViewer>> viewers;
    viewers.reserve(5);
    for (int i = 0; i < 5; ++i) {
        viewers.push_back(std::make_unique<StreamViewer>(bridge.port()));
    }
    for (const auto& viewer : viewers) {
        EXPECT_TRUE(viewer->waitFrames(0, 5));
    }
    camera.reset();
    // Offline once the bridge has noticed.
    Ran status;
    (void)eventually(
        [&] {
            status = curlStatus(bridge.url("/api/status"));
            return bodyOf(status).find("\"online\":false") != std::string::npos;
        },
        100, 100ms);
    EXPECT_NE(bodyOf(status).find("\"online\":false"), std::string::npos) << status.out;
    EXPECT_NE(bodyOf(status).find("\"offlineSince\":\"20"), std::string::npos) << status.out;
    const Ran refused = curlStatus("-d '' " + bridge.url("/api/move/left"));
    EXPECT_EQ(statusOf(refused), "503");
    // Why the camera is away, as the window says it: the latest logon try's failure by now.
    EXPECT_NE(bridge.messages().find(bodyOf(refused).substr(0, bodyOf(refused).size() - 1)),
              std::string::npos)
        << refused.out << bridge.messages();
    std::vector<int> before;
    before.reserve(viewers.size());
    for (const auto& viewer : viewers) {
        before.push_back(viewer->frames());
    }
    camera = std::make_unique<RunningSimulator>(kestrel::camsim::SimulatorOptions{}, cameraPort);
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        EXPECT_TRUE(viewers[i]->waitFrames(before[i], 5, 40s)) << "viewer " << i;
        EXPECT_FALSE(viewers[i]->closed()) << "viewer " << i;
    }
    EXPECT_NE(bodyOf(curlStatus(bridge.url("/api/status"))).find("\"online\":true"),
              std::string::npos);
    const Ran metrics = curlStatus(bridge.url("/metrics"));
    EXPECT_NE(bodyOf(metrics).find("kestrel_camera_up{camera=\"\"} 1"), std::string::npos);
    EXPECT_NE(bodyOf(metrics).find("kestrel_viewers{camera=\"\"} 5"), std::string::npos)
        << metrics.out;
    viewers.clear();
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
    EXPECT_NE(bridge.messages().find("camera: online at 127.0.0.1:"), std::string::npos);
}

// Two cameras in one bridge, each under its name; the index lists both.
TEST(Serve, TwoCamerasInOneBridge) {
    RunningSimulator front;
    FakeCamera back(afterLogon({Expect{p::kMoveCameraSize}, Send{commandReply(p::Ack, 1)}}));
    Serving bridge("1", {"--camera", "front=127.0.0.1:" + front.port(), "--camera",
                         "back=127.0.0.1:" + back.portText()});
    const Ran probe = run("timeout 30 ffprobe -v error -show_entries stream=width -of csv=p=0 " +
                          bridge.url("/front/stream.mjpg"));
    EXPECT_EQ(probe.out, "320\n");
    EXPECT_EQ(statusOf(curlStatus("-d '' " + bridge.url("/back/api/move/right"))), "200");
    EXPECT_EQ(from(back.waitForReceived(p::kLogonSize + p::kMoveCameraSize), p::kLogonSize),
              bytesOf(p::buildMoveCamera(1, p::MoveDirection::Right)));
    const Ran cameras = curlStatus(bridge.url("/api/cameras"));
    EXPECT_EQ(bodyOf(cameras),
              R"({"cameras":[{"name":"front","online":true},{"name":"back","online":true}]})"
              "\n");
    struct Row {
        std::string path;
        std::string status;
    };
    for (const Row& row : std::vector<Row>{{"/", "200"},
                                           {"/front/", "200"},
                                           {"/front", "301"},
                                           {"/back/api/status", "200"},
                                           {"/stream.mjpg", "404"},
                                           {"/side/", "404"}}) {
        SCOPED_TRACE(row.path);
        EXPECT_EQ(statusOf(curlStatus(bridge.url(row.path))), row.status);
    }
    EXPECT_NE(bodyOf(curlStatus(bridge.url("/back/api/status"))).find("\"camera\":\"back\""),
              std::string::npos);
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
}

TEST(Serve, ThePagesButtonsComeFromTheCommandTable) {
    namespace b = kestrel::bridge;
    EXPECT_EQ(b::expandPage("<div>{{move/up}} {{reset}}</div>"),
              std::string("<div><button data-c=\"move/up\" aria-label=\"Move up\" "
                          "title=\"Move up\">&#9650;</button> <button data-c=\"reset\" "
                          "aria-label=\"Reset\" title=\"Reset\">&#8634;</button></div>"));
    // A button for a command or a value the bridge has no route for is caught before serving.
    for (const std::string bad :
         {"{{zoom/in}}", "{{move/sideways}}", "{{move}}", "{{reset/now}}"}) {
        std::string unknown;
        EXPECT_EQ(b::expandPage(bad, &unknown), std::nullopt) << bad;
        EXPECT_EQ("{{" + unknown + "}}", bad);
    }
    const auto page = b::expandPage(b::pageTemplate());
    ASSERT_TRUE(page);
    EXPECT_EQ(page->find("{{"), std::string::npos);
    EXPECT_NE(page->find(R"(<button data-c="size/640x480" aria-label="Size 640x480" )"
                         R"(title="Size 640x480">L</button>)"),
              std::string::npos);
}

TEST(Serve, ATokenGuardsEveryPath) {
    const TempDir folder;
    writeText(folder.path() / "token", "s3cret-token-123\n");
    FakeCamera camera(afterLogon({}));
    Serving bridge(camera.portText(), {"--token-file", (folder.path() / "token").string()});
    EXPECT_EQ(statusOf(curlStatus(bridge.url("/api/status"))), "401");
    EXPECT_EQ(statusOf(curlStatus("-H 'Authorization: Bearer wrong-token-123' " +
                                  bridge.url("/api/status"))),
              "401");
    EXPECT_EQ(statusOf(curlStatus("-H 'Authorization: Bearer s3cret-token-123' " +
                                  bridge.url("/api/status"))),
              "200");
    EXPECT_EQ(statusOf(curlStatus("'" + bridge.url("/api/status?token=s3cret-token-123") + "'")),
              "200");
    // The scheme's case does not matter; the token's does.
    EXPECT_EQ(statusOf(curlStatus("-H 'Authorization: bearer s3cret-token-123' " +
                                  bridge.url("/api/status"))),
              "200");
    EXPECT_EQ(statusOf(curlStatus("-H 'Authorization: Bearer S3CRET-TOKEN-123' " +
                                  bridge.url("/api/status"))),
              "401");
    // A body is never read for a request without the token.
    const c::Socket sock = connectTo(bridge.port());
    sendText(sock, "POST /api/reset HTTP/1.1\r\nHost: x\r\nContent-Length: 500\r\n\r\n");
    EXPECT_EQ(statusLines(receiveText(sock, 2s)), std::vector<std::string>{"401"});
    // Health checks need none.
    EXPECT_EQ(statusOf(curlStatus(bridge.url("/healthz"))), "200");

    // Anywhere but loopback needs a token at all.
    std::ostringstream out;
    std::ostringstream err;
    const std::vector<std::string> args{"serve", "--listen", "0.0.0.0:8080"};
    EXPECT_EQ(kestrel::cli::runCli(args, out, err), kestrel::cli::kExitUsage);
    EXPECT_NE(err.str().find("needs --token-file"), std::string::npos);
}

TEST(Serve, HostileClientsDoNotHoldUpAnHonestViewer) {
    RunningSimulator camera;
    Serving bridge(camera.port());
    std::vector<c::Socket> hostile;
    const auto connect = [&] {
        c::Socket sock = c::Socket::createTcp();
        EXPECT_NE(sock.startConnect(*c::parseAddressText("127.0.0.1"), bridge.port()),
                  c::Socket::ConnectStart::Failed);
        EXPECT_GT(c::WaitWritable(sock), 0);
        return sock;
    };
    const auto send = [](const c::Socket& sock, std::string_view text) {
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
        (void)sock.send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
    };
    // A viewer that never reads, one whose header never ends, and one that sends a byte at a time.
    hostile.push_back(connect());
    send(hostile.back(), "GET /stream.mjpg HTTP/1.1\r\nHost: x\r\n\r\n");
    hostile.push_back(connect());
    send(hostile.back(), "GET / HTTP/1.1\r\nX-Endless: ");
    for (int i = 0; i < 200; ++i) {
        send(hostile.back(), std::string(64, 'a'));
    }
    c::Socket trickle = connect();
    for (const char byte : std::string_view("GET /api/status HTTP/1.1\r\nHost: x\r\n\r\n")) {
        send(trickle, std::string_view(&byte, 1));
    }
    // Many connections opened and dropped at once, before they are even accepted.
    for (int i = 0; i < 1000; ++i) {
        c::Socket dropped = c::Socket::createTcp();
        if (dropped.setNonBlocking()) {
            (void)dropped.startConnect(*c::parseAddressText("127.0.0.1"), bridge.port());
        }
    }
    const Ran decode = run("timeout 60 ffmpeg -v error -i " + bridge.url("/stream.mjpg") +
                           " -frames:v 30 -f null - 2>&1");
    EXPECT_EQ(decode.status, 0) << decode.out;
    // The byte-at-a-time request was answered all the same.
    std::array<std::uint8_t, 4096> answer{};
    ASSERT_GT(c::WaitReadable(trickle, 5s), 0);
    const long got = trickle.receive(answer);
    ASSERT_GT(got, 0);
    EXPECT_EQ(std::string(answer.begin(), answer.begin() + 12), "HTTP/1.1 200");
}

// The viewer limit holds exactly: the next viewer is refused at once with a time to come back,
// while status and commands go on being answered whatever the viewers and half-open requests do.
TEST(Serve, TheViewerLimitHoldsAndTheApiNeverWaitsBehindViewers) {
    RunningSimulator camera;
    Serving bridge(camera.port(), {"--max-clients", "3"});
    std::vector<std::unique_ptr<StreamViewer>> viewers;
    for (int i = 0; i < 3; ++i) {
        viewers.push_back(std::make_unique<StreamViewer>(bridge.port()));
        EXPECT_TRUE(viewers.back()->waitFrames(0, 1));
    }
    std::vector<c::Socket> halfOpen;
    for (int i = 0; i < 70; ++i) {
        halfOpen.push_back(connectTo(bridge.port()));
        sendText(halfOpen.back(), "GET /api/status HTTP/1.1\r\nHo");
    }
    const c::Socket fourth = connectTo(bridge.port());
    sendText(fourth, "GET /stream.mjpg HTTP/1.1\r\nHost: x\r\n\r\n");
    const std::string refused = receiveText(fourth, 3s);
    EXPECT_EQ(statusLines(refused), std::vector<std::string>{"503"}) << refused;
    EXPECT_NE(refused.find("\r\nRetry-After: "), std::string::npos) << refused;
    const Ran status = curlStatus(bridge.url("/api/status"));
    EXPECT_EQ(statusOf(status), "200");
    EXPECT_NE(bodyOf(status).find("\"viewers\":3"), std::string::npos) << status.out;
    // One leaves: the next is let in.
    viewers.pop_back();
    (void)eventually(
        [&bridge] {
            return bodyOf(curlStatus(bridge.url("/api/status"))).find("\"viewers\":2") !=
                   std::string::npos;
        },
        50, 50ms);
    {
        const StreamViewer next(bridge.port());
        EXPECT_TRUE(next.waitFrames(0, 3));
    }
    viewers.pop_back();
    // Ranges are not offered for the live stream, and one asked for is not honoured.
    const Ran ranged = run(
        Serving::curl("-o /dev/null -D - -m 2 -H 'Range: bytes=0-' " + bridge.url("/stream.mjpg")));
    EXPECT_NE(ranged.out.find("HTTP/1.1 200 OK"), std::string::npos) << ranged.out;
    const Ran head = run(Serving::curl("-I " + bridge.url("/stream.mjpg")));
    EXPECT_EQ(head.out.find("Accept-Ranges"), std::string::npos) << head.out;
}

// ---- RTSP

namespace {

std::string rtspUrl(std::uint16_t port, const std::string& credentials = "") {
    return "rtsp://" + credentials + "127.0.0.1:" + std::to_string(port) + "/stream";
}

std::vector<std::uint8_t> pixelsOf(const Bytes& jpeg) {
    kestrel::video::JpegDecoder decoder;
    kestrel::video::Picture picture;
    decoder.decode(jpeg, picture);
    return picture.pixels;
}

// Frames the bridge has had from its camera, by its metrics.
std::uint64_t framesReceived(const Serving& bridge) {
    const std::string text = run(Serving::curl(bridge.url("/metrics"))).out;
    const std::string name = "kestrel_frames_received_total{camera=\"\"} ";
    const auto at = text.find(name);
    return at == std::string::npos ? 0 : std::stoull(text.substr(at + name.size()));
}

}  // namespace

TEST(Rtsp, EveryFrameArrivesOverTcpAndUdpAsTheCamerasOwnPicture) {
    const TempDir folder;
    kestrel::camsim::SimulatorOptions options;
    options.stillPicture = true;  // one picture again and again: every frame received must be it
    RunningSimulator camera(options);
    const std::uint16_t rtsp = freePort();
    Serving bridge(camera.port(), {"--rtsp-port", std::to_string(rtsp)});
    const auto shot = folder.path() / "shot.jpg";
    ASSERT_EQ(statusOf(curlStatus("-o " + quoted(shot) + " " + bridge.url("/snapshot.jpg"))),
              "200");
    const std::vector<std::uint8_t> picture = pixelsOf(readBytes(shot));

    for (const std::string transport : {"tcp", "udp"}) {
        SCOPED_TRACE(transport);
        const Ran probe =
            run("timeout 30 ffprobe -v error -rtsp_transport " + transport +
                " -show_entries stream=codec_name,width,height -of csv=p=0 " + rtspUrl(rtsp));
        EXPECT_EQ(probe.out, "mjpeg,320,240\n");
        // Frames stamped as they come may come closer than the rate ffmpeg guesses for its
        // output; it keeps one of those rather than telling of timestamps that tie.
        const Ran decode = run("timeout 30 ffmpeg -v error -rtsp_transport " + transport + " -i " +
                               rtspUrl(rtsp) + " -fps_mode vfr -frames:v 30 -f null - 2>&1");
        EXPECT_EQ(decode.status, 0) << decode.out;
        EXPECT_EQ(decode.out, "");
        // GStreamer's RTSP client, its depayloader rebuilding each JPEG image as RTP/JPEG says.
        const auto frames = folder.path() / transport;
        std::filesystem::create_directories(frames);
        const Ran gst = run("timeout 30 gst-launch-1.0 -q rtspsrc location=" + rtspUrl(rtsp) +
                            " protocols=" + transport +
                            " ! rtpjpegdepay ! identity eos-after=10 ! multifilesink location=" +
                            quoted(frames / "%02d.jpg") + " 2>&1");
        std::size_t count = 0;
        for (const auto& entry : std::filesystem::directory_iterator(frames)) {
            ++count;
            EXPECT_EQ(pixelsOf(readBytes(entry.path())), picture) << entry.path();
        }
        EXPECT_GE(count, 9U) << gst.out;
        // Once every frame it asked for has come, rtspsrc may take the server's closing the
        // connection after its TEARDOWN for an error: the session's end, not the stream's fault.
        const bool ended = gst.status == 0 || (count >= 9 && gst.out.find("Received end-of-file") !=
                                                                 std::string::npos);
        EXPECT_TRUE(ended) << gst.out;
    }
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
}

TEST(Rtsp, TheCameraStreamsOnlyWhileSomeoneWatches) {
    RunningSimulator camera;
    const std::uint16_t rtsp = freePort();
    Serving bridge(camera.port(), {"--rtsp-port", std::to_string(rtsp)});
    EXPECT_EQ(framesReceived(bridge), 0U);
    // Clients one right after another, each with the stream its own.
    for (int client = 0; client < 4; ++client) {
        const Ran decode =
            run("timeout 30 ffmpeg -v error -i " + rtspUrl(rtsp) + " -frames:v 20 -f null - 2>&1");
        EXPECT_EQ(decode.status, 0) << decode.out;
    }
    EXPECT_GE(framesReceived(bridge), 80U);
    // The client has gone; after the few seconds the bridge keeps the stream for the next one,
    // the camera stops.
    std::uint64_t before = 0;
    std::uint64_t after = framesReceived(bridge);
    for (int i = 0; i < 20 && before != after; ++i) {
        before = after;
        std::this_thread::sleep_for(1s);  // the pace of looking, not a wait for a result
        after = framesReceived(bridge);
    }
    EXPECT_EQ(before, after);
}

TEST(Rtsp, ItsClientsGiveTheBridgesOwnUserAndPasswordByDigest) {
    const TempDir folder;
    writeText(folder.path() / "onvif", "s3cret-pass\n");
    RunningSimulator camera;
    const std::uint16_t rtsp = freePort();
    Serving bridge(camera.port(), {"--rtsp-port", std::to_string(rtsp), "--onvif-user", "vms",
                                   "--onvif-password-file", (folder.path() / "onvif").string()});
    const std::vector<std::pair<std::string, bool>> rows{
        {"", false},
        {"vms:wrong@", false},
        {"admin:lanterns@", false},  // the camera's own: never the bridge's
        {"vms:s3cret-pass@", true},
    };
    for (const auto& [credentials, admitted] : rows) {
        SCOPED_TRACE(credentials);
        const Ran probe =
            run("timeout 30 ffprobe -v error -show_entries stream=codec_name "
                "-of csv=p=0 " +
                rtspUrl(rtsp, credentials) + " 2>&1");
        if (admitted) {
            EXPECT_EQ(probe.out, "mjpeg\n");
        } else {
            EXPECT_NE(probe.out.find("401 Unauthorized"), std::string::npos) << probe.out;
        }
    }
}

TEST(Rtsp, FramesRtpJpegCannotCarryAreLeftOutAndSaidSoOnce) {
    // A picture of 200x150: RTP/JPEG gives sizes in steps of 8 pixels.
    const FakeCamera camera(
        afterLogon({Expect{p::kStartStreamSize}, Send{commandReply(p::Ack, 1)},
                    SendForever{kestrel::camsim::framePackets(200, 150), 20ms}}));
    const std::uint16_t rtsp = freePort();
    Serving bridge(camera.portText(), {"--rtsp-port", std::to_string(rtsp)});
    // The client is refused, not left waiting for a frame that cannot come.
    const Ran probe =
        run("timeout 30 ffprobe -v error -show_entries stream=codec_name -of csv=p=0 " +
            rtspUrl(rtsp) + " 2>&1");
    EXPECT_NE(probe.status, 0) << probe.out;
    EXPECT_NE(probe.out.find("503 Service Unavailable"), std::string::npos) << probe.out;
    // The bridge goes on: its HTTP stream carries the frames as they are.
    const Ran http =
        run("timeout 30 ffprobe -v error -show_entries stream=width,height -of csv=p=0 " +
            bridge.url("/stream.mjpg"));
    EXPECT_EQ(http.out, "200,150\n");
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
    const std::string said =
        "RTSP: the camera's frames of 200x150 cannot go over RTP/JPEG (RTP/JPEG gives a "
        "picture's size in steps of 8 pixels, and this one is not): they are left out.";
    const std::string messages = bridge.messages();
    const auto first = messages.find(said);
    EXPECT_NE(first, std::string::npos) << messages;
    EXPECT_EQ(messages.find(said, first + 1), std::string::npos) << messages;
}

namespace {

// One RTSP answer, read whole: its head and, by its Content-Length, its body.
std::string rtspAnswer(const c::Socket& sock) {
    std::string got;
    std::array<std::uint8_t, 4096> buffer{};
    while (c::WaitReadable(sock, 5s) > 0) {
        const long n = sock.receive(buffer);
        if (n <= 0) {
            break;
        }
        got.append(buffer.begin(), buffer.begin() + n);
        const auto end = got.find("\r\n\r\n");
        if (end == std::string::npos) {
            continue;
        }
        const auto length = got.find("Content-Length: ");
        const std::size_t body =
            length != std::string::npos && length < end ? std::stoul(got.substr(length + 16)) : 0;
        if (got.size() >= end + 4 + body) {
            break;
        }
    }
    return got;
}

}  // namespace

TEST(Rtsp, HostileClientsDoNotHoldUpAnHonestViewer) {
    RunningSimulator camera;
    const std::uint16_t rtsp = freePort();
    Serving bridge(camera.port(), {"--rtsp-port", std::to_string(rtsp)});
    const std::string url = rtspUrl(rtsp);
    std::vector<c::Socket> hostile;

    // A viewer that plays over its own connection and then never reads a byte of it.
    hostile.push_back(connectTo(rtsp));
    const c::Socket& stalled = hostile.back();
    sendText(stalled, "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    ASSERT_NE(rtspAnswer(stalled).find("RTSP/1.0 200 OK"), std::string::npos);
    sendText(stalled, "SETUP " + url +
                          "/stream=0 RTSP/1.0\r\nCSeq: 2\r\n"
                          "Transport: RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
    const std::string setup = rtspAnswer(stalled);
    const auto session = setup.find("Session: ");
    ASSERT_NE(session, std::string::npos) << setup;
    const std::string id =
        setup.substr(session + 9, setup.find_first_of(";\r", session) - session - 9);
    sendText(stalled, "PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + id + "\r\n\r\n");

    // A request whose head never ends, one that promises a body it never sends, and noise.
    hostile.push_back(connectTo(rtsp));
    sendText(hostile.back(), "OPTIONS " + url + " RTSP/1.0\r\nX-Endless: ");
    for (int i = 0; i < 200; ++i) {
        sendText(hostile.back(), std::string(1024, 'a'));
    }
    hostile.push_back(connectTo(rtsp));
    sendText(hostile.back(), "ANNOUNCE " + url +
                                 " RTSP/1.0\r\nCSeq: 1\r\nContent-Type: application/sdp\r\n"
                                 "Content-Length: 2000000000\r\n\r\nv=0\r\n");
    hostile.push_back(connectTo(rtsp));
    constexpr char kNoise[] = "\x00\xff\x24\x00\x10garbage\r\n\r\n\r\n";
    sendText(hostile.back(), std::string_view(kNoise, sizeof kNoise - 1));
    // Many connections opened and dropped at once, before they are even accepted.
    for (int i = 0; i < 1000; ++i) {
        c::Socket dropped = c::Socket::createTcp();
        if (dropped.setNonBlocking()) {
            (void)dropped.startConnect(*c::parseAddressText("127.0.0.1"), rtsp);
        }
    }

    const auto decodeOver = [&url](const std::string& transport) {
        return run("timeout 60 ffmpeg -v error -rtsp_transport " + transport + " -i " + url +
                   " -frames:v 30 -f null - 2>&1");
    };
    for (const std::string transport : {"tcp", "udp"}) {
        const Ran decode = decodeOver(transport);
        EXPECT_EQ(decode.status, 0) << transport << ": " << decode.out;
    }
    const Ran http = run("timeout 60 ffmpeg -v error -i " + bridge.url("/stream.mjpg") +
                         " -frames:v 30 -f null - 2>&1");
    EXPECT_EQ(http.status, 0) << http.out;
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
}

TEST(Rtsp, AClientStillWaitingForItsFirstFrameOutlivesTheBridgeWithoutHarm) {
    // A camera that takes the stream's start and then sends nothing.
    FakeCamera camera(afterLogon({Expect{p::kStartStreamSize}, Send{commandReply(p::Ack, 1)}}));
    const std::uint16_t rtsp = freePort();
    Serving bridge(camera.portText(), {"--rtsp-port", std::to_string(rtsp)});
    const c::Socket waiting = connectTo(rtsp);
    sendText(waiting, "DESCRIBE " + rtspUrl(rtsp) + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
    // Its stream is made once the camera is asked to start.
    EXPECT_EQ(camera.waitForReceived(p::kLogonSize + p::kStartStreamSize).size(),
              p::kLogonSize + p::kStartStreamSize);
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
    // GStreamer gives up on the first frame after its own 20 s, on a thread that outlived the
    // bridge, and lets the client go; what it calls on the way must touch nothing of the bridge.
    const std::string got = receiveText(waiting, 60s);
    EXPECT_EQ(got.find("200 OK"), std::string::npos) << got;
}

// ---- The camera services (ONVIF)

namespace {

// The npm package onvif, installed once beside the tests (npm ci, from its lock file): its
// node_modules folder.
const std::filesystem::path& onvifClientModules() {
    static const std::filesystem::path modules = [] {
        const std::filesystem::path dir = KESTREL_ONVIF_CLIENT_BUILD;
        const std::filesystem::path source = KESTREL_ONVIF_CLIENT_SOURCE;
        std::filesystem::create_directories(dir);
        for (const char* file : {"package.json", "package-lock.json"}) {
            std::filesystem::copy_file(source / file, dir / file,
                                       std::filesystem::copy_options::overwrite_existing);
        }
        if (!std::filesystem::exists(dir / "node_modules" / "onvif")) {
            const Ran installed = run("cd " + quoted(dir) + " && npm ci --no-audit --no-fund 2>&1");
            EXPECT_EQ(installed.status, 0) << installed.out;
        }
        return dir / "node_modules";
    }();
    return modules;
}

Ran onvifClient(std::uint16_t port, const std::string& user, const std::string& password) {
    return run("NODE_PATH=" + quoted(onvifClientModules()) + " timeout 60 node " +
               quoted(std::filesystem::path(KESTREL_ONVIF_CLIENT_SOURCE) / "onvif_client.js") +
               " 127.0.0.1 " + std::to_string(port) + " " + user + " " + password + " 2>&1");
}

std::string utcNow() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    std::array<char, 32> text{};
    (void)std::strftime(text.data(), text.size(), "%Y-%m-%dT%H:%M:%S.000Z", &utc);
    return text.data();
}

// A request as an ONVIF client writes it, with a UsernameToken made from `nonce`.
std::string soapRequest(const std::string& operation, const std::string& user,
                        const std::string& password, const std::vector<std::uint8_t>& nonce) {
    const std::string created = utcNow();
    return R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Header>)"
           R"(<Security xmlns="http://docs.oasis-open.org/wss/2004/01/oasis-200401-wss-wssecurity-secext-1.0.xsd">)"
           "<UsernameToken><Username>" +
           user + R"(</Username><Password Type="x#PasswordDigest">)" +
           kestrel::onvif::passwordDigest(nonce, created, password) + "</Password><Nonce>" +
           kestrel::onvif::base64(nonce) + "</Nonce><Created>" + created +
           "</Created></UsernameToken></Security></s:Header><s:Body><" + operation +
           R"( xmlns="http://www.onvif.org/ver10/media/wsdl"/></s:Body></s:Envelope>)";
}

Ran post(const Serving& bridge, const std::string& path, const std::filesystem::path& body) {
    return curlStatus("-H 'Content-Type: application/soap+xml' --data-binary @" + quoted(body) +
                      " " + bridge.url(path));
}

}  // namespace

TEST(Onvif, ANodeClientReadsTheProfilesAndEachMoveReachesTheCamera) {
    const TempDir folder;
    writeText(folder.path() / "onvif", "s3cret-pass\n");
    FakeCamera camera(afterLogon({Expect{p::kMoveCameraSize}, Send{commandReply(p::Ack, 1)},
                                  Expect{p::kMoveCameraSize}, Send{commandReply(p::Ack, 2)},
                                  Expect{p::kMoveCameraSize}, Send{commandReply(p::Ack, 3)},
                                  Expect{p::kMoveCameraSize}, Send{commandReply(p::Ack, 4)},
                                  Expect{p::kResetCameraSize}, Send{commandReply(p::Ack, 5)}}));
    const std::uint16_t rtsp = freePort();
    Serving bridge(camera.portText(),
                   {"--rtsp-port", std::to_string(rtsp), "--onvif-user", "vms",
                    "--onvif-password-file", (folder.path() / "onvif").string()});

    const Ran client = onvifClient(bridge.port(), "vms", "s3cret-pass");
    EXPECT_EQ(client.status, 0) << client.out;
    for (const std::string& found :
         {std::string(R"("profiles":["camera_640x480","camera_320x240","camera_160x120"])"),
          std::string(R"("videoSources":["camera"])"),
          R"("streamUri":"rtsp://127.0.0.1:)" + std::to_string(rtsp) + R"(/stream")",
          R"("snapshotUri":"http://127.0.0.1:)" + std::to_string(bridge.port()) +
              R"(/snapshot.jpg")",
          std::string(R"("nodes":["camera_ptz"])")}) {
        EXPECT_NE(client.out.find(found), std::string::npos) << found << "\n" << client.out;
    }
    // A relative move of (0.2, -0.1): two steps right and one down; a continuous move left,
    // stopped at once: its first step; home: the camera's reset.
    EXPECT_EQ(
        from(camera.waitForReceived(p::kLogonSize + 4 * p::kMoveCameraSize + p::kResetCameraSize),
             p::kLogonSize),
        concat({bytesOf(p::buildMoveCamera(1, p::MoveDirection::Right)),
                bytesOf(p::buildMoveCamera(2, p::MoveDirection::Right)),
                bytesOf(p::buildMoveCamera(3, p::MoveDirection::Down)),
                bytesOf(p::buildMoveCamera(4, p::MoveDirection::Left)),
                bytesOf(p::buildResetCamera(5))}));

    // The camera's own password, or none, is no way in.
    for (const auto& [user, password] :
         {std::pair{"vms", "wrong"}, std::pair{"admin", "lanterns"}}) {
        const Ran refused = onvifClient(bridge.port(), user, password);
        EXPECT_EQ(refused.status, 1) << refused.out;
        EXPECT_NE(refused.out.find("Sender not authorized"), std::string::npos) << refused.out;
    }
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitInterrupted);
    EXPECT_NE(bridge.messages().find("camera services: GetServices refused: the user or the "
                                     "password is wrong"),
              std::string::npos)
        << bridge.messages();
}

TEST(Onvif, ReplaysAndBadRequestsAreRefusedWithoutHarm) {
    const TempDir folder;
    writeText(folder.path() / "onvif", "s3cret-pass\n");
    RunningSimulator camera;
    Serving bridge(camera.port(), {"--onvif-user", "vms", "--onvif-password-file",
                                   (folder.path() / "onvif").string()});
    const std::vector<std::uint8_t> nonce{7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1, 7, 1};
    const auto request = folder.path() / "request.xml";
    writeText(request, soapRequest("GetProfiles", "vms", "s3cret-pass", nonce));
    const Ran first = post(bridge, "/onvif/media_service", request);
    EXPECT_EQ(statusOf(first), "200");
    EXPECT_NE(first.out.find("GetProfilesResponse"), std::string::npos) << first.out;
    const Ran replayed = post(bridge, "/onvif/media_service", request);
    EXPECT_EQ(statusOf(replayed), "400");
    EXPECT_NE(replayed.out.find("ter:NotAuthorized"), std::string::npos) << replayed.out;

    std::string deep;
    for (int i = 0; i < 40; ++i) {
        deep += "<a>";
    }
    struct Row {
        const char* what;
        std::string body;
        std::string status;
        std::string said;
    };
    const std::vector<Row> rows{
        {"no token",
         R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>)"
         R"(<GetProfiles/></s:Body></s:Envelope>)",
         "400", "ter:NotAuthorized"},
        {"not XML", "<s:Envelope><s:Body><GetProfiles>", "400", "ter:WellFormed"},
        {"too deep", deep, "400", "nests deeper than 32 elements"},
        {"too large", std::string(std::size_t{70} * 1024, ' '), "413", "at most 65536 bytes"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.what);
        writeText(request, row.body);
        const Ran ran = post(bridge, "/onvif/media_service", request);
        EXPECT_EQ(statusOf(ran), row.status) << ran.out;
        EXPECT_NE(ran.out.find(row.said), std::string::npos) << ran.out;
    }
    EXPECT_EQ(statusOf(curlStatus(bridge.url("/onvif/device_service"))), "405");
    // And the bridge answers as before.
    writeText(request, soapRequest("GetProfiles", "vms", "s3cret-pass", {1, 2, 3, 4, 5, 6, 7, 8}));
    EXPECT_EQ(statusOf(post(bridge, "/onvif/media_service", request)), "200");
}

TEST(Onvif, OnLoopbackWithoutAUserOfItsOwnAnyoneMayAsk) {
    RunningSimulator camera;
    Serving bridge(camera.port(), {"--rtsp-port", "off"});
    const Ran client = onvifClient(bridge.port(), "", "");
    EXPECT_EQ(client.status, 1) << client.out;  // no RTSP: no stream address to give
    EXPECT_NE(client.out.find("The bridge's RTSP server is off."), std::string::npos) << client.out;
}

namespace {

// A listener of the discovery group, as another device on the network is one.
class DiscoveryListener {
public:
    DiscoveryListener() : fd_(::socket(AF_INET, SOCK_DGRAM, 0)) {
        const int yes = 1;
        (void)::setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(3702);
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): the sockets API
        EXPECT_EQ(::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ip_mreq group{};
        group.imr_multiaddr.s_addr = ::inet_addr("239.255.255.250");
        EXPECT_EQ(::setsockopt(fd_, IPPROTO_IP, IP_ADD_MEMBERSHIP, &group, sizeof group), 0);
        const timeval wait{0, 200'000};
        (void)::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    }
    ~DiscoveryListener() { ::close(fd_); }
    DiscoveryListener(const DiscoveryListener&) = delete;
    DiscoveryListener& operator=(const DiscoveryListener&) = delete;

    // The first datagram holding `words` within ten seconds; empty if none came.
    [[nodiscard]] std::string waitFor(const std::string& action, const std::string& words) const {
        std::array<char, 65536> buffer{};
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            const auto got = ::recv(fd_, buffer.data(), buffer.size(), 0);
            if (got <= 0) {
                continue;
            }
            std::string datagram(buffer.data(), static_cast<std::size_t>(got));
            if (datagram.find("discovery/" + action + "<") != std::string::npos &&
                datagram.find(words) != std::string::npos) {
                return datagram;
            }
        }
        return {};
    }

private:
    int fd_;
};

}  // namespace

TEST(Onvif, ProbesFindTheBridgeWhichSaysHelloAndBye) {
    const TempDir folder;
    writeText(folder.path() / "token", "a-token-of-ours\n");
    writeText(folder.path() / "onvif", "s3cret-pass\n");
    {
        RunningSimulator camera;
        Serving found(camera.port());
        Serving hidden(camera.port(), {"--no-discovery"});
        // On the network without a user of its own its services are off: nothing to find.
        Serving off(camera.port(), {"--token-file", (folder.path() / "token").string()}, "0.0.0.0");
        const Ran probe =
            run("NODE_PATH=" + quoted(onvifClientModules()) + " timeout 30 node " +
                quoted(std::filesystem::path(KESTREL_ONVIF_CLIENT_SOURCE) / "onvif_client.js") +
                " --discover 2>&1");
        EXPECT_NE(probe.out.find("\"http://127.0.0.1:" + std::to_string(found.port()) +
                                 "/onvif/device_service\""),
                  std::string::npos)
            << probe.out;
        for (const Serving* quiet : {&hidden, &off}) {
            EXPECT_EQ(probe.out.find(":" + std::to_string(quiet->port()) + "/"), std::string::npos)
                << probe.out;
        }
    }
    // A bridge on the network announces itself, with the address another machine reaches it at.
    const DiscoveryListener listener;
    RunningSimulator camera;
    auto bridge = std::make_unique<Serving>(
        camera.port(),
        std::vector<std::string>{"--token-file", (folder.path() / "token").string(), "--onvif-user",
                                 "vms", "--onvif-password-file", (folder.path() / "onvif").string(),
                                 "--rtsp-port", "off"},
        "0.0.0.0");
    const std::uint16_t port = bridge->port();
    const std::string hello = listener.waitFor("Hello", ":" + std::to_string(port) + "/onvif/");
    ASSERT_FALSE(hello.empty());
    EXPECT_EQ(hello.find("http://127."), std::string::npos) << hello;
    const auto address = hello.find("<wsa:Address>");
    ASSERT_NE(address, std::string::npos);
    const std::string endpoint = hello.substr(address, 13 + 45);  // "urn:uuid:" and the UUID
    bridge.reset();
    EXPECT_FALSE(listener.waitFor("Bye", endpoint).empty());
}

TEST(Onvif, AContinuousMoveEndsAtItsTimeout) {
    FakeCamera camera(afterLogon({Expect{p::kMoveCameraSize}, Send{commandReply(p::Ack, 1)}}));
    Serving bridge(camera.portText(), {"--rtsp-port", "off"});  // on loopback: no user asked
    const TempDir folder;
    const auto request = folder.path() / "request.xml";
    const auto ptz = [&](const std::string& operation, const std::string& inside) {
        writeText(request,
                  R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body><)" +
                      operation + R"( xmlns="http://www.onvif.org/ver20/ptz/wsdl">)" +
                      "<ProfileToken>camera_640x480</ProfileToken>" + inside + "</" + operation +
                      "></s:Body></s:Envelope>");
        return post(bridge, "/onvif/ptz_service", request);
    };
    // Up, for less time than a held key takes to repeat: one step, then nothing more.
    const Ran moved = ptz("ContinuousMove",
                          R"(<Velocity><PanTilt xmlns="http://www.onvif.org/ver10/schema" x="0")"
                          R"( y="1"/></Velocity><Timeout>PT0.3S</Timeout>)");
    EXPECT_EQ(statusOf(moved), "200") << moved.out;
    EXPECT_TRUE(eventually(
        [&ptz] {
            return ptz("GetStatus", "").out.find("<tt:PanTilt>IDLE</tt:PanTilt>") !=
                   std::string::npos;
        },
        100, 50ms));
    EXPECT_EQ(from(camera.received(), p::kLogonSize),
              bytesOf(p::buildMoveCamera(1, p::MoveDirection::Up)));
    // What the camera does not have is refused as such.
    const Ran absolute = ptz("AbsoluteMove", "");
    EXPECT_EQ(statusOf(absolute), "400");
    EXPECT_NE(absolute.out.find("ter:ActionNotSupported"), std::string::npos) << absolute.out;
    const Ran zoom = ptz("RelativeMove",
                         R"(<Translation><Zoom xmlns="http://www.onvif.org/ver10/schema" x="0.5"/>)"
                         "</Translation>");
    EXPECT_NE(zoom.out.find("The camera has no zoom."), std::string::npos) << zoom.out;
}

TEST(Onvif, NoMoveStartsOnceTheBridgeIsStopping) {
    // A request read just before the bridge stopped is answered in its last turns of the loop:
    // a move started then would keep the loop, and the bridge, from ending.
    boost::asio::io_context loop;
    kestrel::bridge::ServeOptions options;
    kestrel::bridge::CameraWorker worker(kestrel::bridge::CameraConfig{}, {});
    std::vector<std::string> logged;
    kestrel::bridge::OnvifDesk::Setup setup;
    setup.options = &options;
    setup.workers = {&worker};
    setup.log = [&logged](const std::string& line) { logged.push_back(line); };
    kestrel::bridge::OnvifDesk desk(std::move(setup), loop);
    desk.stop();
    for (const std::string move :
         {R"(<ContinuousMove xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>)"
          R"(camera_640x480</ProfileToken><Velocity><PanTilt x="1" y="0" )"
          R"(xmlns="http://www.onvif.org/ver10/schema"/></Velocity></ContinuousMove>)",
          R"(<RelativeMove xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>)"
          R"(camera_640x480</ProfileToken><Translation><PanTilt x="0.5" y="0.5" )"
          R"(xmlns="http://www.onvif.org/ver10/schema"/></Translation></RelativeMove>)",
          R"(<GotoHomePosition xmlns="http://www.onvif.org/ver20/ptz/wsdl"><ProfileToken>)"
          R"(camera_640x480</ProfileToken></GotoHomePosition>)"}) {
        const kestrel::bridge::OnvifReply reply = desk.handle(
            "/onvif/ptz_service", "127.0.0.1:8080",
            R"(<s:Envelope xmlns:s="http://www.w3.org/2003/05/soap-envelope"><s:Body>)" + move +
                "</s:Body></s:Envelope>");
        EXPECT_EQ(reply.status, 503) << move;
        EXPECT_NE(reply.body.find("The bridge is stopping."), std::string::npos) << reply.body;
        EXPECT_EQ(loop.poll(), 0U) << move;
        EXPECT_TRUE(loop.stopped()) << move;  // nothing left that would keep it
    }
    EXPECT_TRUE(logged.empty());
}
