// SPDX-FileCopyrightText: 2026 Pellworth
// SPDX-License-Identifier: GPL-3.0-or-later
// End-to-end benchmark: the real window, headless, shows the stream of a simulated camera on
// loopback. Prints frames shown per second, frames the camera sent, CPU time per shown frame,
// the time from the camera sending a frame's last byte to the window drawing it, and memory.
//
//   bench_e2e_window --camsim PATH [--size WxH] [--fps F | --unpaced] [--seconds S]
//                    [--warmup S] [--port P] [--markdown] [--record FILE.mkv|FILE.avi]
//                    [--view fit|actual] [--window WxH] [--grain N]
//                    [--connected-only | --silent-camera]

#include <sys/resource.h>
#include <unistd.h>

#include <QEvent>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "app/Unit1.h"
#include "app/application.h"
#include "bare_decode.h"
#include "bench_support.h"
#include "connection/logon.h"
#include "protocol/jpeg_header.h"
#include "tools/camsim/frame_timing.h"

namespace {

using kestrel::app::TForm1;
using kestrel::bench::residentMegabytes;
using kestrel::camsim::frameFingerprint;
using kestrel::camsim::monotonicNanoseconds;

struct Options {
    std::string camsim;
    std::string size = "640x480";
    std::string fps = "30";
    bool unpaced = false;
    double seconds = 10;
    double warmup = 2;
    int port = 17600;
    bool markdown = false;
    std::string record;  // a video file the window records into while measured
    bool fit = false;    // the picture fitted to the window rather than actual size
    QSize window;        // the window's size, when not its design size
    int grain = 0;       // the camera's noise: busy frames, as a real camera sends
    // What the window does while measured: show the stream, sit connected without one, or run a
    // stream the camera sends nothing on.
    enum class State { Streaming, Connected, Silent } state = State::Streaming;
};

struct Drawn {
    std::int64_t at;
    std::uint64_t fingerprint;
};

// Notes each repaint of the paint box that shows a frame it has not shown before.
class PaintWatch : public QObject {
public:
    PaintWatch(TForm1& form, std::vector<Drawn>& drawn) : form_(form), drawn_(drawn) {}

    // Every tenth new frame, whole, for the bare decoder to be timed on afterwards.
    std::vector<std::vector<std::uint8_t>> samples;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Paint) {
            // The frame counts as drawn once the paint box has painted it: paint it here, then
            // take the time, and keep the event from being painted twice.
            watched->event(event);
            const std::int64_t drawnAt = monotonicNanoseconds();
            const auto image = kestrel::app::TForm1TestAccess::image(form_);
            if (image.size() > kestrel::protocol::kJpegHeaderSize) {
                const std::uint64_t fingerprint =
                    frameFingerprint(image.subspan(kestrel::protocol::kJpegHeaderSize));
                if (drawn_.empty() || drawn_.back().fingerprint != fingerprint) {
                    drawn_.push_back({drawnAt, fingerprint});
                    if (drawn_.size() % 10 == 0 && samples.size() < 50) {
                        samples.emplace_back(image.begin(), image.end());
                    }
                }
            }
            return true;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    TForm1& form_;
    std::vector<Drawn>& drawn_;
};

// How long ago this process started, in nanoseconds: the kernel's start time (in clock ticks
// since boot) against the boot clock now. Everything before main counts, the loading of Qt too.
std::int64_t nanosecondsSinceProcessStart() {
    std::ifstream stat("/proc/self/stat");
    std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The fields after the command name, which ends at the last ')'; starttime is field 22.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    for (int i = 3; i < 22 && fields >> field; ++i) {
    }
    unsigned long long startTicks = 0;
    fields >> startTicks;
    timespec now{};
    clock_gettime(CLOCK_BOOTTIME, &now);
    const auto ticksPerSecond = static_cast<std::int64_t>(sysconf(_SC_CLK_TCK));
    const std::int64_t started =
        static_cast<std::int64_t>(startTicks) * 1'000'000'000 / ticksPerSecond;
    return static_cast<std::int64_t>(now.tv_sec) * 1'000'000'000 + now.tv_nsec - started;
}

double cpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const auto seconds = [](timeval t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
    return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

double percentile(std::vector<double> values, double p) {
    if (values.empty()) {
        return 0;
    }
    std::sort(values.begin(), values.end());
    const auto index = static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5);
    return values[std::min(index, values.size() - 1)];
}

bool parse(int argc, char** argv, Options& options) {
    kestrel::bench::Arguments args(argc, argv);
    while (args.more()) {
        const std::string arg = args.next();
        const auto next = [&] { return args.next(); };
        if (arg == "--camsim") {
            options.camsim = next();
        } else if (arg == "--size") {
            options.size = next();
        } else if (arg == "--fps") {
            options.fps = next();
        } else if (arg == "--unpaced") {
            options.unpaced = true;
        } else if (arg == "--seconds") {
            options.seconds = std::atof(next().c_str());
        } else if (arg == "--warmup") {
            options.warmup = std::atof(next().c_str());
        } else if (arg == "--port") {
            options.port = std::atoi(next().c_str());
        } else if (arg == "--markdown") {
            options.markdown = true;
        } else if (arg == "--record") {
            options.record = next();
        } else if (arg == "--grain") {
            options.grain = std::atoi(next().c_str());
        } else if (arg == "--connected-only") {
            options.state = Options::State::Connected;
        } else if (arg == "--silent-camera") {
            options.state = Options::State::Silent;
        } else if (arg == "--view") {
            const std::string view = next();
            if (view != "fit" && view != "actual") {
                return false;
            }
            options.fit = view == "fit";
        } else if (arg == "--window") {
            int width = 0;
            int height = 0;
            if (std::sscanf(next().c_str(), "%dx%d", &width, &height) != 2) {
                return false;
            }
            options.window = QSize(width, height);
        } else {
            return false;
        }
    }
    return !options.camsim.empty() && options.seconds > 0;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (!parse(argc, argv, options)) {
        std::fprintf(stderr,
                     "usage: bench_e2e_window --camsim PATH [--size WxH] [--fps F | --unpaced] "
                     "[--seconds S] [--warmup S] [--port P] [--markdown] [--record FILE] "
                     "[--view fit|actual] [--window WxH] [--grain N] "
                     "[--connected-only | --silent-camera]\n");
        return 2;
    }
    // The program's start on the clock frames are drawn by, for the time to the first one.
    const std::int64_t processStarted = monotonicNanoseconds() - nanosecondsSinceProcessStart();
    kestrel::bench::headlessUnlessTold();
    // The window's settings go to a folder of the benchmark's own.
    const kestrel::bench::ScratchDir settingsDir;
    if (settingsDir.path().empty()) {
        return 1;
    }
    qputenv("XDG_CONFIG_HOME", settingsDir.path().c_str());

    const std::string timingLog = settingsDir.path() + "/timing.log";
    std::vector<std::string> args{options.camsim, "--port",     std::to_string(options.port),
                                  "--size",       options.size, "--timing-log",
                                  timingLog};
    if (options.unpaced) {
        args.emplace_back("--unpaced");
    } else {
        args.insert(args.end(), {"--fps", options.fps});
    }
    if (options.grain > 0) {
        args.insert(args.end(), {"--grain", std::to_string(options.grain)});
    }
    if (options.state == Options::State::Silent) {
        args.emplace_back("--silent");
    }
    const std::int64_t cameraStarting = monotonicNanoseconds();
    kestrel::bench::ChildProcess camera(std::move(args));
    if (!kestrel::bench::ChildProcess::waitForListener(options.port) || !camera.running()) {
        std::fprintf(stderr, "bench_e2e_window: the simulated camera did not start\n");
        return 1;
    }
    // The camera's start is the benchmark's doing, not the window's.
    const std::int64_t cameraStartup = monotonicNanoseconds() - cameraStarting;

    kestrel::app::KestrelApplication application(argc, argv);
    TForm1 form;
    std::vector<Drawn> drawn;
    drawn.reserve(100000);
    PaintWatch watch(form, drawn);
    form.PaintBox1->installEventFilter(&watch);
    std::uint64_t ticks = 0;
    QObject::connect(form.Timer1, &QTimer::timeout, [&] { ++ticks; });
    bool failed = false;
    form.errorBoxHook = [&failed](const QString& text) {
        std::fprintf(stderr, "error box: %s\n", qPrintable(text));
        failed = true;
    };
    if (options.window.isValid()) {
        form.resize(options.window);
    }
    if (options.fit) {
        form.setViewMode(kestrel::app::PaintBox::ViewMode::FitToWindow);
    }
    form.show();
    kestrel::bench::connectAndStart(form, options.port, options.state != Options::State::Connected);
    if (!options.record.empty() && !form.startRecording(options.record)) {
        return 1;
    }

    // Measure after the warm-up, until the end.
    double cpuStart = 0;
    double rssStart = 0;
    std::uint64_t ticksStart = 0;
    std::int64_t measureFrom = 0;
    std::int64_t measureTo = 0;
    QTimer::singleShot(static_cast<int>(options.warmup * 1000), [&] {
        cpuStart = cpuSeconds();
        rssStart = residentMegabytes();
        ticksStart = ticks;
        measureFrom = monotonicNanoseconds();
    });
    QTimer::singleShot(static_cast<int>((options.warmup + options.seconds) * 1000), [&] {
        measureTo = monotonicNanoseconds();
        QCoreApplication::quit();
    });
    kestrel::app::KestrelApplication::exec();
    const double cpu = cpuSeconds() - cpuStart;
    const double rss = residentMegabytes();
    const double elapsed = static_cast<double>(measureTo - measureFrom) / 1e9;
    const double tickRate = static_cast<double>(ticks - ticksStart) / elapsed;
    const std::uint64_t recorded = form.isRecording() ? form.recordedFrames() : 0;
    form.btnStreamStopClick(form.btnStreamStop);

    camera.stop();

    // The camera's log: frame number, fingerprint, packets, when its last byte left.
    struct Sent {
        std::int64_t at;
        std::size_t packets;
    };
    std::map<std::uint64_t, Sent> sent;
    std::size_t sentInWindow = 0;
    double packetsPerFrame = 0;
    {
        for (const kestrel::bench::SentFrame& frame : kestrel::bench::readTimingLog(timingLog)) {
            sent[frame.fingerprint] = {frame.at, frame.packets};
            if (frame.at >= measureFrom && frame.at < measureTo) {
                ++sentInWindow;
                packetsPerFrame += static_cast<double>(frame.packets);
            }
        }
    }
    packetsPerFrame = sentInWindow > 0 ? packetsPerFrame / static_cast<double>(sentInWindow) : 0;
    std::vector<double> latencies;
    std::size_t shown = 0;
    for (const Drawn& d : drawn) {
        if (d.at < measureFrom || d.at >= measureTo) {
            continue;
        }
        ++shown;
        if (const auto it = sent.find(d.fingerprint); it != sent.end()) {
            latencies.push_back(static_cast<double>(d.at - it->second.at) / 1e6);
        }
    }

    const double shownRate = static_cast<double>(shown) / elapsed;
    const double bound = packetsPerFrame > 0 ? tickRate / packetsPerFrame : 0;
    std::string mode = options.unpaced ? "unpaced" : options.fps + " fps";
    if (!options.record.empty()) {
        mode += ", recording";
    }
    if (options.fit) {
        mode += ", fit";
    }
    if (options.window.isValid()) {
        mode += ", " + std::to_string(options.window.width()) + "x" +
                std::to_string(options.window.height()) + " window";
    }
    if (options.grain > 0) {
        mode += ", busy frames";
    }
    if (options.state == Options::State::Connected) {
        mode = "connected, no stream";
    } else if (options.state == Options::State::Silent) {
        mode = "stream, camera silent";
    }
    // What bare libjpeg takes for the same frames, into 32-bit pixels as the window decodes.
    const double bareMs = kestrel::bench::bareDecodeMilliseconds(watch.samples);
    const double cpuPerFrameMs = shown > 0 ? cpu * 1000 / static_cast<double>(shown) : 0;
    char bareText[32] = "—";
    char ratioText[32] = "—";
    if (bareMs > 0 && shown > 0) {
        (void)std::snprintf(bareText, sizeof bareText, "%.2f", bareMs);
        (void)std::snprintf(ratioText, sizeof ratioText, "%.1f", cpuPerFrameMs / bareMs);
    }
    std::size_t frameBytes = 0;
    for (const auto& sample : watch.samples) {
        frameBytes += sample.size();
    }
    const double frameKb = watch.samples.empty() ? 0
                                                 : static_cast<double>(frameBytes) / 1000.0 /
                                                       static_cast<double>(watch.samples.size());
    // Paced, the ticks wait for the camera, so their rate bounds nothing.
    char boundText[32] = "—";
    if (options.unpaced) {
        (void)std::snprintf(boundText, sizeof boundText, "%.1f", bound);
    }
    if (options.markdown) {
        std::printf(
            "| %s | %s | %.1f | %.1f | %zu | %.0f | %.1f | %.0f | %s | %.2f | %s | %s | %.1f | "
            "%.1f "
            "| %.1f | %.1f |\n",
            options.size.c_str(), mode.c_str(), shownRate,
            static_cast<double>(sentInWindow) / elapsed, shown, frameKb, packetsPerFrame, tickRate,
            boundText, cpuPerFrameMs, bareText, ratioText, 100 * cpu / elapsed,
            percentile(latencies, 0.5), percentile(latencies, 0.99), rss);
    } else {
        std::printf("size %s, %s, %.1f s measured\n", options.size.c_str(), mode.c_str(), elapsed);
        std::printf("  frames shown per second   %.1f (%zu shown)\n", shownRate, shown);
        std::printf("  frames the camera sent    %.1f per second (%zu)\n",
                    static_cast<double>(sentInWindow) / elapsed, sentInWindow);
        std::printf("  packets per frame         %.1f; timer ticks %.0f per second; bound %s fps\n",
                    packetsPerFrame, tickRate, boundText);
        std::printf("  CPU per shown frame       %.2f ms; process CPU %.1f %% of one core\n",
                    cpuPerFrameMs, 100 * cpu / elapsed);
        std::printf("  bare libjpeg per frame    %s ms (%.0f KB frames); ratio %s\n", bareText,
                    frameKb, ratioText);
        std::printf("  last byte sent -> drawn   median %.1f ms, 99th percentile %.1f ms (%zu)\n",
                    percentile(latencies, 0.5), percentile(latencies, 0.99), latencies.size());
        std::printf("  resident memory           %.1f MB (%.1f MB after warm-up)\n", rss, rssStart);
    }
    if (!options.record.empty() && !options.markdown) {
        std::printf("  frames recorded           %llu into %s\n",
                    static_cast<unsigned long long>(recorded), options.record.c_str());
    }
    if (!drawn.empty()) {
        // From the program's start to its first frame on screen, the user's clicks on Connect
        // and Start taken as instant.
        std::fprintf(stderr, "bench_e2e_window: first frame %.0f ms after the start\n",
                     static_cast<double>(drawn.front().at - processStarted - cameraStartup) / 1e6);
    }
    if (failed || (shown == 0 && options.state == Options::State::Streaming)) {
        std::fprintf(stderr,
                     "bench_e2e_window: the window showed no frame or reported a failure\n");
        return 1;
    }
    return 0;
}
