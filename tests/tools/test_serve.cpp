// `kestrel-cli serve` run in-process, met by the clients people use: ffprobe and ffmpeg read the
// Motion-JPEG stream, curl the snapshot, the commands and every error; and by hostile clients.

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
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
#include "tools/bridge/page.h"
#include "tools/camsim/frame_timing.h"
#include "tools/cli/cli.h"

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

// The bridge on its own thread against a camera at `cameraPort`, until it goes.
class Serving {
public:
    Serving(const std::string& cameraPort, std::vector<std::string> serveArgs = {})
        : port_(freePort()) {
        args_ = {"--address",
                 "127.0.0.1",
                 "--port",
                 cameraPort,
                 "serve",
                 "--listen",
                 "127.0.0.1:" + std::to_string(port_)};
        args_.insert(args_.end(), serveArgs.begin(), serveArgs.end());
        thread_ = std::thread([this] {
            kestrel::cli::CliEnvironment environment;
            environment.interrupted = &stop_;
            status_ = kestrel::cli::runCli(args_, out_, err_, environment);
        });
        // Serving once the page answers.
        for (int i = 0; i < 100 && run(curl("-o /dev/null " + url("/api/status"))).status != 0;
             ++i) {
            std::this_thread::sleep_for(50ms);  // the pace of asking, not a wait for a result
        }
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
    EXPECT_NE(readText(options.timingLog).find(" " + std::to_string(print) + " "),
              std::string::npos);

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
                                  Expect{p::kResetCameraSize}, Send{commandReply(7, 2)}}));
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
    // Nothing of those reached the camera.
    EXPECT_EQ(camera.received().size(), p::kLogonSize + p::kMoveCameraSize + p::kResetCameraSize);
}

// A camera that goes away ends the bridge with the window's message and exit status 1.
TEST(Serve, TheCameraClosingEndsTheServer) {
    FakeCamera camera(afterLogon({Expect{p::kStartStreamSize}, Close{}}));
    Serving bridge(camera.portText());
    EXPECT_EQ(statusOf(curlStatus(bridge.url("/snapshot.jpg"))), "503");
    EXPECT_EQ(bridge.stop(), kestrel::cli::kExitFailure);
    EXPECT_NE(bridge.messages().find("kestrel-cli: Failed to receive response."), std::string::npos)
        << bridge.messages();
}

TEST(Serve, ThePagesButtonsComeFromTheCommandTable) {
    namespace b = kestrel::bridge;
    EXPECT_EQ(b::expandPage("<div>{{move/up}} {{reset}}</div>"),
              std::string("<div><button data-c=\"move/up\">&#9650;</button> "
                          "<button data-c=\"reset\">&#8634;</button></div>"));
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
    EXPECT_NE(page->find(R"(<button data-c="size/640x480">L</button>)"), std::string::npos);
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
