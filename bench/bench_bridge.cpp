// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// The HTTP bridge under load: kestrel-camsim streams 640x480 at 30 fps to `kestrel-cli serve`,
// which serves it to many viewers on loopback (and one that reads a frame a second). Measured:
// frames per second at every viewer, the bridge process's CPU and resident memory, and how long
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

// One viewer: reads /stream.mjpg and counts whole frames, noting when each had fully arrived.
struct Viewer {
    std::uint16_t port;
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
        std::array<std::uint8_t, 65536> chunk{};
        while (!stop.load()) {
            if (c::WaitReadable(sock, 200ms) <= 0) {
                continue;
            }
            const long got = sock.receive(chunk);
            if (got <= 0) {
                return;
            }
            buffer.append(chunk.begin(), chunk.begin() + got);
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
        }
    }
    if (options.camsim.empty() || options.cli.empty() || options.viewers < 1) {
        std::fprintf(stderr,
                     "usage: bench_bridge --camsim PATH --cli PATH [--viewers N] "
                     "[--seconds S]\n");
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
    ChildProcess bridge(
        {options.cli, "--address", "127.0.0.1", "--port", std::to_string(cameraPort), "serve",
         "--listen", "127.0.0.1:" + std::to_string(httpPort), "--max-clients",
         std::to_string(options.viewers + 8)},
        {}, SIGINT);
    if (!ChildProcess::waitForListener(httpPort)) {
        std::fprintf(stderr, "bench_bridge: the bridge did not start\n");
        return 1;
    }

    std::atomic<bool> stop{false};
    std::vector<std::unique_ptr<Viewer>> viewers;
    for (int i = 0; i <= options.viewers; ++i) {
        auto viewer = std::make_unique<Viewer>();
        viewer->port = httpPort;
        viewer->recordArrivals = i == 0;
        if (i == options.viewers) {
            viewer->pause = 1000ms;  // the slow one
        }
        viewers.push_back(std::move(viewer));
    }
    std::vector<std::thread> threads;
    for (auto& viewer : viewers) {
        threads.emplace_back([&stop, &viewer] { viewer->run(stop); });
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(options.warmup));
    std::vector<std::uint64_t> before;
    for (auto& viewer : viewers) {
        before.push_back(viewer->frames.load());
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
    for (std::size_t i = 0; i + 1 < viewers.size(); ++i) {
        rates.push_back(static_cast<double>(viewers[i]->frames.load() - before[i]) / elapsed);
    }
    const double slowRate =
        static_cast<double>(viewers.back()->frames.load() - before.back()) / elapsed;
    stop = true;
    for (auto& thread : threads) {
        thread.join();
    }

    // Latency: the camera's log has, per frame, its fingerprint and when its last byte left.
    std::map<std::uint64_t, std::int64_t> sent;
    std::size_t sentInWindow = 0;
    for (const kestrel::bench::SentFrame& frame : kestrel::bench::readTimingLog(log)) {
        sent[frame.fingerprint] = frame.at;
        sentInWindow += frame.at >= fromNs && frame.at < toNs ? 1 : 0;
    }
    std::remove(log.c_str());
    std::vector<double> latencies;
    for (const auto& [print, arrived] : viewers.front()->arrivals) {
        if (const auto it = sent.find(print); it != sent.end()) {
            latencies.push_back(static_cast<double>(arrived - it->second) / 1e6);
        }
    }
    std::sort(rates.begin(), rates.end());
    std::sort(latencies.begin(), latencies.end());
    const double median = latencies.empty() ? 0 : latencies[latencies.size() / 2];
    const double p99 = latencies.empty() ? 0 : latencies[latencies.size() * 99 / 100];
    std::printf("| %d | %.1f | %.1f | %.1f | %.1f | %.1f | %.1f | %.2f | %.2f |\n", options.viewers,
                static_cast<double>(sentInWindow) / elapsed, rates.front(), rates[rates.size() / 2],
                slowRate, 100.0 * (cpuAfter - cpuBefore) / elapsed, rss, median, p99);
    (void)rssBefore;
    return rates.front() > 0 ? 0 : 1;
}
