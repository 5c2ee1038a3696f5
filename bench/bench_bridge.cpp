// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The bridge under load: kestrel-camsim streams 640x480 at 30 fps to `kestrel-cli serve`, which
// serves it to many viewers on loopback (and one that reads a frame a second), over HTTP or, with
// --rtsp, over RTSP (RTP/JPEG interleaved in the RTSP connection). Measured: frames per second at
// every viewer, the bridge process's CPU (per viewer-frame too) and resident memory, and how long
// after the camera handed a frame's last byte to the system a viewer had all of it.

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench_process.h"
#include "connection/listener.h"
#include "connection/socket.h"
#include "protocol/jpeg_header.h"
#include "tools/camsim/frame_timing.h"

namespace c = kestrel::connection;
using namespace std::chrono_literals;

namespace {

struct Options {
    std::string camsim;
    std::string cli;
    int viewers = 50;
    bool rtsp = false;
    double seconds = 10;
    double warmup = 3;
};

std::uint16_t freePort() {
    c::Listener probe;
    (void)probe.open("127.0.0.1", 0);
    return probe.port();
}

// CPU seconds and resident megabytes of a process, from /proc.
std::pair<double, double> usageOf(pid_t pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    std::string field;
    std::vector<std::string> fields;
    while (stat >> field) {
        fields.push_back(field);
    }
    if (fields.size() < 24) {
        return {0, 0};
    }
    const double ticks = static_cast<double>(::sysconf(_SC_CLK_TCK));
    const double cpu = (std::stod(fields[13]) + std::stod(fields[14])) / ticks;
    const double rss =
        std::stod(fields[23]) * static_cast<double>(::sysconf(_SC_PAGESIZE)) / 1048576.0;
    return {cpu, rss};
}

// What has come on the connection within a moment, added to `buffer`; false once it has ended.
bool readSome(const c::Socket& sock, std::string& buffer) {
    if (c::WaitReadable(sock, 200ms) <= 0) {
        return true;
    }
    std::array<std::uint8_t, 65536> chunk{};
    const long got = sock.receive(chunk);
    if (got <= 0) {
        return false;
    }
    buffer.append(chunk.begin(), chunk.begin() + got);
    return true;
}

// One viewer: reads /stream.mjpg and counts whole frames, noting when each had fully arrived.
struct Viewer {
    std::uint16_t port = 0;
    std::chrono::milliseconds pause{0};  // between frames: a slow reader
    std::atomic<std::uint64_t> frames{0};
    std::mutex mutex;
    std::vector<std::pair<std::uint64_t, std::int64_t>> arrivals;  // fingerprint, when
    bool recordArrivals = false;

    void run(const std::atomic<bool>& stop) {
        c::Socket sock = c::Socket::createTcp();
        if (sock.startConnect(*c::parseAddressText("127.0.0.1"), port) ==
            c::Socket::ConnectStart::Failed) {
            return;
        }
        const std::string request = "GET /stream.mjpg HTTP/1.1\r\nHost: bench\r\n\r\n";
        // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
        (void)sock.send({reinterpret_cast<const std::uint8_t*>(request.data()), request.size()});
        std::string buffer;
        while (!stop.load()) {
            if (!readSome(sock, buffer)) {
                return;
            }
            // Whole parts: "Content-Length: N\r\n\r\n" then N bytes.
            while (true) {
                const auto header = buffer.find("Content-Length: ");
                const auto body = buffer.find("\r\n\r\n", header);
                if (header == std::string::npos || body == std::string::npos) {
                    break;
                }
                const std::size_t length = std::stoul(buffer.substr(header + 16));
                if (buffer.size() < body + 4 + length) {
                    break;
                }
                const auto arrived = kestrel::camsim::monotonicNanoseconds();
                if (recordArrivals && length > kestrel::protocol::kJpegHeaderSize) {
                    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): chars as bytes
                    const auto* data = reinterpret_cast<const std::uint8_t*>(buffer.data()) + body +
                                       4 + kestrel::protocol::kJpegHeaderSize;
                    const auto print = kestrel::camsim::frameFingerprint(
                        {data, length - kestrel::protocol::kJpegHeaderSize});
                    const std::lock_guard lock(mutex);
                    arrivals.emplace_back(print, arrived);
                }
                ++frames;
                buffer.erase(0, body + 4 + length);
                if (pause.count() > 0) {
                    std::this_thread::sleep_for(pause);
                }
            }
        }
    }
};

// One RTSP answer, read whole into `buffer` and taken from it; empty when the connection fails.
std::string rtspAnswer(const c::Socket& sock, std::string& buffer) {
    std::array<std::uint8_t, 65536> chunk{};
    while (true) {
        const auto end = buffer.find("\r\n\r\n");
        if (end != std::string::npos) {
            const auto length = buffer.find("Content-Length: ");
            const std::size_t body = length != std::string::npos && length < end
                                         ? std::stoul(buffer.substr(length + 16))
                                         : 0;
            if (buffer.size() >= end + 4 + body) {
                std::string answer = buffer.substr(0, end + 4 + body);
                buffer.erase(0, end + 4 + body);
                return answer;
            }
        }
        if (c::WaitReadable(sock, 5s) <= 0) {
            return {};
        }
        const long got = sock.receive(chunk);
        if (got <= 0) {
            return {};
        }
        buffer.append(chunk.begin(), chunk.begin() + got);
    }
}

void sendText(const c::Socket& sock, const std::string& text) {
    // NOLINTNEXTLINE(cppcoreguidelines-pro-type-reinterpret-cast): text as bytes
    (void)sock.send({reinterpret_cast<const std::uint8_t*>(text.data()), text.size()});
}

// One RTSP viewer: plays the stream with RTP over its RTSP connection and counts whole frames,
// each ended by the RTP packet that carries the marker bit, noting when each had fully arrived.
struct RtspViewer {
    std::uint16_t port = 0;
    std::chrono::milliseconds pause{0};
    std::atomic<std::uint64_t> frames{0};
    std::mutex mutex;
    std::vector<std::int64_t> arrivals;
    bool recordArrivals = false;

    void run(const std::atomic<bool>& stop) {
        c::Socket sock = c::Socket::createTcp();
        if (sock.startConnect(*c::parseAddressText("127.0.0.1"), port) ==
                c::Socket::ConnectStart::Failed ||
            c::WaitWritable(sock, 5s) <= 0) {
            return;
        }
        const std::string url = "rtsp://127.0.0.1:" + std::to_string(port) + "/stream";
        std::string buffer;
        sendText(sock, "DESCRIBE " + url + " RTSP/1.0\r\nCSeq: 1\r\n\r\n");
        if (rtspAnswer(sock, buffer).find(" 200 ") == std::string::npos) {
            return;
        }
        sendText(sock, "SETUP " + url +
                           "/stream=0 RTSP/1.0\r\nCSeq: 2\r\nTransport: "
                           "RTP/AVP/TCP;unicast;interleaved=0-1\r\n\r\n");
        const std::string setup = rtspAnswer(sock, buffer);
        const auto at = setup.find("Session: ");
        if (at == std::string::npos) {
            return;
        }
        const std::string session = setup.substr(at + 9, setup.find_first_of(";\r", at) - at - 9);
        sendText(sock, "PLAY " + url + " RTSP/1.0\r\nCSeq: 3\r\nSession: " + session + "\r\n\r\n");
        std::size_t start = 0;  // where the unread part of the buffer begins
        while (!stop.load()) {
            if (!readSome(sock, buffer)) {
                return;
            }
            while (buffer.size() - start >= 4) {
                if (buffer[start] != '$') {
                    // An RTSP answer among the packets: passed over whole.
                    const auto end = buffer.find("\r\n\r\n", start);
                    if (end == std::string::npos) {
                        break;
                    }
                    start = end + 4;
                    continue;
                }
                const std::size_t length = (static_cast<std::uint8_t>(buffer[start + 2]) << 8U) |
                                           static_cast<std::uint8_t>(buffer[start + 3]);
                if (buffer.size() - start < 4 + length) {
                    break;
                }
                const bool rtp = buffer[start + 1] == 0;
                const bool marker =
                    length > 1 && (static_cast<std::uint8_t>(buffer[start + 5]) & 0x80U) != 0;
                start += 4 + length;
                if (rtp && marker) {
                    if (recordArrivals) {
                        const std::lock_guard lock(mutex);
                        arrivals.push_back(kestrel::camsim::monotonicNanoseconds());
                    }
                    ++frames;
                    if (pause.count() > 0) {
                        std::this_thread::sleep_for(pause);
                    }
                }
            }
            buffer.erase(0, start);
            start = 0;
        }
    }
};

}  // namespace

int main(int argc, char** argv) {
    Options options;
    kestrel::bench::Arguments args(argc, argv);
    while (args.more()) {
        const std::string name = args.next();
        const std::string value = args.next();
        if (name == "--camsim") {
            options.camsim = value;
        } else if (name == "--cli") {
            options.cli = value;
        } else if (name == "--viewers") {
            options.viewers = std::atoi(value.c_str());
        } else if (name == "--seconds") {
            options.seconds = std::atof(value.c_str());
        } else if (name == "--over") {
            options.rtsp = value == "rtsp";
        }
    }
    if (options.camsim.empty() || options.cli.empty() || options.viewers < 1) {
        std::fprintf(stderr,
                     "usage: bench_bridge --camsim PATH --cli PATH [--viewers N] "
                     "[--seconds S] [--over http|rtsp]\n");
        return 2;
    }
    const std::string log = "/tmp/kestrel-bench-bridge-" + std::to_string(::getpid()) + ".log";
    const std::uint16_t cameraPort = freePort();
    using kestrel::bench::ChildProcess;
    ChildProcess camera({options.camsim, "--port", std::to_string(cameraPort), "--size", "640x480",
                         "--fps", "30", "--timing-log", log});
    if (!ChildProcess::waitForListener(cameraPort)) {
        std::fprintf(stderr, "bench_bridge: the simulated camera did not start\n");
        return 1;
    }
    const std::uint16_t httpPort = freePort();
    ::setenv("XDG_CONFIG_HOME", "/nonexistent-kestrel-bench", 1);
    // Interrupted as a user would stop it: it stops the stream first.
    const std::uint16_t rtspPort = freePort();
    ChildProcess bridge(
        {options.cli, "--address", "127.0.0.1", "--port", std::to_string(cameraPort), "serve",
         "--listen", "127.0.0.1:" + std::to_string(httpPort), "--max-clients",
         std::to_string(options.viewers + 8), "--rtsp-port",
         options.rtsp ? std::to_string(rtspPort) : std::string("off")},
        {}, SIGINT);
    if (!ChildProcess::waitForListener(httpPort) ||
        (options.rtsp && !ChildProcess::waitForListener(rtspPort))) {
        std::fprintf(stderr, "bench_bridge: the bridge did not start\n");
        return 1;
    }

    // Each viewer counts the frames that have come to it; the first also notes when.
    struct Counted {
        std::unique_ptr<Viewer> http;
        std::unique_ptr<RtspViewer> rtsp;
        [[nodiscard]] std::uint64_t frames() const {
            return http ? http->frames.load() : rtsp->frames.load();
        }
    };
    std::atomic<bool> stop{false};
    std::vector<Counted> viewers;
    for (int i = 0; i <= options.viewers; ++i) {
        const auto pause = i == options.viewers ? 1000ms : 0ms;  // the last is the slow one
        Counted viewer;
        if (options.rtsp) {
            viewer.rtsp = std::make_unique<RtspViewer>();
            viewer.rtsp->port = rtspPort;
            viewer.rtsp->recordArrivals = i == 0;
            viewer.rtsp->pause = pause;
        } else {
            viewer.http = std::make_unique<Viewer>();
            viewer.http->port = httpPort;
            viewer.http->recordArrivals = i == 0;
            viewer.http->pause = pause;
        }
        viewers.push_back(std::move(viewer));
    }
    std::vector<std::thread> threads;
    for (auto& viewer : viewers) {
        threads.emplace_back([&stop, &viewer] {
            if (viewer.http) {
                viewer.http->run(stop);
            } else {
                viewer.rtsp->run(stop);
            }
        });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup));
    std::vector<std::uint64_t> before;
    for (auto& viewer : viewers) {
        before.push_back(viewer.frames());
    }
    const auto [cpuBefore, rssBefore] = usageOf(bridge.pid());
    const auto started = std::chrono::steady_clock::now();
    const std::int64_t fromNs = kestrel::camsim::monotonicNanoseconds();
    std::this_thread::sleep_for(std::chrono::duration<double>(options.seconds));
    const double elapsed =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    const auto [cpuAfter, rss] = usageOf(bridge.pid());
    const std::int64_t toNs = kestrel::camsim::monotonicNanoseconds();
    std::vector<double> rates;
    std::uint64_t viewerFrames = 0;
    for (std::size_t i = 0; i < viewers.size(); ++i) {
        const std::uint64_t frames = viewers[i].frames() - before[i];
        viewerFrames += frames;
        if (i + 1 < viewers.size()) {
            rates.push_back(static_cast<double>(frames) / elapsed);
        }
    }
    const double slowRate = static_cast<double>(viewers.back().frames() - before.back()) / elapsed;
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }

    // Latency: the camera's log has, per frame, its fingerprint and when its last byte left.
    std::map<std::uint64_t, std::int64_t> sent;
    std::vector<std::int64_t> sentTimes;
    std::size_t sentInWindow = 0;
    for (const kestrel::bench::SentFrame& frame : kestrel::bench::readTimingLog(log)) {
        sent[frame.fingerprint] = frame.at;
        sentTimes.push_back(frame.at);
        sentInWindow += frame.at >= fromNs && frame.at < toNs ? 1 : 0;
    }
    std::remove(log.c_str());
    std::sort(sentTimes.begin(), sentTimes.end());
    std::vector<double> latencies;
    if (viewers.front().http) {
        for (const auto& [print, arrived] : viewers.front().http->arrivals) {
            if (const auto it = sent.find(print); it != sent.end()) {
                latencies.push_back(static_cast<double>(arrived - it->second) / 1e6);
            }
        }
    } else {
        // RTP/JPEG carries the frame coded again, so it is matched by time: the newest frame the
        // camera had sent when it arrived, which holds while frames come far apart (33 ms)
        // compared with the delay measured.
        for (const std::int64_t arrived : viewers.front().rtsp->arrivals) {
            const auto it = std::upper_bound(sentTimes.begin(), sentTimes.end(), arrived);
            if (it != sentTimes.begin()) {
                latencies.push_back(static_cast<double>(arrived - *std::prev(it)) / 1e6);
            }
        }
    }
    std::sort(rates.begin(), rates.end());
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    const double p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
    const double cpu = cpuAfter - cpuBefore;
    std::printf("| %s | %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f |\n",
                options.rtsp ? "RTSP (RTP over TCP)" : "HTTP", options.viewers,
                static_cast<double>(sentInWindow) / elapsed, rates.front(), rates[rates.size() / 2],
                slowRate, 100.0 * cpu / elapsed,
                viewerFrames > 0 ? 1e6 * cpu / static_cast<double>(viewerFrames) : 0.0, rss, median,
                p99);
    (void)rssBefore;
    return rates.front() > 0 ? 0 : 1;
}
